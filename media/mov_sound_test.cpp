/*
 * Builds small movies in memory, opens them through the public sound functions and compares the
 * delivered bytes with expected PCM. The helpers assemble a video track and a sound track, since a
 * sound opens only beside a video that sets its length. The tests cover byte order, length
 * arithmetic, seeking, refused tracks and the IMA4 decoder, which is also compared with sox when
 * that is installed. Some tests read the sound's internal counters directly, so a change to how a
 * seek is stored shows up here.
 */
#include "media/mov_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/testing/mov_test_file.h"
#include "media/testing/wav_test_file.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// Keeps a movie's bytes and its open sound together. The parser gets a pointer into the member
// string, and the destructor closes the sound before that string is destroyed.
struct Opened {
  std::string bytes;
  MovSound* sound = nullptr;
  explicit Opened(std::string b) : bytes(std::move(b)) {
    MovFile* f = MovParseSource(HostByteSourceMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    sound = f ? MovOpenSoundFile(f) : nullptr;
    if (sound) MovSeekSound(sound, 0);
  }
  ~Opened() { MovCloseSound(sound); }
  // Reads until a call returns 0. A request below one output block gives an empty result at once,
  // so callers pass at least one block.
  std::string ReadAll(uint32_t request = 10000) {
    std::string out;
    std::vector<uint8_t> buffer(request);
    while (uint32_t got = MovReadSound(sound, buffer.data(), request)) out.append(reinterpret_cast<char*>(buffer.data()), got);
    return out;
  }
};

// A video track of `frames` frames at 25 per second (or of the time-to-sample pairs `stts` in
// `timescale`) beside a sound track whose chunks hold `chunkFrames` sample frames each.
std::string SoundFile(const MovTestSound& sound, const std::vector<std::string>& chunks,
                      const std::vector<uint32_t>& chunkFrames, uint32_t sampleSize, uint32_t frames = 1,
                      std::vector<uint32_t> stts = {}, uint32_t timescale = 25) {
  MovTestTrack video;
  video.entry = MovTestVideoEntry("raw ", 2, 2, 24);
  // Each picture is 2 x 2 pixels of 3 bytes, thus 12 bytes. With the default timescale of 25 and a
  // duration of 1, 25 frames make one second.
  video.samples = std::vector<std::string>(frames, std::string(12, '\0'));
  video.width = video.height = 2;
  video.timescale = timescale;
  video.sampleDuration = 1;
  video.stts = std::move(stts);
  MovTestTrack audio;
  audio.handler = "soun";
  audio.sound = true;
  audio.entry = MovTestSoundEntry(sound);
  audio.samples = chunks;
  audio.chunkSampleCounts = chunkFrames;
  audio.soundSampleSize = sampleSize;
  audio.timescale = uint32_t(sound.rate);
  return MovTestFile({video, audio});
}

// Takes ints so that values above 127 need no casts in the braces, and keeps zero bytes that a
// plain string literal would end at.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += char(v);
  return s;
}

// Each case gives one stored sample frame and the same frame as it must be delivered, covering
// integer and float sound of 8 to 64 bits.
TEST(MovSound, PcmFormatsComeOutLittleEndian) {
  // The length of 2 is given because the content starts with a zero byte. The atom marks the float
  // data as little-endian: the fl32 case that has it comes out unchanged, the one without it is
  // reversed.
  const std::string enda = MovTestAtom("wave", MovTestAtom("enda", std::string("\0\1", 2)));
  const struct {
    MovTestSound sound;
    std::string stored, delivered;
    uint32_t bits;
    int isFloat;
  } cases[] = {
      {{"twos", 0, 2, 16}, Bytes({0x12, 0x34, 0x56, 0x78}), Bytes({0x34, 0x12, 0x78, 0x56}), 16, 0},
      {{"sowt", 0, 2, 16}, Bytes({0x12, 0x34, 0x56, 0x78}), Bytes({0x12, 0x34, 0x56, 0x78}), 16, 0},
      {{"twos", 1, 2, 24}, Bytes({0x12, 0x34, 0x56, 1, 2, 3}), Bytes({0x56, 0x34, 0x12, 3, 2, 1}), 24, 0},
      {{"sowt", 1, 1, 32}, Bytes({1, 2, 3, 4}), Bytes({1, 2, 3, 4}), 32, 0},
      {{"twos", 0, 2, 8}, Bytes({0x00, 0x80}), Bytes({0x80, 0x00}), 8, 0},
      {{"raw ", 0, 2, 8}, Bytes({0x00, 0x80}), Bytes({0x00, 0x80}), 8, 0},
      {{"in24", 0, 1, 24}, Bytes({0x12, 0x34, 0x56}), Bytes({0x56, 0x34, 0x12}), 24, 0},
      {{"fl32", 0, 1, 32, 48000, 1, 0, 0, 0, enda}, Bytes({1, 2, 3, 4}), Bytes({1, 2, 3, 4}), 32, 1},
      {{"fl32", 0, 1, 32}, Bytes({1, 2, 3, 4}), Bytes({4, 3, 2, 1}), 32, 1},
      {{"lpcm", 2, 2, 16, 44100.0, 1, 0, 0, 2}, Bytes({1, 2, 3, 4}), Bytes({2, 1, 4, 3}), 16, 0},
      {{"lpcm", 2, 1, 64, 44100.0, 1, 0, 0, 1}, Bytes({1, 2, 3, 4, 5, 6, 7, 8}), Bytes({1, 2, 3, 4, 5, 6, 7, 8}), 64, 1},
  };
  for (const auto& c : cases) {
    // Four chunks, the middle two contiguous with each other.
    std::vector<std::string> chunks(4);
    std::string want;
    // The frame is repeated 100 times per chunk, so the four chunks hold 400 frames.
    for (int n = 0; n < 4; ++n)
      for (int r = 0; r < 100; ++r) {
        chunks[n] += c.stored;
        want += c.delivered;
      }
    const uint32_t frameBytes = c.sound.channels * c.bits / 8;
    // For 16-bit stereo, 4 stored bytes / 4 * 100 gives 100 frames per chunk.
    const uint32_t frames = uint32_t(c.stored.size() / frameBytes * 100);
    Opened o(SoundFile(c.sound, chunks, {frames, frames, frames, frames}, c.sound.version ? 1 : frameBytes, 25));
    ASSERT_TRUE(o.sound) << c.sound.format << " " << c.bits;
    EXPECT_EQ(o.sound->bits, c.bits) << c.sound.format;
    EXPECT_EQ(o.sound->isFloat, c.isFloat) << c.sound.format;
    EXPECT_EQ(o.sound->sampleRate, uint32_t(c.sound.rate));
    // One second of video: the sound is cut or runs out at its end.
    const std::string got = o.ReadAll(frameBytes * 37);
    // Requests of 37 frames do not divide a chunk's 100, so the reads stop inside chunks as well
    // as at their ends. The 400 stored frames are far less than a second, so here the sound runs
    // out first.
    const size_t total = std::min<size_t>(want.size(), size_t(c.sound.rate) * frameBytes);
    // The length is a full second even though less is stored, because it comes from the video
    // alone.
    EXPECT_EQ(o.sound->totalBytes, uint64_t(c.sound.rate) * frameBytes);
    ASSERT_EQ(got.size(), total) << c.sound.format << " " << c.bits;
    EXPECT_EQ(got, want.substr(0, total)) << c.sound.format << " " << c.bits;
  }
}

// Checks the length against the video's duration while the sound track holds a mere 4000 bytes.
// Nothing is read, so the second case can claim a huge duration at no cost.
TEST(MovSound, LengthFollowsTheVideo) {
  const struct {
    MovTestSound sound;
    std::vector<uint32_t> stts;
    uint32_t timescale;
    uint64_t total, numerator, denominator;
  } cases[] = {
      // 10 seconds of video at 25 per second: 48000 Hz stereo 16-bit is 1,920,000 bytes.
      {{"twos", 0, 2, 16}, {250, 1}, 25, 1920000, 25, 1},
      // 4,000,000,000 frames at 30000/1001 of 192 kHz 8-channel doubles: the product passes 64 bits
      // before the division brings it back.
      {{"lpcm", 2, 8, 64, 192000.0, 1, 0, 0, 1}, {4000000000u, 1001}, 30000, 1640038400000000, 30000, 1001},
  };
  for (const auto& c : cases) {
    const uint32_t frameBytes = uint32_t(c.sound.channels * c.sound.bits / 8);
    // The movie stores one picture, while the time-to-sample pair states the frame count that the
    // length is computed from.
    Opened o(SoundFile(c.sound, {std::string(4000, '\0')}, {4000 / frameBytes}, c.sound.version ? 1 : frameBytes, 1,
                       c.stts, c.timescale));
    ASSERT_TRUE(o.sound) << c.total;
    EXPECT_EQ(o.sound->totalBytes, c.total);
    EXPECT_EQ(o.sound->videoRateNumerator, c.numerator);
    EXPECT_EQ(o.sound->videoRateDenominator, c.denominator);
  }
}

// Seeks at 48000 Hz with 4-byte frames: 10 ms is 480 frames or 1920 bytes, and 900 ms is 43200
// frames or 172800 bytes, which lies in the second chunk.
TEST(MovSound, SeeksAndShortRequests) {
  std::string pcm;
  // The first two bytes hold the low 16 bits of the frame number. With 48000 frames these do not
  // repeat, so a seek to a wrong frame cannot pass by chance.
  for (int i = 0; i < 48000; ++i) pcm += {char(i), char(i >> 8), char(~i), char(i >> 4)};
  Opened o(SoundFile({"sowt", 0, 2, 16}, {pcm.substr(0, 96000), pcm.substr(96000)}, {24000, 24000}, 4, 25));
  ASSERT_TRUE(o.sound);
  // Three bytes are less than one 4-byte frame, so nothing is delivered.
  uint8_t small[3];
  EXPECT_EQ(MovReadSound(o.sound, small, 3), 0u);
  MovSeekSound(o.sound, 10);
  EXPECT_EQ(o.sound->remaining, o.sound->totalBytes - 1920);
  EXPECT_EQ(o.ReadAll(1000), pcm.substr(1920));
  // This seek follows a read to the end, so it also checks that seeking restores the remaining
  // length and the place in the chunk list.
  MovSeekSound(o.sound, 900);
  EXPECT_EQ(o.ReadAll(), pcm.substr(172800));
}

// Gives channel c a sine at c + 1 times the base frequency, so swapped channels would differ. The
// small sawtooth adds up to 1800 to the 12000 peak, which stays within 16 bits.
std::vector<int16_t> Sine(size_t frames, uint32_t channels) {
  std::vector<int16_t> pcm(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) pcm[i * channels + c] = int16_t(12000 * std::sin(0.05 * double(i) * (c + 1)) + (i % 7) * 300);
  return pcm;
}

// Stereo blocks take 68 bytes and decode to 256. The 40 blocks are split into chunks of 24 and 16.
TEST(MovSound, Ima4SeeksByBlocks) {
  const uint32_t channels = 2, frames = 64 * 40;
  const std::string blocks = MovTestEncodeIma4(Sine(frames, channels), channels);
  MovTestSound ima4{"ima4", 0, uint16_t(channels), 16, 48000};
  Opened o(SoundFile(ima4, {blocks.substr(0, 68 * 24), blocks.substr(68 * 24)}, {64 * 24, 64 * 16}, 1, 25));
  ASSERT_TRUE(o.sound);
  EXPECT_EQ(o.sound->bits, 16u);
  EXPECT_EQ(o.sound->outputBlockBytes, 256u);
  const std::string all = o.ReadAll(1000);
  ASSERT_EQ(all.size(), size_t(frames) * 4);
  // The size check returns before the destination is used, so null is fine for 255 bytes, one
  // short of a block.
  EXPECT_EQ(MovReadSound(o.sound, nullptr, 255), 0u);
  // 10 ms: 480 frames, 7 blocks of 68 bytes skipped and 128 bytes of the next block dropped.
  MovSeekSound(o.sound, 10);
  EXPECT_EQ(o.sound->pendingSkip, 7u * 68);
  EXPECT_EQ(o.sound->partialOffset, 128u);
  const std::string after = o.ReadAll(1000);
  // Decoding starts again from the header of block 7; the output equals the whole decode from there
  // only where that block's header repeats the decoder's own state, so compare the length and the
  // first block's second half against a decode from that block alone.
  ASSERT_EQ(after.size(), all.size() - 1920);
  // A bare object is enough here: the decoder reads the channel count, the predictors and the step
  // indexes, and -1 makes it start from the block's header.
  MovSound alone{};
  alone.channels = channels;
  for (int32_t& index : alone.stepIndex) index = -1;
  std::vector<uint8_t> block(256);
  MovIma4Decode(&alone, block.data(), reinterpret_cast<const uint8_t*>(blocks.data()) + 7 * 68, 1);
  EXPECT_EQ(after.substr(0, 128), std::string(reinterpret_cast<char*>(block.data()) + 128, 128));
}

// Covers nine IMA4 channels, one above the limit, then no channels, and a format that is neither
// plain PCM nor IMA4.
TEST(MovSound, RefusedTracks) {
  MovTestSound nine{"ima4", 0, 9, 16, 48000};
  MovTestSound none{"twos", 0, 0, 16, 48000};
  MovTestSound aac{"mp4a", 0, 2, 16, 48000};
  for (const MovTestSound& sound : {nine, none, aac}) {
    Opened o(SoundFile(sound, {std::string(34 * 9, '\0')}, {64}, 1, 25));
    EXPECT_FALSE(o.sound) << sound.format << " " << sound.channels;
  }
  // Sound without video.
  MovTestTrack audio;
  audio.handler = "soun";
  audio.sound = true;
  audio.entry = MovTestSoundEntry({"twos", 0, 2, 16, 48000});
  audio.samples = {std::string(400, '\0')};
  audio.chunkSampleCounts = {100};
  audio.soundSampleSize = 4;
  Opened o(MovTestFile({audio}));
  EXPECT_FALSE(o.sound);
}

// IMA4 blocks against sox: each block rewrapped as an MS IMA ADPCM block of 65 frames whose header
// holds the predictor and step index that the decoder starts from; sox's decode less each block's
// header sample equals ours.
TEST(MovSound, Ima4AgainstSox) {
  if (std::system("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  for (uint32_t channels : {1u, 2u}) {
    const uint32_t blockCount = 30;
    const std::string blocks = MovTestEncodeIma4(Sine(64 * blockCount, channels), channels);
    MovSound ours{};
    ours.channels = channels;
    for (int32_t& index : ours.stepIndex) index = -1;
    std::string decoded, adpcm;
    for (uint32_t b = 0; b < blockCount; ++b) {
      const uint8_t* in = reinterpret_cast<const uint8_t*>(blocks.data()) + b * 34 * channels;
      // Repeats the decoder's choice between header and running predictor. It has to run before
      // the block is decoded below, because that call overwrites the state in ours.
      for (uint32_t c = 0; c < channels; ++c) {
        const uint8_t* block = in + 34 * c;
        int32_t predictor = int16_t((block[0] << 8 | block[1]) & 0xFF80);
        const int32_t index = std::min(block[1] & 0x7F, 88);
        if (index == ours.stepIndex[c] && std::abs(predictor - ours.predictor[c]) <= 127) predictor = ours.predictor[c];
        WavAppendU16(adpcm, uint32_t(predictor) & 0xFFFF);
        adpcm += char(index);
        adpcm += '\0';
      }
      // The WAV layout alternates 4 bytes per channel, so the 32 code bytes of each channel are
      // dealt out in 8 groups.
      for (int group = 0; group < 8; ++group)
        for (uint32_t c = 0; c < channels; ++c) adpcm.append(reinterpret_cast<const char*>(in + 34 * c + 2 + group * 4), 4);
      std::vector<uint8_t> out(128 * channels);
      MovIma4Decode(&ours, out.data(), in, 1);
      decoded.append(reinterpret_cast<char*>(out.data()), out.size());
    }
    std::string fmt;
    WavAppendU16(fmt, 0x11);
    WavAppendU16(fmt, channels);
    WavAppendU32(fmt, 48000);
    WavAppendU32(fmt, 48000 * 36 * channels / 65);
    // A block has 4 header bytes and 32 code bytes per channel, hence 36, and yields 65 frames:
    // the header's sample and 64 decoded ones.
    WavAppendU16(fmt, 36 * channels);
    WavAppendU16(fmt, 4);
    WavAppendU16(fmt, 2);
    WavAppendU16(fmt, 65);
    std::string fact;
    WavAppendU32(fact, 65 * blockCount);
    const std::string wav = WavChunk("RIFF", "WAVE" + WavChunk("fmt ", fmt) + WavChunk("fact", fact) + WavChunk("data", adpcm));
    TestTempFolder folder;
    folder.Write("ima.wav", wav);
    const std::string command = "sox '" + folder.Name("ima.wav") + "' -t raw -e signed -b 16 -L '" + folder.Name("ima.raw") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string sox = folder.Read("ima.raw");
    ASSERT_EQ(sox.size(), size_t(65) * blockCount * channels * 2);
    // Drops the first frame of each 65. In mono, block 1 is taken from byte (65 + 1) * 2 = 132 for
    // 128 bytes.
    std::string soxLessHeaders;
    for (uint32_t b = 0; b < blockCount; ++b)
      soxLessHeaders += sox.substr((size_t(b) * 65 + 1) * channels * 2, size_t(64) * channels * 2);
    EXPECT_EQ(soxLessHeaders, decoded) << channels;
  }
}

}  // namespace
