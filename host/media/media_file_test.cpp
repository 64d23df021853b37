/*
 * Checks container reading, H.264 decoding and colour conversion against independently known
 * results. The container tests write a small or sparse file to a temporary folder, open it with
 * HostMediaOpen and compare the sample tables with what was put in, or damage the bytes first.
 * Decoding goes through DecodeVideo, whose pictures are held against those of a second file or of
 * OpenH264 driven directly. The two colour tests use no files: they redo the conversion in
 * floating point and keep the largest difference in one variable, which is checked after the last
 * trial.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/media/h264_decoder.h"
#include "host/media/media_file.h"
#include "host/media/media_writers.h"
#include "host/media/testing/sparse_room.h"
#include "host/media/testing/x264_test_stream.h"
#include "host/media/yuv_kernels.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// The redirection binds to the last command of a pipeline, whose exit status is also the one
// tested: for "mediainfo ... | grep -q OpenDML" the answer is grep's.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An AVI of `frames` 8 x 8 frames (24 bits) and 16-bit mono sound, its RIFF limit lowered by `limit`.
std::string SmallAvi(const TestTempFolder& folder, uint32_t frames, uint64_t limit) {
  const std::string path = folder.Name("small.avi");
  HostAviWriter* w = HostAviWriterOpen(path.c_str(), 8, 8, 24, 10, 1, limit);
  HostAviSetAudio(w, 8000, 1, 16);
  // A row of 8 pixels takes 24 bytes, already a multiple of 4, so no padding is needed. 1600 bytes
  // are 800 samples of 16 bits, a tenth of a second at 8000 Hz, which matches one frame at 10 per
  // second.
  std::vector<uint8_t> frame(8 * 8 * 3), sound(1600);
  for (uint32_t n = 0; n < frames; ++n) {
    // The first byte of each frame and sound chunk carries its number, so a reader can tell from a
    // sample's offset alone whether it found the right chunk.
    frame[0] = uint8_t(n);
    sound[0] = uint8_t(n);
    HostAviWriteAudio(w, sound.data(), sound.size());
    HostAviWriteVideo(w, frame.data(), frame.size());
  }
  // The writer works under a temporary name until it is closed, so the file can be read back only
  // after this.
  EXPECT_TRUE(HostAviWriterClose(w, true));
  return folder.Read("small.avi");
}

// Every sample of an opened file lies inside it.
void ExpectInside(const HostMediaFile& f, size_t size) {
  // Comparing the offset first keeps size - s.offset from wrapping below zero, and no sum of
  // offset and size is formed that could overflow.
  for (const auto* samples : {&f.video.samples, &f.audio.samples})
    for (const HostMediaSample& s : *samples) ASSERT_TRUE(s.offset <= size && s.size <= size - s.offset);
}

// Every picture of the file's H.264 track in display order, its three planes one after the other.
std::vector<std::vector<uint8_t>> DecodeVideo(const HostByteSource& source, const HostMediaFile& f) {
  // Send answers 1 when a picture has come out, which with reordering need not belong to the
  // sample just sent; flushing collects those still held back. A sample that cannot be read or
  // gives no picture is passed over without an error, so callers have to check the number of
  // pictures.
  std::vector<std::vector<uint8_t>> pictures;
  HostH264Decoder* d = HostH264DecoderOpen(&f.video);
  if (!d) return pictures;
  HostYuvPicture p;
  auto take = [&](const HostYuvPicture& pic) {
    std::vector<uint8_t> picture;
    for (int plane = 0; plane < 3; ++plane)
      for (uint32_t y = 0; y < (plane ? pic.height / 2 : pic.height); ++y) {
        // Rows are copied one at a time because a stride may be larger than the visible width; the
        // two chroma planes share one stride and have half the width and height.
        const uint8_t* row = pic.planes[plane] + y * (plane ? pic.chromaStride : pic.lumaStride);
        picture.insert(picture.end(), row, row + (plane ? pic.width / 2 : pic.width));
      }
    pictures.push_back(picture);
  };
  std::vector<uint8_t> sample;
  for (const HostMediaSample& s : f.video.samples) {
    sample.resize(s.size);
    if (HostReadAt(source, s.offset, sample.data(), s.size) && HostH264DecoderSend(d, sample.data(), s.size, &p) == 1)
      take(p);
  }
  while (HostH264DecoderFlush(d, &p)) take(p);
  HostH264DecoderClose(d);
  return pictures;
}

TEST(HostMedia, OpenDmlAviReadsBackEveryChunk) {
  TestTempFolder folder;
  // Limit 0 stands for the writer's default of 1 GiB, which this file never reaches. Each round of
  // SmallAvi stores 192 + 1600 bytes plus chunk headers, so with 2048 the twelve rounds pass the
  // limit several times and further RIFFs are begun.
  for (uint64_t limit : {uint64_t(0), uint64_t(2048)}) {
    const std::vector<uint8_t> file = Bytes(SmallAvi(folder, 12, limit));
    HostMediaFile f;
    ASSERT_TRUE(HostMediaOpen(HostByteSourceMemory(file.data(), file.size()), &f)) << limit;
    ASSERT_EQ(f.video.samples.size(), 12u);
    ASSERT_EQ(f.audio.samples.size(), 12u);
    for (uint32_t n = 0; n < 12; ++n) {
      EXPECT_EQ(file[f.video.samples[n].offset], n);
      EXPECT_EQ(file[f.audio.samples[n].offset], n);
    }
    EXPECT_EQ(f.video.rateNumerator, 10u);
    EXPECT_EQ(f.audio.rate, 8000u);
    // The payload bytes are all below 12, so these letters cannot come from picture or sound data.
    const bool openDml = std::string(file.begin(), file.end()).find("AVIX") != std::string::npos;
    EXPECT_EQ(openDml, limit != 0);
    // The outside check runs only where mediainfo is installed; elsewhere it is left out without
    // failing the test.
    if (openDml && Shell("mediainfo --Version")) {
      EXPECT_TRUE(Shell("mediainfo \"" + folder.Name("small.avi") + "\" | grep -q OpenDML"));
    }
  }
}

// An MP4 past 4 GiB: 64-bit chunk offsets and a media box with a 64-bit size. Sound units of 1 GiB of
// zeros (left as holes on disk) after the first frames push the later ones past 4 GiB; every frame
// decodes as it does from the same stream in a small file.
TEST(HostMedia, Mp4PastFourGiBReadsBack) {
  constexpr uint64_t kFiller = 1ull << 30;
  TestTempFolder folder;
  const std::string room = HostTestSparseRoom(folder.path.string(), 6 * kFiller);
  if (!room.empty()) GTEST_SKIP() << room;
  HostTestStreamOptions options;
  options.keyInterval = 4;
  HostTestStream stream;
  ASSERT_TRUE(HostTestBallStream(8, options, &stream));
  ASSERT_TRUE(HostTestWriteMp4(folder.Name("small.mp4"), stream, options));
  // Anonymous memory only read reads as zeros without taking any.
  void* zeros = mmap(nullptr, kFiller, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  const std::string path = folder.Name("big.mp4");
  HostMp4Writer* w = HostMp4WriterOpen(path.c_str());
  ASSERT_NE(w, nullptr);
  HostMp4AddVideo(w, options.width, options.height, options.rate, 1, stream.avcConfig, HostMediaColour{1, 1, 1, 1, 0});
  HostMp4AddAudio(w, 48000, 2, 192000, {0x11, 0x90});  // AAC-LC, 48 kHz, stereo
  for (size_t n = 0; n < stream.samples.size(); ++n) {
    HostMp4WriteSample(w, 0, stream.samples[n].data(), stream.samples[n].size(), stream.keys[n]);
    // Frame n has n fillers in front of it up to frame 5: frame 3 starts past 3 GiB and still fits
    // a 32-bit offset, while frame 4 starts past 4 GiB and does not.
    if (n < 5) HostMp4WriteSample(w, 1, static_cast<const uint8_t*>(zeros), kFiller, true);
  }
  // The result is kept and asserted only after munmap, since a failing ASSERT leaves the test at
  // once and would keep the mapping.
  const bool closed = HostMp4WriterClose(w, true);
  munmap(zeros, kFiller);
  ASSERT_TRUE(closed);

  HostFileSource big(path.c_str());
  ASSERT_TRUE(big.IsOpen());
  ASSERT_GT(big.source.size, 5 * kFiller);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // st_blocks counts units of 512 bytes that are really allocated, so holes do not add to it,
  // unlike the file size checked above.
  EXPECT_LT(uint64_t(status.st_blocks) * 512, 64u << 20) << "the zeros were written out";
  // After the file type box: the media box with size 1 and its 64-bit size, which reaches the movie box.
  uint8_t head[16];
  ASSERT_TRUE(HostReadAt(big.source, 0, head, 4));
  // The size of the first box is also the offset of the second.
  const uint64_t mdat = uint64_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
  ASSERT_TRUE(HostReadAt(big.source, mdat, head, 16));
  // The length 8 is given because the text starts with zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(std::string(head, head + 8), std::string("\0\0\0\1mdat", 8));
  uint64_t mdatSize = 0;
  for (int i = 8; i < 16; ++i) mdatSize = mdatSize << 8 | head[i];
  // The 64-bit size counts from the start of the box, its 16-byte header included. This check must
  // come before the next line, where a larger size would make the subtraction wrap.
  ASSERT_LT(mdatSize, big.source.size - mdat);
  std::string moov(big.source.size - mdat - mdatSize, '\0');
  ASSERT_TRUE(HostReadAt(big.source, mdat + mdatSize, moov.data(), moov.size()));
  EXPECT_EQ(moov.substr(4, 4), "moov");
  EXPECT_NE(moov.find("co64"), std::string::npos);
  EXPECT_EQ(moov.find("stco"), std::string::npos);

  HostMediaFile f;
  ASSERT_TRUE(HostMediaOpen(big.source, &f));
  ASSERT_EQ(f.video.samples.size(), 8u);
  // An offset cut to 32 bits stays below 4 GiB and could not pass here.
  EXPECT_GT(f.video.samples.back().offset, 4 * kFiller);
  ASSERT_EQ(f.audio.samples.size(), 5u);
  EXPECT_EQ(f.audio.samples.back().size, kFiller);
  const std::vector<uint8_t> small = Bytes(folder.Read("small.mp4"));
  const HostByteSource smallSource = HostByteSourceMemory(small.data(), small.size());
  HostMediaFile smallFile;
  ASSERT_TRUE(HostMediaOpen(smallSource, &smallFile));
  const std::vector<std::vector<uint8_t>> pictures = DecodeVideo(big.source, f);
  EXPECT_EQ(pictures.size(), 8u);
  EXPECT_TRUE(pictures == DecodeVideo(smallSource, smallFile));
}

// Broken files: the open refuses or every listed sample lies inside the bytes; nothing reads outside.
TEST(HostMedia, BrokenContainersAreRefusedOrStayInside) {
  TestTempFolder folder;
  const std::string avi = SmallAvi(folder, 4, 0);
  HostTestStreamOptions options;
  options.width = options.height = 32;
  HostTestStream stream;
  ASSERT_TRUE(HostTestBallStream(4, options, &stream));
  ASSERT_TRUE(HostTestWriteMp4(folder.Name("small.mp4"), stream, options));
  const std::string mp4 = folder.Read("small.mp4");
  // Works on a copy, so every case starts from the intact file. AVI numbers are little-endian and
  // MP4 numbers big-endian: 12 becomes 0C 00 00 00 or 00 00 00 0C.
  auto patch32 = [](std::string s, size_t at, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(big ? v >> (24 - 8 * i) : v >> (8 * i));
    return s;
  };
  std::vector<std::pair<std::string, std::string>> cases;
  // The shortest cut leaves exactly the 12 bytes HostMediaOpen reads to tell the container.
  for (size_t cut : {12u, 40u, 200u, 1000u}) cases.push_back({"avi cut " + std::to_string(cut), avi.substr(0, cut)});
  const size_t idx1 = avi.find("idx1");
  // The first 8 bytes are the chunk's code and size. An index entry then holds code, flags, offset
  // and size, 4 bytes each, which puts the offset at 8 and the size at 12 within it.
  cases.push_back({"idx1 offset outside", patch32(avi, idx1 + 8 + 8, 0x7FFFFFF0, false)});
  cases.push_back({"idx1 size outside", patch32(avi, idx1 + 8 + 12, 0x7FFFFFF0, false)});
  const size_t strf = avi.find("strf");
  cases.push_back({"short strf", patch32(avi, strf + 4, 12, false)});
  cases.push_back({"width 0", patch32(avi, strf + 8 + 4, 0, false)});
  cases.push_back({"list of size 0", patch32(avi, avi.find("LIST"), 0, false)});
  {
    const size_t moov = mp4.find("moov");
    // The search finds the type field, 4 bytes into the box, so moov + 8 keeps just 4 bytes of the
    // body.
    for (size_t cut : {moov + 8, moov + 100, mp4.size() - 10})
      cases.push_back({"mp4 cut " + std::to_string(cut), mp4.substr(0, cut)});
    // After the type come version and flags, the constant size and then the count. BuildSamples
    // refuses a count above the file's size in bytes before it reserves memory for it.
    cases.push_back({"stsz count past its box", patch32(mp4, mp4.find("stsz") + 12, 0x40000000, true)});
    cases.push_back({"stco past the file", patch32(mp4, mp4.find("stco") + 12, 0x7FFFFFF0, true)});
    // The size field lies before the type. A size of 4 is less than the 8-byte header, so
    // HostBoxTake answers HOST_BOX_BAD_SIZE instead of walking on the spot.
    cases.push_back({"box that does not advance", patch32(mp4, mp4.find("trak") - 4, 4, true)});
    // Chunk numbers start at 1 and must rise from run to run, so SamplesPerChunk refuses a first
    // chunk of 0.
    cases.push_back({"stsc runs backwards", patch32(mp4, mp4.find("stsc") + 12, 0, true)});
    std::string noSps = mp4;
    // Byte 5 of the avcC body holds the number of SPS in its low five bits; 0xE0 sets that to 0
    // and leaves the upper three bits set. The container still opens, as only the parameter sets
    // are affected.
    noSps[noSps.find("avcC") + 9] = char(0xE0);
    cases.push_back({"avcC without SPS", noSps});
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> data = Bytes(bytes);
    HostMediaFile f;
    // A refusal is a good outcome for a damaged file; only one that opens has samples to check.
    if (!HostMediaOpen(HostByteSourceMemory(data.data(), data.size()), &f)) continue;
    ExpectInside(f, data.size());
    HostH264Sps sps;
    if (name == "avcC without SPS") {
      EXPECT_FALSE(HostH264TrackSps(HostByteSourceMemory(data.data(), data.size()), f.video, &sps));
    }
  }
}

// Our decode of an MP4 gives the planes OpenH264 gives for the same stream as a byte stream: a libx264
// stream with B-frames, so that the pictures come out in another order than they are stored.
TEST(HostMedia, DecodesInDisplayOrderAsOpenH264Does) {
  TestTempFolder folder;
  HostTestStreamOptions options;
  options.width = 96;
  options.height = 64;
  options.bFrames = 2;
  HostTestStream stream;
  ASSERT_TRUE(HostTestBallStream(24, options, &stream));
  ASSERT_TRUE(HostTestWriteMp4(folder.Name("a.mp4"), stream, options));
  std::vector<std::vector<uint8_t>> reference;
  {
    ISVCDecoder* decoder = nullptr;
    ASSERT_EQ(WelsCreateDecoder(&decoder), 0);
    SDecodingParam param{};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    decoder->Initialize(&param);
    auto take = [&](uint8_t* planes[3], const SBufferInfo& info) {
      if (info.iBufferStatus != 1) return;
      std::vector<uint8_t> picture;
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 32 : 64); ++y)
          picture.insert(picture.end(), planes[p] + y * info.UsrData.sSystemBuffer.iStride[p ? 1 : 0],
                         planes[p] + y * info.UsrData.sSystemBuffer.iStride[p ? 1 : 0] + (p ? 48 : 96));
      reference.push_back(picture);
    };
    // One access unit at a time, as the byte stream carries them.
    uint8_t* planes[3] = {};
    for (const std::vector<uint8_t>& unit : stream.accessUnits) {
      // A fresh, zeroed record per call keeps the status of an earlier picture from being counted
      // again.
      SBufferInfo info{};
      decoder->DecodeFrameNoDelay(unit.data(), int(unit.size()), planes, &info);
      take(planes, info);
    }
    // Reordered pictures can still be waiting after the last unit. The decoder is asked how many
    // before each flush; the starting 1 only lets the loop begin.
    for (int remaining = 1; remaining > 0;) {
      decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
      if (remaining <= 0) break;
      SBufferInfo more{};
      decoder->FlushFrame(planes, &more);
      take(planes, more);
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
  }
  const std::vector<uint8_t> file = Bytes(folder.Read("a.mp4"));
  const HostByteSource src = HostByteSourceMemory(file.data(), file.size());
  HostMediaFile f;
  ASSERT_TRUE(HostMediaOpen(src, &f));
  const std::vector<std::vector<uint8_t>> ours = DecodeVideo(src, f);
  // Both counts are asserted because the loop below indexes 24 pictures in each list.
  ASSERT_EQ(ours.size(), 24u);
  ASSERT_EQ(reference.size(), 24u);
  // In display order: each picture is close to its own source frame (the ball moves between frames).
  for (size_t n = 0; n < 24; ++n) {
    EXPECT_TRUE(reference[n] == ours[n]) << n;
    const std::vector<uint8_t> source = HostTestBallPicture(96, 64, uint32_t(n));
    double error = 0;
    for (size_t i = 0; i < 96 * 64; ++i) {
      const double d = double(ours[n][i]) - source[i];
      error += d * d;
    }
    // This is the luma signal-to-noise ratio; 35 dB allows a mean squared error of about 20.6. It
    // ties the order to the source, which agreement between the two decoders alone would not. The
    // floor of 1 avoids dividing by zero for an identical picture.
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * 96 * 64 / std::max(error, 1.0)), 35.0) << n;
  }
}

// B, G, R within 1 of the exact conversion for every matrix and range.
TEST(HostMedia, ColourConversionIsWithinOneOfTheExactModel) {
  std::mt19937 random(7);
  // With an odd width the 19th chroma sample serves the last column alone.
  const uint32_t width = 37;
  std::vector<uint8_t> y(width), rows[4], out(width * 4);
  for (auto& r : rows) r.resize((width + 1) / 2);
  // Red and blue weights of BT.601, BT.709 and BT.2020, indexed by matrix; green is what remains
  // to 1.
  const double weights[3][2] = {{0.299, 0.114}, {0.2126, 0.0722}, {0.2627, 0.0593}};
  int worst = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    for (auto& v : y) v = uint8_t(random());
    for (auto& r : rows)
      for (auto& v : r) v = uint8_t(random());
    const int matrix = trial % 3;
    // The range changes every three trials, so six in a row cover all pairs of matrix and range.
    const bool full = (trial / 3) % 2;
    const HostYuvToRgb k = HostYuvToRgbCoefficients(matrix, full);
    HostYuvKernels().toBgra(y.data(), rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), width, out.data(), &k);
    const double kr = weights[matrix][0], kb = weights[matrix][1], kg = 1 - kr - kb;
    for (uint32_t x = 0; x < width; ++x) {
      auto chroma = [&](const std::vector<uint8_t>& n, const std::vector<uint8_t>& f) {
        // Even columns sit on a chroma sample and odd ones halfway to the next: column 5 averages
        // samples 2 and 3. The nearer row counts three quarters. At column 36 the minimum holds q
        // at 18, the last sample.
        const uint32_t p = x / 2, q = std::min<uint32_t>(p + 1, (width - 1) / 2);
        const double a = 0.75 * n[p] + 0.25 * f[p], b = 0.75 * n[q] + 0.25 * f[q];
        return ((x & 1) ? (a + b) / 2 : a) - 128;
      };
      const double cb = chroma(rows[0], rows[1]) * (full ? 1 : 255.0 / 224);
      const double cr = chroma(rows[2], rows[3]) * (full ? 1 : 255.0 / 224);
      // Limited range maps 16 to 0 and 235 to 255; values outside are clamped after the matrix.
      const double luma = full ? y[x] : (y[x] - 16) * 255.0 / 219;
      const double rgb[3] = {luma + 2 * (1 - kb) * cb, luma - 2 * kb * (1 - kb) / kg * cb - 2 * kr * (1 - kr) / kg * cr,
                             luma + 2 * (1 - kr) * cr};
      for (int c = 0; c < 3; ++c) {
        const int exact = int(std::lround(std::clamp(rgb[c], 0.0, 255.0)));
        worst = std::max(worst, std::abs(exact - int(out[4 * x + c])));
      }
      ASSERT_EQ(out[4 * x + 3], 255);
    }
  }
  EXPECT_LE(worst, 1);
}

// The writer's conversion of a picture with odd sides: luma within 1 of the exact limited-range value
// (the odd last column and row repeated), chroma within 1 of the exact value of the pixels weighted
// 1, 2, 1 across (the edge pixel repeated) and equally over the row pair, for every matrix.
TEST(HostMedia, ConversionToI420IsWithinOneOfTheExactModel) {
  std::mt19937 random(11);
  // The pitch is 160 bytes for rows of 148, so a conversion that ignored it would read the wrong
  // pixels.
  const uint32_t width = 37, height = 5, pitch = width * 4 + 12;
  const uint32_t codedWidth = width + 1, codedHeight = height + 1, pairs = codedWidth / 2;
  const double weights[3][2] = {{0.299, 0.114}, {0.2126, 0.0722}, {0.2627, 0.0593}};
  std::vector<uint8_t> pixels(size_t(pitch) * height), planes(size_t(codedWidth) * codedHeight * 3 / 2);
  int worst = 0;
  for (int trial = 0; trial < 300; ++trial) {
    for (auto& v : pixels) v = uint8_t(random());
    // Flat areas and extremes as well as noise.
    if (trial % 3 == 1)
      for (auto& v : pixels) v = v & 0x80 ? 255 : 0;
    const int matrix = trial % 3;
    const HostRgbToYuv k = HostRgbToYuvCoefficients(matrix);
    // The planes follow each other without gaps: 38 x 6 luma bytes, then two of 19 x 3, starting
    // at 0, 228 and 285.
    uint8_t* const out[3] = {planes.data(), planes.data() + codedWidth * codedHeight,
                             planes.data() + codedWidth * codedHeight + pairs * (codedHeight / 2)};
    const int32_t strides[3] = {int32_t(codedWidth), int32_t(pairs), int32_t(pairs)};
    HostBgrxToI420(pixels.data(), int32_t(pitch), width, height, out, strides, &k);
    const double kr = weights[matrix][0], kb = weights[matrix][1], kg = 1 - kr - kb;
    // The clamps repeat the last column and row: pixel(37, 5) reads column 36 of row 4.
    auto pixel = [&](uint32_t x, uint32_t y, int c) {
      return double(pixels[size_t(std::min(y, height - 1)) * pitch + 4 * std::min(x, width - 1) + c]);
    };
    auto check = [&](double exact, uint8_t got) {
      worst = std::max(worst, std::abs(int(std::lround(std::clamp(exact, 0.0, 255.0))) - int(got)));
    };
    for (uint32_t y = 0; y < codedHeight; ++y)
      for (uint32_t x = 0; x < codedWidth; ++x)
        check(16 + 219.0 / 255 * (kr * pixel(x, y, 2) + kg * pixel(x, y, 1) + kb * pixel(x, y, 0)),
              out[0][y * codedWidth + x]);
    for (uint32_t row = 0; row < codedHeight / 2; ++row)
      for (uint32_t p = 0; p < pairs; ++p) {
        double bgr[3] = {};
        // Two rows with weights 1, 2, 1 add up to 8, hence the division. The filter is centred on
        // column 2p; for p = 0 the left neighbour is column 0 itself.
        for (uint32_t y : {2 * row, 2 * row + 1})
          for (int c = 0; c < 3; ++c)
            bgr[c] += (pixel(p ? 2 * p - 1 : 0, y, c) + 2 * pixel(2 * p, y, c) + pixel(2 * p + 1, y, c)) / 8;
        const double luma = kr * bgr[2] + kg * bgr[1] + kb * bgr[0];
        // Pure blue gives (255 - 255 kb) / (2 (1 - kb)) = 127.5, scaled to 112, so 240, the top of
        // the limited chroma range, whatever the matrix.
        check(128 + 224.0 / 255 * (bgr[0] - luma) / (2 * (1 - kb)), out[1][row * pairs + p]);
        check(128 + 224.0 / 255 * (bgr[2] - luma) / (2 * (1 - kr)), out[2][row * pairs + p]);
      }
  }
  EXPECT_LE(worst, 1);
}

}  // namespace
