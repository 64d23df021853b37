// Sound tracks through the compressor: files with 0, 1 and 3 tracks open in the run-time library with
// every header, extension, table and index field as written, and each track's packets carry the lead,
// hold the running totals, decode to the encoder's sound, end short tracks with empty packets and stop
// long ones at the video's end.
#include "kivo/encode/kivo_comp_sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kivo/encode/kivo_audio_encoder.h"
#include "kivo/encode/testing/kivo_comp_test_support.h"
#include "kivo/encode/testing/kivo_test_sound.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// A track's sound in memory, read through the compressor's callback.
struct Source {
  std::vector<int16_t> pcm;
  uint64_t position = 0;  // bytes delivered
  // Lets a test prove that an ended track is not read again.
  uint32_t calls = 0;
};

// Once the sound is used up this returns 0, and the first count below the request is what tells
// the compressor that the track has ended.
uint32_t ReadSource(void* context, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  EXPECT_NE(context, nullptr) << "the compressor is the caller context";
  auto* s = static_cast<Source*>(userData);
  s->calls++;
  uint64_t left = s->pcm.size() * 2 - s->position;
  uint32_t n = uint32_t(std::min<uint64_t>(bytes, left));
  std::memcpy(buffer, reinterpret_cast<const uint8_t*>(s->pcm.data()) + s->position, n);
  s->position += n;
  return n;
}

// The blocks a fresh encoder makes of the sound followed by silence, fed a whole input buffer at a
// time as the compressor feeds it, up to `bytes` bytes of blocks.
std::vector<uint8_t> ReferenceBlocks(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t channels,
                                     uint32_t variant, int32_t quality, size_t bytes) {
  KivoAudioEncoder* e = KivoAudioEncoderOpen(rate, channels, variant);
  EXPECT_NE(e, nullptr);
  std::vector<uint8_t> out;
  const auto* source = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t total = pcm.size() * 2, fed = 0;
  while (out.size() < bytes) {
    uint8_t* in;
    uint32_t room;
    KivoAudioEncoderInput(e, &in, &room);
    // Past the end of the sound n is 0, so the whole buffer becomes silence.
    size_t n = fed < total ? std::min<size_t>(room, total - fed) : 0;
    std::memcpy(in, source + fed, n);
    std::memset(in + n, 0, room - n);
    // Advances by the full buffer even when the sound filled part of it, because the silence was
    // fed too.
    fed += room;
    const uint8_t* block;
    uint32_t size;
    KivoAudioEncode(e, quality, room, &block, &size, nullptr);
    out.insert(out.end(), block, block + size);
  }
  MemFreeBlock(e);
  // The last block may overshoot the limit, so the surplus is cut to let the caller compare equal
  // lengths.
  out.resize(std::min(out.size(), bytes));
  return out;
}

// Registers a test video encoder for both generations, so these tests exercise the sound path
// without a real one. Registration outlives a single test, hence the reset to null in TearDown.
class KivoCompSoundTest : public testing::Test {
 protected:
  void SetUp() override {
    KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, &kKivoCompTestEncoder);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivoCompTestEncoder);
    ResetEvents();
  }
  void TearDown() override {
    KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, nullptr);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, nullptr);
  }
  TestTempFolder folder;
};

TEST_F(KivoCompSoundTest, FilesWithZeroOneAndThreeTracksReadBackAsWritten) {
  if (!HaveTool("sox") || !HaveTool("espeak-ng")) GTEST_SKIP() << "sox or espeak-ng is not installed";
  SoundFolder sound;
  const char* raw = " -b 16 -e signed-integer -t raw OUT";
  // A tone longer than the video, speech shorter than it, and a tone from an 8-bit source.
  Source tone{sound.Make(std::string("sox -R -n -r 44100 -c 2") + raw + " synth 3 sine 440 sine 1250 gain -6")};
  Source speech{sound.Make(std::string("espeak-ng -w DIR/speech.wav 'Seven slow sheep.' && sox DIR/speech.wav -r 22050 -c 1") + raw)};
  Source low{sound.Make(std::string("sox -R -n -r 32000 -c 1") + raw + " synth 3 sine 300 gain -3")};
  ASSERT_FALSE(tone.pcm.empty());
  ASSERT_FALSE(speech.pcm.empty());
  ASSERT_FALSE(low.pcm.empty());
  // The limit is 33075 samples, or 1.5 s of the 2 s video. With the 0.75 s lead, sound due passes
  // 1.5 s at frame 19 (19 / 25 + 0.75 = 1.51), which leaves plenty of empty packets to check.
  ASSERT_LT(speech.pcm.size(), 22050u * 3 / 2) << "the speech must end before the video";

  const KivoCompSoundTrack toneTrack{7, 44100, 16, 2, 4, nullptr, ReadSource};
  const KivoCompSoundTrack speechTrack{9, 22050, 16, 1, 102, nullptr, ReadSource};  // sound coding 1.0
  // The 8 affects the rate word and the input counter; ReadSource still delivers 16-bit samples.
  const KivoCompSoundTrack lowTrack{11, 32000, 8, 1, 3, nullptr, ReadSource};
  struct Case {
    const char* name;
    int32_t version;
    uint32_t flags;
    std::vector<KivoCompSoundTrack> tracks;
    std::vector<Source*> sources;
    const char* magic;
    std::string text;
  } cases[] = {
      {"no tracks", 200, 0, {}, {}, "VK2j", ""},
      {"one track, sound coding 2", 200, KivoCompFlagSound2, {toneTrack}, {&tone}, "VK2n", "one"},
      {"three tracks, first generation", 101, 0, {toneTrack, speechTrack, lowTrack}, {&tone, &speech, &low}, "KVOk",
       "Made by the compressor test."},
  };
  const uint32_t frames = 50, numerator = 50, denominator = 2, width = 40, height = 100;  // 2 s at 25 fps
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The tone is used by two cases, so each case starts with a rewound copy of its sources. The
    // user data is set here because the track descriptions above were built with null.
    for (size_t t = 0; t < k.tracks.size(); ++t) {
      *k.sources[t] = Source{k.sources[t]->pcm};
      k.tracks[t].userData = k.sources[t];
    }
    std::string out = folder.Name("sound.kvo");
    KivoCompressor* c = KivoCompressOpen(out.c_str(), k.flags, k.version, width, height, frames, uint32_t(k.text.size()),
                                         reinterpret_cast<const uint8_t*>(k.text.data()), 0, numerator, denominator,
                                         uint32_t(k.tracks.size()), k.tracks.data(), 1000, nullptr, 0, 0.0f,
                                         RecordingCallback);
    ASSERT_NE(c, nullptr) << (Events().messages.empty() ? "" : Events().messages[0]);
    // Taken before any frame is fed, since bytesToCode counts down while packets are coded.
    std::vector<uint32_t> rateWords, toCode;
    for (uint32_t t = 0; t < c->trackCount; ++t) {
      rateWords.push_back(c->tracks[t].rateWord);
      toCode.push_back(uint32_t(c->tracks[t].bytesToCode));
    }
    FeedFrames(c, width, height, frames, 600 + 10 * uint32_t(k.tracks.size()));
    uint64_t size = KivoCompressClose(c, 0);
    ASSERT_GT(size, 0u);

    std::vector<uint8_t> file = ReadBytes(out);
    ASSERT_EQ(file.size(), size);
    HKIVO h = KivoOpen(out.c_str(), 0);
    ASSERT_NE(h, nullptr) << KivoLastError();
    // KivoMagic takes a five-character array, terminator included, so the pointer is cast back to
    // that type.
    EXPECT_EQ(h->magic, KivoMagic(*reinterpret_cast<const char(*)[5]>(k.magic)));
    EXPECT_EQ(h->width, width);
    EXPECT_EQ(h->height, height);
    // The rate was passed as 50 / 2 and is expected in lowest terms, 25 / 1.
    EXPECT_EQ(h->rateNumerator, 25u);
    EXPECT_EQ(h->rateDenominator, 1u);
    EXPECT_EQ(h->frameCount, frames);
    EXPECT_EQ(h->indexEntries, frames);
    EXPECT_EQ(h->dataSize, size - 8);
    EXPECT_EQ(h->headerFlags & KivoCompFileFlagsMask, k.flags | KivoCompFlagFullRange);
    // The text is padded to a multiple of 4 behind a 4-byte word: "one" gives 4 + 4 = 8, the
    // 28-character text 4 + 28 = 32, and no text 4.
    EXPECT_EQ(h->extensionLength, 4 + (k.text.size() + 3) / 4 * 4);
    EXPECT_EQ(std::string(h->extension + 4, h->extension + 4 + k.text.size()), k.text);
    ASSERT_EQ(h->fileTrackCount, int32_t(k.tracks.size()));

    std::vector<FrameBytes> split;
    ASSERT_TRUE(SplitFrames(file, h->frameIndex, frames, uint32_t(k.tracks.size()), &split));
    uint32_t largestFrame = 0;
    for (uint32_t n = 0; n < frames; ++n) {
      // The low two bits of an index entry are not part of the offset and are masked off. Entry n
      // + 1 is read even for the last frame, so the index needs a closing entry.
      largestFrame = std::max(largestFrame, uint32_t((h->frameIndex[n + 1] & ~3u) - (h->frameIndex[n] & ~3u)));
      if (k.version >= 200) {
        EXPECT_TRUE(IsTestPayload(split[n].video, n)) << n;
      } else {
        EXPECT_EQ(Le32(split[n].video, 4), n) << "the Y bitstream behind its length word";
        EXPECT_EQ(split[n].video.size(), Le32(split[n].video, 0) + 8) << "Y, then two chroma words";
      }
    }
    EXPECT_EQ(h->largestFrame, largestFrame);

    for (size_t t = 0; t < k.tracks.size(); ++t) {
      SCOPED_TRACE(k.tracks[t].id);
      const KivoCompSoundTrack& track = k.tracks[t];
      EXPECT_EQ(h->trackIds[t], track.id);
      EXPECT_EQ(h->trackFormats[t], rateWords[t]);
      // Spelled out in literals so that a changed constant in the header would show up. The tone
      // gives 0x7000AC44, the speech 0xC0005622 and the 8-bit tone 0x10007D00.
      EXPECT_EQ(rateWords[t], track.sampleRate | (track.channels == 2 ? 0x20000000u : 0) |
                                  (track.bits == 16 ? 0x40000000u : 0) | (track.level < 100 ? 0x10000000u : 0x80000000u));
      uint32_t bytesPerSecond = track.sampleRate * track.channels * 2, lead = bytesPerSecond * 3 / 4;
      // For the tone this is 50 * 176400 * 2 / 50 = 352800 bytes, for the speech 88200 and for the
      // 8-bit tone 128000.
      EXPECT_EQ(toCode[t], (uint64_t{frames} * bytesPerSecond * denominator / numerator + 3) / 4 * 4);

      uint64_t total = 0;
      uint32_t largest = 0, lastSound = 0;
      std::vector<uint8_t> blocks;
      std::vector<uint64_t> totals;
      for (uint32_t n = 0; n < frames; ++n) {
        const FrameBytes& f = split[n];
        total += f.decodedBytes[t];
        totals.push_back(total);
        largest = std::max(largest, f.decodedBytes[t]);
        // An empty packet is 4 bytes long, so anything larger marks a frame that still carried
        // sound.
        if (f.packetBytes[t] > 4) lastSound = n;
        blocks.insert(blocks.end(), f.blocks[t].begin(), f.blocks[t].end());
      }
      // Each packet brings the track to the sound due when its frame shows, 0.75 s ahead, until the
      // video's end (or, for a short track, the sound's).
      for (uint32_t n = 0; n < (k.sources[t] == &speech ? lastSound : frames); ++n) {
        uint64_t due = uint64_t{n} * bytesPerSecond * denominator / numerator + lead;
        // The amount due overtakes the video's end near the close. For the tone, frame 32 asks for
        // 32 * 7056 + 132300 = 358092 bytes, more than the 352800 there are to code, so the
        // smaller value applies.
        EXPECT_GE(totals[n], std::min<uint64_t>(due, toCode[t])) << "running total at frame " << n;
      }
      EXPECT_EQ(h->trackMaxSizes[t], largest);
      if (track.sampleRate == 44100) {
        EXPECT_GE(split[0].decodedBytes[t], 132300u) << "the lead of 0.75 s";
      }

      const Source& s = *k.sources[t];
      uint32_t variant = track.level >= 100 ? 0 : (k.flags & KivoCompFlagSound2) ? 4 : 1;
      uint32_t room = 0;
      {
        // Opened just to learn the size of one input buffer for this rate and variant, which
        // bounds the read-ahead below.
        KivoAudioEncoder* e = KivoAudioEncoderOpen(track.sampleRate, track.channels, variant);
        KivoAudioEncoderInput(e, nullptr, &room);
        MemFreeBlock(e);
      }
      if (&s == &speech) {
        // Short: the last block is completed with silence, then every packet is empty.
        EXPECT_EQ(s.position, s.pcm.size() * 2);
        EXPECT_LT(lastSound, frames - 10u);
        // The short read drops whatever was left to code, so the total stays below the video's
        // duration.
        EXPECT_LT(total, toCode[t]);
        for (uint32_t n = lastSound + 1; n < frames; ++n) EXPECT_EQ(split[n].packetBytes[t], 4u) << n;
      } else {
        // Long: coding stops at the video's duration; the rest of the sound is never read.
        EXPECT_EQ(total, toCode[t]);
        // Each read asks for a full input buffer, so the last one may run past the video's end, by
        // no more than one buffer.
        EXPECT_LE(s.position, toCode[t] + room);
        EXPECT_LT(s.position, s.pcm.size() * 2);
      }
      // The blocks are the encoder's own, and they decode to the sound.
      EXPECT_EQ(blocks, ReferenceBlocks(s.pcm, track.sampleRate, track.channels, variant, track.level % 100, blocks.size()));
      // Derived from the rate word and header flags read back, so the file alone must say how its
      // sound is decoded.
      uint32_t decoderFlags = (rateWords[t] & 0x80000000u) ? 0 : (h->headerFlags & KivoCompFlagSound2) ? 4 : 1;
      std::vector<int16_t> decoded = DecodeAll(blocks, track.sampleRate, track.channels, decoderFlags);
      // Guards the indexing below: whole blocks may decode to more than the total, but never to
      // less.
      ASSERT_GE(decoded.size() * 2, total);
      // Counted in 16-bit values across both channels. The speech is compared up to its own end,
      // the tones up to the video's.
      size_t compared = std::min<size_t>(s.pcm.size(), total / 2);
      std::vector<int16_t> want(s.pcm.begin(), s.pcm.begin() + compared), got(decoded.begin(), decoded.begin() + compared);
      // The coding is lossy, so closeness is measured as a signal-to-noise ratio instead of
      // testing for equality.
      EXPECT_GT(Snr(want, got), &s == &speech ? 10.0 : 15.0);
      if (&s == &speech) {
        // The first 2048 samples after the speech are left out, and from there on the padding must
        // decode to exact zeros.
        for (size_t i = s.pcm.size() + 2048; i < total / 2; ++i) ASSERT_EQ(decoded[i], 0) << "silence after the speech, sample " << i;
      }
    }
    KivoClose(h);
  }
}

// Drives the track functions directly, without a compressor, so the record's fields can be checked
// between calls.
TEST(KivoCompSoundTrack, PacketsOfOneTrack) {
  // 1 s of 8-bit-source mono at 8000 Hz under a 10-frame, 10 fps video; the caller's sound is 0.5 s.
  std::vector<int16_t> pcm(4000, 1000);
  Source source{pcm};
  const KivoCompSoundTrack sound{3, 8000, 8, 1, 20, &source, ReadSource};
  EXPECT_EQ(KivoCompCheckSoundTrack(&sound, 1), "");
  KivoCompTrack t;
  ASSERT_TRUE(KivoCompSetupTrack(&t, &sound, 10, 10, 1, 0));
  // 8000 * 1 * 6 / 4 = 12000 bytes, which is 0.75 s at 16000 bytes per second.
  EXPECT_EQ(t.lead, 12000u);
  EXPECT_EQ(t.bytesPerSecond, 16000u);
  EXPECT_EQ(t.bytesToCode, 16000u);
  EXPECT_EQ(t.rateWord, 8000u | 0x10000000u);
  EXPECT_EQ(t.inputCounter, 45u);
  EXPECT_EQ(t.outputCounter, 10u);
  // Just its address is used: ReadSource checks that the context is not null and never reads it.
  int context;
  // Frame 0 needs 12000 bytes but the source holds 8000, so this one call must reach the end of
  // the sound.
  uint32_t first = KivoCompWriteAudioPacket(&t, 0, 10, 1, &context);
  EXPECT_EQ(first, 8 + t.packetBytes);
  EXPECT_GE(t.packetDecoded, 8000u) << "the whole short sound and the silence after it";
  EXPECT_EQ(t.bytesToCode, 0u) << "the short read ended the track";
  // With a single packet coded, the maximum must equal that packet's size.
  EXPECT_EQ(t.largestDecoded, t.packetDecoded);
  EXPECT_GT(t.outputCounter, 10u);
  // A 16-bit source of the same sound counts twice the input bytes.
  Source twin{pcm};
  // The twin source has its own read position, so both tracks code the same samples from the
  // start.
  KivoCompSoundTrack sound16 = sound;
  sound16.bits = 16;
  sound16.userData = &twin;
  KivoCompTrack t16;
  ASSERT_TRUE(KivoCompSetupTrack(&t16, &sound16, 10, 10, 1, 0));
  // The encoder is not told the source's bit depth, so equal PCM must give a packet of equal size.
  EXPECT_EQ(KivoCompWriteAudioPacket(&t16, 0, 10, 1, &context), first);
  // The starting value of 45 is taken off first, as it would spoil the exact ratio of two.
  EXPECT_EQ(t16.inputCounter - 45, 2 * (t.inputCounter - 45));
  EXPECT_EQ(t16.outputCounter, t.outputCounter);
  KivoCompFreeTrack(&t16);
  uint32_t calls = source.calls;
  // With bytesToCode at 0 this returns before the callback is reached, although frame 1 would have
  // 13600 bytes due.
  EXPECT_EQ(KivoCompWriteAudioPacket(&t, 1, 10, 1, &context), 4u);
  KivoCompAudioPacket empty = KivoCompTrackPacket(&t);
  EXPECT_EQ(empty.decodedBytes, 0u);
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_EQ(source.calls, calls) << "an ended track is not read again";
  KivoCompFreeTrack(&t);
}

}  // namespace
