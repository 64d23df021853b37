/*
 * Makes a file of sound packets without video, together with the samples each packet must decode
 * to. Every track with audio has an encoder and a decoder that live through the whole file, and
 * codePacket runs both, so the reference carries decoder state from packet to packet as playback
 * does. The header is written first, then one frame at a time, then the header again with the
 * final tables. Errors skip the remaining steps but still reach the release of the encoders.
 */
#include "kivo/encode/testing/kivo_test_sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo/encode/kivo_audio_encoder.h"
#include "kivo/runtime/kivo_audio_decoder.h"
#include "platform/mem_alloc.h"

namespace {

// Flags set above the sample rate in a track's word. Coding 2 also uses kCoding11; the file's
// KivoCompFlagSound2 tells it apart.
constexpr uint32_t kStereo = 0x20000000, kSixteenBits = 0x40000000, kCoding11 = 0x10000000, kCoding10 = 0x80000000;

uint32_t encoderVariant(KivoTestSoundCoding coding) {
  switch (coding) {
    case KIVO_TEST_CODING_10: return 0;
    case KIVO_TEST_CODING_11: return KIVO_AUDIO_ENC_PER_CHANNEL;
    default: return KIVO_AUDIO_ENC_NEW_LAYOUT;
  }
}

// One track's encoder and the decoder that makes the reference sound of its packets.
struct TrackCoder {
  const KivoTestTrack* track;
  KivoAudioEncoder* encoder = nullptr;
  // The decoder is built inside this memory, so it must not be resized while decoder is in use.
  std::vector<uint8_t> decoderMemory;
  KivoAudioDecoder* decoder = nullptr;
  uint64_t fed = 0;   // bytes of the track's sound given to the encoder (silence after its end)
  uint64_t used = 0;  // bytes the blocks so far account for
};

// Codes blocks until the track has accounted for `due` bytes; returns the packet's blocks and its
// decoded byte count, and appends the decoder's sound of them to `pcm`.
std::vector<uint8_t> codePacket(TrackCoder& c, uint64_t due, int32_t quality, uint32_t* decoded, std::vector<int16_t>* pcm) {
  std::vector<uint8_t> blocks;
  const uint64_t start = c.used;
  const auto* source = reinterpret_cast<const uint8_t*>(c.track->pcm.data());
  const uint64_t total = c.track->pcm.size() * 2;
  // Whole blocks overshoot, and used carries the excess on: with 400-byte blocks, a due of 1000
  // takes three (used 1200), and a next due of 1500 takes one more. If used has already reached
  // due, the packet is empty.
  while (c.used < due) {
    uint8_t* in;
    uint32_t room;
    KivoAudioEncoderInput(c.encoder, &in, &room);
    // fed runs past total once the sound ends, so the test also keeps the unsigned subtraction
    // from wrapping. With total 1000, room 400 and fed 800, 200 bytes are copied and 200 zeroed.
    const uint64_t n = c.fed < total ? std::min<uint64_t>(room, total - c.fed) : 0;
    std::memcpy(in, source + c.fed, n);
    std::memset(in + n, 0, room - n);
    c.fed += room;
    const uint8_t* block;
    uint32_t size, consumed;
    KivoAudioEncode(c.encoder, quality, room, &block, &size, &consumed);
    blocks.insert(blocks.end(), block, block + size);
    c.used += consumed;
  }
  *decoded = uint32_t(c.used - start);

  // The reference: the packet's blocks in turn, each counted up to the bytes the packet still owes.
  std::vector<uint8_t> data(blocks);
  data.resize(blocks.size() + KIVO_AUDIO_READ_SLACK, 0);
  // The cursor ends at the real blocks; the zeros after them are only there for the decoder to
  // read ahead into.
  KivoAudioBlockCursor cursor{data.data(), data.data() + blocks.size()};
  std::vector<uint8_t> out(KivoAudioBlockBytes(c.decoder));
  uint32_t wanted = *decoded;
  while (wanted > 0) {
    KivoAudioOutRing ring{out.data(), out.data(), out.data() + out.size(), uint32_t(out.size()), 0, 0};
    const uint32_t produced = KivoAudioDecodePacket(c.decoder, &ring, &cursor);
    // Without this, blocks that yield nothing would loop forever, as wanted would not shrink.
    if (produced == 0) break;
    const auto* samples = reinterpret_cast<const int16_t*>(out.data());
    pcm->insert(pcm->end(), samples, samples + std::min(produced, wanted) / 2);
    wanted -= std::min(produced, wanted);
  }
  return blocks;
}

}  // namespace

// Has to match encoderVariant case by case, or the reference sound would be decoded with the wrong
// layout.
uint32_t KivoTestDecoderFlags(KivoTestSoundCoding coding) {
  switch (coding) {
    case KIVO_TEST_CODING_10: return 0;
    case KIVO_TEST_CODING_11: return KIVO_AUDIO_DCT;
    default: return KIVO_AUDIO_GROUPED_SIGNS;
  }
}

KivoTestSoundFile KivoTestMakeSoundFile(const std::vector<KivoTestTrack>& tracks, const KivoTestSoundOptions& o) {
  KivoTestSoundFile file;
  std::vector<KivoCompTrackEntry> entries;
  std::vector<TrackCoder> coders(tracks.size());
  for (size_t t = 0; t < tracks.size(); ++t) {
    const KivoTestTrack& k = tracks[t];
    uint32_t word = k.rate | kSixteenBits | (k.channels == 2 ? kStereo : 0);
    if (!k.noAudio) word |= o.coding == KIVO_TEST_CODING_10 ? kCoding10 : kCoding11;
    entries.push_back({0, word, k.id});
    TrackCoder& c = coders[t];
    c.track = &k;
    // A track without audio has no coder, so all its packets stay empty.
    if (k.noAudio) continue;
    c.encoder = KivoAudioEncoderOpen(k.rate, k.channels, encoderVariant(o.coding));
    c.decoderMemory.resize(KivoAudioDecoderSize(k.rate, k.channels));
    c.decoder = KivoAudioInitDecoder(c.decoderMemory.data(), k.rate, k.channels, KivoTestDecoderFlags(o.coding));
    if (!c.encoder || !c.decoder) file.error = "a track's coder could not be made";
  }
  std::vector<uint32_t> index(o.frames + 1);
  KivoCompLayout layout;
  layout.version = 200;
  layout.flags = o.coding == KIVO_TEST_CODING_2 ? KivoCompFlagSound2 : 0;
  layout.width = 16;
  layout.height = o.height;
  layout.sliceCode = o.sliceCode;
  layout.rateNumerator = o.rateNumerator;
  layout.rateDenominator = o.rateDenominator;
  layout.indexFrames = o.frames;
  layout.tracks = entries;
  layout.frameIndex = index;
  const KivoCompSink sink = KivoCompMemorySink(&file.bytes);
  file.framePcm.assign(tracks.size(), std::vector<std::vector<int16_t>>(o.frames));
  // After a coder error e stays Ok, so the message already in file.error is not replaced below.
  KivoCompLayoutError e = file.error.empty() ? KivoCompWriteHeader(&layout, sink) : KivoCompLayoutOk;
  for (uint32_t n = 0; n < o.frames && e == KivoCompLayoutOk && file.error.empty(); ++n) {
    std::vector<std::vector<uint8_t>> blocks(tracks.size());
    std::vector<KivoCompAudioPacket> packets(tracks.size(), KivoCompAudioPacket{0, {}});
    for (size_t t = 0; t < tracks.size(); ++t) {
      TrackCoder& c = coders[t];
      if (!c.encoder) continue;
      const uint64_t bytesPerSecond = uint64_t{tracks[t].channels} * tracks[t].rate * 2;
      // Total bytes due by frame n, plus a lead of three quarters of a second. Stereo at 48000 Hz
      // and 25 frames per second gives 144000 for frame 0 and 151680 for frame 1. Working from n
      // each time keeps rounding from adding up.
      const uint64_t due = n * bytesPerSecond * o.rateDenominator / o.rateNumerator + bytesPerSecond * 3 / 4;
      blocks[t] = codePacket(c, due, o.quality, &packets[t].decodedBytes, &file.framePcm[t][n]);
      packets[t].blocks = blocks[t];
    }
    // Taken before the append, while fileSize is still where this frame starts.
    file.frameOffsets.push_back(layout.fileSize);
    e = KivoCompAppendFrame(&layout, sink, packets, {}, true);
  }
  if (e == KivoCompLayoutOk && file.error.empty()) {
    // Lets a test change the track entries after the frames are written and before the header
    // takes them.
    if (o.tables) o.tables(entries);
    e = KivoCompRewriteHeader(&layout, sink);
  }
  if (e != KivoCompLayoutOk) file.error = KivoCompLayoutErrorText(e);
  for (TrackCoder& c : coders) MemFreeBlock(c.encoder);
  return file;
}

// Channels take the frequencies in turn, so hz must hold at least one, and amplitude must fit 16
// bits. At 48000 Hz a 1000 Hz tone peaks at sample 12.
std::vector<int16_t> KivoTestTone(uint32_t rate, uint32_t channels, double seconds, double amplitude,
                                  std::vector<double> hz) {
  const size_t frames = size_t(rate * seconds);
  std::vector<int16_t> pcm(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      pcm[i * channels + c] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz[c % hz.size()] * double(i) / rate)));
  return pcm;
}
