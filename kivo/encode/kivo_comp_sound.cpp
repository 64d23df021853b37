/*
 * Codes each sound track into per-frame packets that keep the sound 0.75 s ahead of the picture. A
 * description is checked first, then turned into a record with an open encoder. For each frame, in
 * order, sound is pulled through the read callback, padded with silence if it runs short, encoded
 * and appended to the record's packet buffer until the bytes due are reached. Two running totals
 * steer this: bytesUsed rises towards the amount due, while bytesToCode falls to zero and then
 * stops the track for good.
 */
#include "kivo/encode/kivo_comp_sound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kivo/encode/kivo_audio_encoder.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

// Patterns with a single %u simply ignore b, and text beyond 255 characters is cut off.
std::string format(const char* pattern, uint32_t a, uint32_t b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// Makes room for `more` bytes after the packet's coded blocks.
bool reserve(KivoCompTrack* t, uint32_t more) {
  uint64_t need = uint64_t{t->packetBytes} + more;
  if (need <= t->packetCapacity) return true;
  if (need > KivoCompMaxFrameBytes) return false;
  // Capacity at least doubles, so many small blocks cause few copies. An empty buffer asked for
  // 100 bytes gets 65536; when full and asked for one more, it gets 131072.
  uint64_t capacity = std::max<uint64_t>({need, 2 * uint64_t{t->packetCapacity}, 65536});
  auto* grown = static_cast<uint8_t*>(MemAlloc(capacity));
  // On failure the old buffer stays with the track, so KivoCompFreeTrack still releases it.
  if (!grown) return false;
  if (t->packetBytes) std::memcpy(grown, t->packet, t->packetBytes);
  MemFree(t->packet);
  t->packet = grown;
  t->packetCapacity = static_cast<uint32_t>(capacity);
  return true;
}

}  // namespace

// Reports the first problem found. A negative level must be refused here because setup casts level
// % 100 to unsigned: -1 would become a quality of 4294967295.
std::string KivoCompCheckSoundTrack(const KivoCompSoundTrack* t, uint32_t number) {
  if (t->sampleRate == 0) return format("Sound track %u has no sample rate.", number);
  if (t->sampleRate > KivoCompMaxSampleRate)
    return format("Sound track %u is at %u Hz, but Kivo sound tracks hold at most 65535 Hz. Resample the sound first.",
                  number, t->sampleRate);
  if (t->channels != 1 && t->channels != 2) return format("Sound track %u must have 1 or 2 channels.", number);
  if (t->bits != 8 && t->bits != 16) return format("Sound track %u must have 8 or 16 bits per sample.", number);
  if (t->level < 0) return format("Sound track %u has a negative compression level.", number);
  return {};
}

bool KivoCompSetupTrack(KivoCompTrack* t, const KivoCompSoundTrack* s, uint32_t totalFrames, uint32_t numerator,
                        uint32_t denominator, uint32_t compressorFlags) {
  *t = KivoCompTrack{};
  t->id = s->id;
  t->sampleRate = s->sampleRate;
  t->bits = s->bits;
  t->channels = s->channels;
  t->inputCounter = 45;
  t->outputCounter = 10;
  t->rateWord = s->sampleRate | (s->channels == 2 ? KivoCompRateStereo : 0) | (s->bits == 16 ? KivoCompRate16Bit : 0) |
                (s->level < 100 ? KivoCompRateCoding11 : KivoCompRateCoding10);
  t->lead = s->channels * s->sampleRate * 6 / 4;
  t->bytesPerSecond = s->channels * s->sampleRate * 2;
  // The product is taken in 64 bits before dividing. At 8000 Hz mono, 10 frames at 10/1 give 10 *
  // 16000 * 1 / 10 = 16000 bytes.
  t->bytesToCode = (uint64_t{totalFrames} * t->bytesPerSecond * denominator / numerator + 3) & ~uint64_t{3};
  t->quality = static_cast<uint32_t>(s->level % 100);
  t->userData = s->userData;
  t->read = s->read;
  uint32_t variant = (compressorFlags & KivoCompFlagSound2) ? KIVO_AUDIO_ENC_NEW_LAYOUT
                     : s->level < 100                       ? KIVO_AUDIO_ENC_PER_CHANNEL
                                                            : 0u;
  t->encoder = KivoAudioEncoderOpen(s->sampleRate, s->channels, variant);
  return t->encoder != nullptr;
}

// Clearing the encoder pointer makes a later KivoCompWriteAudioPacket return 4 instead of using
// freed memory.
void KivoCompFreeTrack(KivoCompTrack* t) {
  MemFreeBlock(t->encoder);
  MemFree(t->packet);
  t->encoder = nullptr;
  t->packet = nullptr;
  t->packetBytes = t->packetCapacity = 0;
}

uint32_t KivoCompWriteAudioPacket(KivoCompTrack* t, uint32_t frame, uint32_t numerator, uint32_t denominator,
                                  void* context) {
  t->packetBytes = 0;
  t->packetDecoded = 0;
  // The bytes the track must have consumed once this frame has been shown, 0.75 s ahead.
  uint64_t due = uint64_t{frame} * t->bytesPerSecond * denominator / numerator + t->lead;
  // At 8000 Hz mono and 10 fps, 12000 bytes are due at frame 0 and 13600 at frame 1. Blocks
  // overshoot the amount due, so a frame may already be covered and gets an empty packet.
  if (t->bytesUsed >= due || t->bytesToCode == 0 || !t->encoder) return 4;

  uint64_t usedBefore = t->bytesUsed;
  for (;;) {
    uint8_t* input;
    uint32_t room;
    KivoAudioEncoderInput(t->encoder, &input, &room);
    // A track without a callback delivers nothing, which counts as sound that has ended.
    uint32_t got = t->read ? std::min(room, t->read(context, t->userData, t->id, input, room)) : 0;
    uint32_t put = got;
    bool ended = false;
    if (got < room) {
      // The sound ended: the block is completed with silence, at most up to the video's end.
      if (t->bytesToCode > got) put = static_cast<uint32_t>(std::min<uint64_t>(room, t->bytesToCode));
      std::memset(input + got, 0, put - got);
      ended = true;
    }
    // The PCM is 16-bit even for an 8-bit source, so half the bytes are counted to measure against
    // the source's real size.
    qxAtomicStore64(&t->inputCounter, t->inputCounter + (t->bits == 8 ? put / 2 : put));

    const uint8_t* block;
    uint32_t size, consumed;
    KivoAudioEncode(t->encoder, static_cast<int32_t>(t->quality), put, &block, &size, &consumed);
    if (!reserve(t, size)) return 0;
    std::memcpy(t->packet + t->packetBytes, block, size);
    t->packetBytes += size;
    qxAtomicStore64(&t->outputCounter, t->outputCounter + size);

    // The last block can reach past the video's end. Capping it keeps the unsigned bytesToCode
    // from wrapping and makes the decoded total stop exactly at the video's duration.
    uint64_t taken = std::min<uint64_t>(consumed, t->bytesToCode);
    t->bytesToCode -= taken;
    t->bytesUsed += taken;
    if (ended) t->bytesToCode = 0;  // a short read ends the track for good
    if (t->bytesUsed >= due || t->bytesToCode == 0) break;
  }
  t->packetDecoded = static_cast<uint32_t>(t->bytesUsed - usedBefore);
  t->largestDecoded = std::max(t->largestDecoded, t->packetDecoded);
  return KivoCompTrackPacket(t).blocks.empty() && t->packetDecoded == 0 ? 4 : 8 + t->packetBytes;
}

KivoCompAudioPacket KivoCompTrackPacket(const KivoCompTrack* t) {
  if (t->packetBytes == 0 && t->packetDecoded == 0) return {0, {}};
  return {t->packetDecoded, {t->packet, t->packetBytes}};
}
