/*
 * Gives a media file's audio track as one run of PCM bytes. Opening works out the delivered format
 * and total size; reading drains the current packet's bytes and has Refill fetch the next one,
 * through the AAC decoder or ConvertPcm. Seeking reads and drops bytes from the current position
 * on, so reaching an absolute time takes a rewind first.
 */
#include "media/mf_audio_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/media/aac_codec.h"
#include "host/media/media_file.h"
#include "host/sys/byte_source.h"
#include "media/mf_video_reader.h"
#include "platform/mem_alloc.h"

struct MfAudioReaderState {
  HostFileSource file;
  HostMediaFile media;
  HostAacDecoder* decoder = nullptr;
  size_t nextSample = 0;
  std::vector<uint8_t> raw;
  std::vector<uint8_t> buffer;  // decoded bytes of the current packet
  size_t position = 0;

  explicit MfAudioReaderState(const char* path) : file(path) {}
};

namespace {

// Packet sizes come from the file, so a larger one is skipped before memory is taken for it.
constexpr uint32_t kMaxPacketBytes = 64u << 20;

bool Delivered(uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64; }

// PCM as stored to the delivered layout: little-endian, 8-bit unsigned, odd sizes to 16 bits.
void ConvertPcm(const HostMediaAudioTrack& a, uint32_t outBits, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  const uint32_t bytes = a.sampleBytes, outBytes = outBits / 8;
  const size_t samples = in.size() / bytes;
  out->resize(samples * outBytes);
  for (size_t i = 0; i < samples; ++i) {
    uint8_t le[8];
    const uint8_t* s = in.data() + i * bytes;
    for (uint32_t b = 0; b < bytes; ++b) le[b] = a.bigEndian ? s[bytes - 1 - b] : s[b];
    // Flipping the top bit adds 128: signed -128 becomes 0, and 0 becomes 128.
    if (bytes == 1 && a.signed8) le[0] ^= 0x80;
    // Wider containers keep their top bytes.
    std::memcpy(out->data() + i * outBytes, le + (bytes - outBytes), outBytes);
  }
}

// The next packet's sound into the buffer; false at the end of the track.
bool Refill(MfAudioReader* r) {
  MfAudioReaderState* s = r->state;
  const HostMediaAudioTrack& a = s->media.audio;
  // The decoder is null when a rewind could not reopen it; the track then counts as ended.
  if (a.codec == HOST_AUDIO_AAC && !s->decoder) return false;
  while (s->nextSample < a.samples.size()) {
    // The index moves on before the checks, so a skipped packet is not tried again.
    const HostMediaSample& sample = a.samples[s->nextSample++];
    if (sample.size > kMaxPacketBytes) continue;
    s->raw.resize(sample.size);
    if (!HostReadAt(s->file.source, sample.offset, s->raw.data(), s->raw.size())) continue;
    s->position = 0;
    if (a.codec == HOST_AUDIO_AAC) {
      const uint8_t* samples;
      uint32_t bytes;
      // A packet that does not decode is skipped.
      if (!HostAacDecode(s->decoder, s->raw.data(), s->raw.size(), &samples, &bytes) || !bytes) continue;
      s->buffer.assign(samples, samples + bytes);
    } else {
      ConvertPcm(a, r->bitsPerSample, s->raw, &s->buffer);
    }
    if (!s->buffer.empty()) return true;
  }
  return false;
}

}  // namespace

MfAudioReader* MfAudioReaderOpen(const char* path) {
  if (MfTurnedOff() || !MfLoadLibraries()) return nullptr;
  MfAudioReader* r = static_cast<MfAudioReader*>(MemAlloc(sizeof(MfAudioReader)));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->state = new MfAudioReaderState(path);
  MfAudioReaderState* s = r->state;
  if (!s->file.IsOpen() || !HostMediaOpen(s->file.source, &s->media) || !s->media.hasAudio) {
    MfAudioReaderClose(r);
    return nullptr;
  }
  r->hasVideo = s->media.hasVideo;
  r->videoRateNumerator = 15;
  r->videoRateDenominator = 1;
  if (s->media.hasVideo && s->media.video.rateNumerator && s->media.video.rateDenominator) {
    r->videoRateNumerator = s->media.video.rateNumerator;
    r->videoRateDenominator = s->media.video.rateDenominator;
  }
  const HostMediaAudioTrack& a = s->media.audio;
  if (a.codec == HOST_AUDIO_AAC) {
    s->decoder = HostAacDecoderOpen(a.aacConfig.data(), a.aacConfig.size(), &r->sampleRate, &r->channels);
    if (!s->decoder) {
      MfAudioReaderClose(r);
      return nullptr;
    }
    r->bitsPerSample = 16;
  } else {
    r->sampleRate = a.rate;
    r->channels = a.channels;
    r->isFloat = a.isFloat;
    // A size is kept only when the bits fill their bytes: 24 bits in 3 bytes stay 24, while 20
    // bits in 3 bytes go out as 16, the top two bytes.
    r->bitsPerSample = a.bits == a.sampleBytes * 8 && Delivered(a.bits) ? a.bits : 16;
  }
  const uint64_t frame = uint64_t(r->channels) * r->bitsPerSample / 8;
  // The divisor is 8 bits times 10,000,000 duration units a second: one second of 16-bit stereo at
  // 44100 Hz gives 176400 bytes. The product can pass 64 bits, hence the wider type.
  const uint64_t total = uint64_t((unsigned __int128)uint64_t(s->media.duration) * r->channels * r->bitsPerSample *
                                  r->sampleRate / 80000000u);
  r->totalBytes = frame ? total - total % frame : 0;
  return r;
}

uint32_t MfAudioReaderRead(MfAudioReader* r, void* destination, uint32_t n) {
  MfAudioReaderState* s = r->state;
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t result = 0;
  while (n > 0) {
    if (s->position < s->buffer.size()) {
      const uint32_t m = uint32_t(std::min<size_t>(n, s->buffer.size() - s->position));
      // A null destination only moves the position, which is how seeking skips sound.
      if (out) {
        std::memcpy(out, s->buffer.data() + s->position, m);
        out += m;
      }
      s->position += m;
      n -= m;
      result += m;
      continue;
    }
    // Emptied first because Refill sets the position to 0 before decoding: if the last packets
    // then fail, old bytes left here would play again.
    s->buffer.clear();
    s->position = 0;
    if (!Refill(r)) {
      // The end: a read that got nothing gives a little silence.
      if (result == 0) {
        // At most 128 zero bytes; as this is not 0, the loop in MfAudioReaderSeek still finishes
        // past the end of the track.
        result = std::min<uint32_t>(n, 128);
        if (out) std::memset(out, 0, result);
      }
      break;
    }
  }
  return result;
}

void MfAudioReaderSeek(MfAudioReader* r, uint32_t milliseconds) {
  // 8000 covers bits to bytes and milliseconds to seconds. For 16-bit stereo at 44100 Hz, 3 ms
  // gives 529 bytes, cut to 528 to stay on a 4-byte frame.
  uint64_t bytes = uint64_t(r->channels) * r->bitsPerSample * r->sampleRate * milliseconds / 8000;
  const uint64_t frame = uint64_t(r->channels) * r->bitsPerSample / 8;
  const uint64_t remainder = frame ? bytes % frame : bytes;
  if (bytes == remainder) return;
  bytes -= remainder;
  while (bytes > 0) {
    const uint32_t step = uint32_t(std::min<uint64_t>(bytes, 65536));
    bytes -= MfAudioReaderRead(r, nullptr, step);
  }
}

void MfAudioReaderRewind(MfAudioReader* r) {
  MfAudioReaderState* s = r->state;
  s->buffer.clear();
  s->position = 0;
  s->nextSample = 0;
  // A fresh decoder carries nothing over from before the rewind. The rate and channels it reports
  // are dropped, as the reader already holds them.
  if (s->decoder) {
    HostAacDecoderClose(s->decoder);
    const HostMediaAudioTrack& a = s->media.audio;
    uint32_t rate, channels;
    s->decoder = HostAacDecoderOpen(a.aacConfig.data(), a.aacConfig.size(), &rate, &channels);
  }
}

void MfAudioReaderClose(MfAudioReader* r) {
  if (!r) return;
  if (r->state) {
    // Deleting the state does not close the decoder, so that comes first, while the pointer still
    // exists.
    HostAacDecoderClose(r->state->decoder);
    delete r->state;
  }
  MemFree(r);
}
