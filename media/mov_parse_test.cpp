/*
 * Builds small QuickTime files in memory, parses them and compares the resulting tracks, sample
 * lists and timing with known values. VideoTrack and Samples make a sound default track, a test
 * changes one property of it, MovTestFile turns it into bytes, and Parsed runs the parser and
 * frees the record. Damage that the builder does not offer is made by patching or appending bytes.
 * The table repair is tested directly on tables, and opening by path only for a file that is
 * missing.
 */
#include "media/mov_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/media/iso_box.h"
#include "media/testing/mov_test_file.h"
#include "platform/testing/test_temp_folder.h"

namespace {

struct Parsed {
  // Has to live as long as `file`: the parsed record reads its media from this memory through
  // MovReadAt. The string is filled before the constructor's body hands out its address.
  std::string bytes;
  MovFile* file = nullptr;
  explicit Parsed(std::string b) : bytes(std::move(b)) {
    file = MovParseSource(HostByteSourceMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  ~Parsed() { MovFreeFile(file); }
  const MovTrack& Video() const { return file->tracks[file->videoTrack]; }
};

// Neighbouring samples differ in both letter and length (12, 13, 14, 12, ...), so a wrong offset
// or a size taken from the next entry shows up in the comparison.
std::vector<std::string> Samples(size_t count, size_t size = 12) {
  std::vector<std::string> s;
  for (size_t i = 0; i < count; ++i) s.push_back(std::string(size + i % 3, char('a' + i % 26)));
  return s;
}

MovTestTrack VideoTrack(std::vector<std::string> samples) {
  MovTestTrack t;
  t.entry = MovTestVideoEntry("raw ", 2, 2, 24);
  t.samples = std::move(samples);
  t.width = t.height = 2;
  return t;
}

// Gives the positions from 0 of the samples marked sync, whereas the numbers in the file's own
// tables usually count from 1.
std::vector<int> SyncOf(const MovTrack& t) {
  std::vector<int> sync;
  for (size_t i = 0; i < t.samples.size(); ++i)
    if (t.samples[i].sync) sync.push_back(int(i));
  return sync;
}

TEST(MovParse, SampleToChunkRepairs) {
  // In order: a repeated first chunk moves up to 2; a last entry without samples is dropped; a
  // lone entry of zeros is raised to chunk 1 and description 1; and a last entry that starts
  // before its neighbour moves to one past it, from 4 to 6.
  const struct {
    std::vector<MovStscEntry> in, out;
  } cases[] = {
      {{{1, 10, 1}, {1, 5, 1}}, {{1, 10, 1}, {2, 5, 1}}},
      {{{1, 10, 1}, {3, 0, 1}}, {{1, 10, 1}}},
      {{{0, 4, 0}}, {{1, 4, 1}}},
      {{{1, 8, 1}, {5, 8, 1}, {4, 2, 1}}, {{1, 8, 1}, {5, 8, 1}, {6, 2, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<MovStscEntry> table = c.in;
    MovRepairSampleToChunk(&table);
    ASSERT_EQ(table.size(), c.out.size());
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(table[i].firstChunk, c.out[i].firstChunk) << i;
      EXPECT_EQ(table[i].samplesPerChunk, c.out[i].samplesPerChunk) << i;
      EXPECT_EQ(table[i].descriptionIndex, c.out[i].descriptionIndex) << i;
    }
  }
}

TEST(MovParse, SamplesLieWhereTheTablesSay) {
  // Three samples a chunk, offsets in 32 and 64 bits, the media before or after the movie, and
  // 64-bit and to-the-end sizes of the media atom.
  const std::vector<std::string> samples = Samples(7);
  // Seven samples at three a chunk leave one for the last chunk, so the walk must also follow a
  // change in samples per chunk. Case 0 is the builder's default layout, and case 1 combines both
  // 64-bit forms.
  for (int layoutCase = 0; layoutCase < 4; ++layoutCase) {
    MovTestTrack t = VideoTrack(samples);
    t.samplesPerChunk = 3;
    t.co64 = layoutCase == 1;
    MovTestLayout layout;
    layout.moovFirst = layoutCase == 2;
    layout.mdat64 = layoutCase == 1;
    layout.mdatSizeZero = layoutCase == 3;
    Parsed p(MovTestFile({t}, layout));
    ASSERT_TRUE(p.file) << layoutCase;
    const MovTrack& v = p.Video();
    ASSERT_EQ(v.samples.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      std::string got(v.samples[i].size, '\0');
      // Reads the media back at the computed position, which checks offset and size together
      // against the bytes that went in.
      ASSERT_EQ(MovReadAt(p.file, v.samples[i].offset, got.data(), got.size()), got.size());
      EXPECT_EQ(got, samples[i]) << layoutCase << " " << i;
    }
  }
}

TEST(MovParse, SyncSamples) {
  const struct {
    std::vector<uint32_t> stss;
    std::string more;
    std::vector<int> sync;
  } cases[] = {
      {{1, 31, 61}, "", {0, 30, 60}},
      {{0, 30, 60}, "", {0, 30, 60}},
      {{}, "", {0}},
      // Partial sync samples, and random-access runs: 2 samples not random access, 1 that is, 60 not.
      {{}, MovTestFullAtom("stps", 0, std::string("\0\0\0\2\0\0\0\5\0\0\0\11", 12)), {4, 8}},
      {{}, MovTestFullAtom("sbgp", 0, std::string("rap \0\0\0\3\0\0\0\2\0\0\0\0\0\0\0\1\0\0\0\1\0\0\0\74\0\0\0\0", 32)),
       {2}},
  };
  for (const auto& c : cases) {
    // The 63 samples match the random-access runs exactly: 2 + 1 + 60, the last written as octal
    // 74. In the partial sync case the numbers 5 and 9 mark positions 4 and 8, and sample 0 is not
    // sync, as the default for tracks without tables no longer applies.
    MovTestTrack t = VideoTrack(Samples(63, 1));
    t.syncSamples = c.stss;
    t.stblAtoms = c.more;
    Parsed p(MovTestFile({t}));
    ASSERT_TRUE(p.file);
    EXPECT_EQ(SyncOf(p.Video()), c.sync);
  }
}

TEST(MovParse, CompactSampleSizes) {
  for (uint32_t field : {4u, 8u, 16u}) {
    // All three sizes fit in 4 bits, so the same track works for each field width. The odd count
    // leaves half of the last byte unused at 4 bits.
    MovTestTrack t = VideoTrack({std::string(5, 'x'), std::string(10, 'y'), std::string(7, 'z')});
    t.stz2Field = field;
    Parsed p(MovTestFile({t}));
    ASSERT_TRUE(p.file) << field;
    ASSERT_EQ(p.Video().samples.size(), 3u);
    EXPECT_EQ(p.Video().samples[0].size, 5u);
    EXPECT_EQ(p.Video().samples[1].size, 10u);
    EXPECT_EQ(p.Video().samples[2].size, 7u);
  }
  // The 4-bit field: the byte 0x5A gives the sizes 5 and 10.
  MovTestTrack t = VideoTrack({std::string(5, 'x'), std::string(10, 'y')});
  t.stz2Field = 4;
  // Searches the raw bytes for field 4, count 2 and 0x5A, so the loop above cannot pass merely
  // because builder and parser agree on the wrong half coming first.
  const std::string file = MovTestFile({t});
  EXPECT_NE(file.find(std::string("\4\0\0\0\2\x5A", 6)), std::string::npos);
}

TEST(MovParse, TrackValues) {
  MovTestTrack first = VideoTrack(Samples(2));
  MovTestTrack second = VideoTrack(Samples(3));
  // The four zero bytes behind the colour atom are too few for another atom header. The walk of
  // the entry's children has to end there without refusing the file.
  second.entry = MovTestVideoEntry("2vuy", 2, 2, 24, MovTestColr("prof", 0, 0, 0) + std::string("\0\0\0\0", 4));
  Parsed p(MovTestFile({first, second}));
  ASSERT_TRUE(p.file);
  EXPECT_EQ(p.file->trackCount, 2);
  // The later video track is the video track.
  EXPECT_EQ(p.file->videoTrack, 1u);
  EXPECT_EQ(p.file->videoCodec, HostFourcc("2vuy"));
  EXPECT_EQ(p.Video().samples.size(), 3u);
  // A 'prof' colour is present, with codes 0.
  EXPECT_EQ(p.file->videoColour.present, 1);
  EXPECT_EQ(p.file->videoColour.type, HostFourcc("prof"));
  EXPECT_EQ(p.file->videoColour.primaries + p.file->videoColour.transfer + p.file->videoColour.matrix, 0);
  EXPECT_EQ(p.file->videoColour.fullRange, -1);

  // 'nclc' has no range flag and must report -1, which keeps it apart from an 'nclx' that says 0.
  const struct {
    std::string colr;
    int primaries, transfer, matrix, fullRange;
  } colours[] = {{MovTestColr("nclc", 9, 16, 9), 9, 16, 9, -1},
                 {MovTestColr("nclx", 1, 1, 1, 1), 1, 1, 1, 1},
                 {MovTestColr("nclx", 12, 18, 6, 0), 12, 18, 6, 0}};
  for (const auto& c : colours) {
    MovTestTrack t = VideoTrack(Samples(1));
    t.entry = MovTestVideoEntry("raw ", 2, 2, 24, c.colr);
    Parsed q(MovTestFile({t}));
    ASSERT_TRUE(q.file);
    EXPECT_EQ(q.file->videoColour.primaries, c.primaries);
    EXPECT_EQ(q.file->videoColour.transfer, c.transfer);
    EXPECT_EQ(q.file->videoColour.matrix, c.matrix);
    EXPECT_EQ(q.file->videoColour.fullRange, c.fullRange);
  }
}

TEST(MovParse, ProResAlphaProbe) {
  const struct {
    uint8_t alphaByte;
    uint16_t headerSize;
    int alpha;
  } cases[] = {{0x01, 148, 1}, {0x02, 148, 1}, {0x00, 148, 0}, {0x03, 148, 0}, {0x21, 148, 1}, {0x01, 17, 0}};
  // Only the low four bits of byte 25 count, so 0x21 reads as type 1 and has alpha, while type 3
  // has none. In the last case the type is 1, but a header of 17 bytes ends just before that byte.
  for (const auto& c : cases) {
    std::string frame(40, '\0');
    frame.replace(4, 4, "icpf");
    frame[8] = char(c.headerSize >> 8);
    frame[9] = char(c.headerSize);
    frame[25] = char(c.alphaByte);
    MovTestTrack t = VideoTrack({frame});
    t.entry = MovTestVideoEntry("ap4h", 16, 16, 32);
    Parsed p(MovTestFile({t}));
    ASSERT_TRUE(p.file);
    EXPECT_EQ(p.file->videoAlpha, c.alpha) << int(c.alphaByte) << " " << c.headerSize;
  }
}

// Replaces the first occurrence of `from` in the file.
std::string Patched(std::string file, const std::string& from, const std::string& to) {
  // A missing pattern fails the test but returns the file unchanged. Callers pass replacements of
  // equal length, which keeps atom sizes and chunk offsets valid, so only the intended damage is
  // tested.
  const size_t at = file.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) file.replace(at, from.size(), to);
  return file;
}

TEST(MovParse, BadFilesAreRefused) {
  const std::string good = MovTestFile({VideoTrack(Samples(4))});
  std::string nested = MovTestAtom("udta", "");
  // Twenty containers exceed MOV_MAX_DEPTH, so the innermost 'udta' is never reached.
  for (int i = 0; i < 20; ++i) nested = MovTestAtom("moov", nested);
  std::string badSize = good;
  // Size 1 announces a 64-bit size, here 12, which is less than the 16 bytes of its own header.
  // The type is one the parser skips, so this shows that sizes are checked on skipped atoms too.
  badSize += std::string("\0\0\0\1free\0\0\0\0\0\0\0\x0C", 16);
  MovTestTrack noStsc = VideoTrack(Samples(4));
  noStsc.stscOverride = MovTestFullAtom("free", 0, "");
  MovTestTrack tooMany = VideoTrack(Samples(4));
  // One chunk of 5 samples against 4 sizes. Among the patched cases below, the 'stsz' count grows
  // from 4 to 260, which would need 1040 bytes of sizes.
  tooMany.stscOverride = MovTestFullAtom("stsc", 0, std::string("\0\0\0\1\0\0\0\1\0\0\0\5\0\0\0\1", 16));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nested containers", nested},
      {"a 64-bit size below 16", badSize},
      {"a count past its atom", Patched(good, std::string("stsz\0\0\0\0\0\0\0\0\0\0\0\4", 16),
                                        std::string("stsz\0\0\0\0\0\0\0\0\0\0\1\4", 16))},
      {"stz2 fields of 7 bits", [] {
         MovTestTrack t = VideoTrack(Samples(2));
         t.stz2Field = 8;
         return Patched(MovTestFile({t}), std::string("stz2\0\0\0\0\0\0\0\x08", 12), std::string("stz2\0\0\0\0\0\0\0\x07", 12));
       }()},
      {"chunks without a sample-to-chunk table", MovTestFile({noStsc})},
      {"more samples in chunks than sizes", MovTestFile({tooMany})},
      {"a chunk whose second sample ends past 2^64", [] {
         MovTestTrack t = VideoTrack(Samples(2));
         t.co64 = true;
         t.samplesPerChunk = 2;
         // The chunk at 2^64 - 16: the first sample of 12 bytes fits below, the second does not.
         std::string file = MovTestFile({t});
         const size_t at = file.find(std::string("co64\0\0\0\0\0\0\0\1", 12));
         EXPECT_NE(at, std::string::npos);
         // 15 bytes remain up to the largest offset, so the first sample of 12 fits and moves the
         // offset to 3 below it; the second, of 13, does not fit.
         if (at != std::string::npos) file.replace(at + 12, 8, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0");
         return file;
       }()},
  };
  for (const auto& c : cases) {
    Parsed p(c.bytes);
    EXPECT_FALSE(p.file) << c.what;
  }
  // The unpatched file must parse, or the refusals above would prove nothing about the damage.
  Parsed p(good);
  EXPECT_TRUE(p.file);
}

TEST(MovParse, MediaRunningToTheEndIsNotWalked) {
  // The media of a last atom of size 0 holds what looks like a second video track.
  MovTestTrack t = VideoTrack({MovTestAtom("trak", MovTestAtom("mdia", MovTestFullAtom("hdlr", 0, "mhlrvide" + std::string(12, '\0'))))});
  MovTestLayout layout;
  layout.mdatSizeZero = true;
  Parsed p(MovTestFile({t}, layout));
  ASSERT_TRUE(p.file);
  EXPECT_EQ(p.file->trackCount, 1);
  EXPECT_EQ(p.Video().samples.size(), 1u);
}

TEST(MovParse, MissingFileSaysSo) {
  TestTempFolder folder;
  // The message goes to standard output through printf, so it has to be captured there.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(MovParseFile(folder.Name("none.mov").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: cannot open " + folder.Name("none.mov") + "\n");
}

TEST(MovParse, Timing) {
  const struct {
    std::vector<uint32_t> stts;
    uint32_t timescale;
    uint32_t frames;
    uint64_t numerator, denominator;
  } cases[] = {
      {{1000, 1001}, 30000, 1000, 30000, 1001},
      {{10, 20, 3, 40}, 600, 13, 30, 1},
      {{5, 0}, 600, 5, 3000, 0},
  };
  for (const auto& c : cases) {
    // A single sample is enough: the frame count comes from the time-to-sample counts and not from
    // the sample list. For example, 1000 samples of 1001 at 30000 give 30000 / 1001.
    MovTestTrack t = VideoTrack(Samples(1));
    t.stts = c.stts;
    t.timescale = c.timescale;
    Parsed p(MovTestFile({t}));
    ASSERT_TRUE(p.file);
    uint32_t frames;
    uint64_t numerator, denominator;
    MovVideoTiming(p.file, &frames, &numerator, &denominator);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(numerator, c.numerator);
    EXPECT_EQ(denominator, c.denominator);
  }
}

}  // namespace
