// The output writers: still names and kinds, alpha and float conversion, what the Debian tools read
// back, the overwrite question, write errors, and the write-behind ring on the job pool.
#include "media/output_writer.h"
#include "media/input_budget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filters/filter_convert.h"
#include "host/registry/testing/temp_config_dir.h"
#include "media/output_writer_internal.h"
#include "media/still_front.h"
#include "media/testing/still_test_images.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_temp_folder.h"

namespace {

std::vector<std::string> gMessages;
int32_t Collect(const char* text, int32_t kind) {
  gMessages.push_back(std::to_string(kind) + " " + (text ? text : "(null)"));
  return 0;
}

// Registers the job pool's hooks for the life of the object: a ring with `workers` ring workers.
struct RingOn {
  explicit RingOn(uint32_t workers) {
    WriterSetThreadPool(JobsStartAsync, JobsWait);
    InputSetThreadPool(JobsRunOnWorker, JobsStartAsync, JobsWait, JobsShouldYield, workers, 0);
  }
  ~RingOn() {
    WriterSetThreadPool(nullptr, nullptr);
    InputSetThreadPool(nullptr, nullptr, nullptr, nullptr, 1, 0);
  }
};

std::set<std::string> Files(const TestTempFolder& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path))
    names.insert(entry.path().filename().string());
  return names;
}

uint64_t SizeSum(const TestTempFolder& folder) {
  uint64_t sum = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path)) sum += entry.file_size();
  return sum;
}

WriterRecord* Open(const std::string& path, uint32_t frames, uint32_t width, uint32_t height, uint32_t flags = 0) {
  gMessages.clear();
  return WriterOpen(nullptr, path.c_str(), frames, 25, 1, width, height, width, Collect, flags);
}

TestImage Loaded(const std::string& path, int32_t width, int32_t height) {
  TestImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  if (StillLoad(path.c_str(), image.bgra.data(), width * 4, width, height, nullptr) != 0) return {};
  return image;
}

}  // namespace

// Names: digits by the frame count, the extension's case kept, no number for one frame, '%' in names.
TEST(OutputWriter, NumberedNames) {
  struct Case {
    std::string path;
    uint32_t frameCount, written, firstNumber;
    std::string first, last;
  };
  const std::vector<Case> cases = {
      {"out.png", 250, 250, 0, "out000.png", "out249.png"},
      {"out.png", 10000, 3, 0, "out00000.png", "out00002.png"},
      {"out.png", 1, 1, 0, "out.png", "out.png"},
      {"zero.tga", 0, 1, 0, "zero.tga", "zero.tga"},
      {"clip.TIF", 20, 3, 0, "clip00.TIF", "clip02.TIF"},
      {"x.Jpg", 2, 2, 0, "x0.Jpg", "x1.Jpg"},
      {"many.tga", 200000, 2, 99999, "many99999.tga", "many100000.tga"},
      {"100%d%s%n.bmp", 12, 2, 0, "100%d%s%n00.bmp", "100%d%s%n01.bmp"},
      {"%%.png", 2, 1, 0, "%%0.png", "%%0.png"},
      {".png", 2, 1, 0, "0.png", "0.png"},
  };
  const TestImage frame = TestPattern(4, 3, 1, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.frameCount));
    TestTempFolder folder;
    WriterRecord* r = Open(folder.Name(c.path), c.frameCount, 4, 3);
    ASSERT_NE(r, nullptr);
    r->frameCounter = c.firstNumber;
    for (uint32_t i = 0; i < c.written; ++i) WriterWriteFrame(r, frame.bgra.data());
    const std::string text = r->outputText;
    int32_t failed = 1;
    const uint64_t bytes = WriterClose(r, &failed);
    EXPECT_EQ(bytes, SizeSum(folder));
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(text, c.first == c.last ? c.first : c.first + " to " + c.last);
    const std::set<std::string> files = Files(folder);
    EXPECT_EQ(files.size(), c.written);
    EXPECT_TRUE(files.count(c.first) && files.count(c.last));
  }
}

// Kinds by extension: what is refused and with which message.
TEST(OutputWriter, Extensions) {
  TestTempFolder folder;
  struct Case {
    std::string name;
    uint32_t flags;
    int32_t kind;  // 0: refused
    std::string message;
  };
  const std::string unsupported = "2 Unsupported output file type or color depth.";
  const std::string unavailable = "2 This output type is not available in this build.";
  const std::vector<Case> cases = {
      {"a.jpeg", 0, 0, unsupported},  {"a.tiff", 0, 0, unsupported},  {"a.jpeg", WRITER_QUIET, 0, ""},
      {"noext", 0, 0, unsupported},   {"dir.png/a", 0, 0, unsupported}, {"a.gif", WRITER_QUIET, 0, ""},
      {"a.avi", 0, 0, unavailable},   {"a.MP4", 0, 0, unavailable},     {"a.exr", 0, 0, unavailable},
      {"a.exr", WRITER_QUIET, 0, ""}, {"a.JPG", 0, WRITER_KIND_JPG, ""}, {"a.jPg", 0, WRITER_KIND_JPG, ""},
      {"a.Png", 0, WRITER_KIND_PNG, ""}, {"a.tga", 0, WRITER_KIND_TGA, ""}, {"a.BMP", 0, WRITER_KIND_BMP, ""},
      {"a.tif", 0, WRITER_KIND_TIF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterRecord* r = Open(folder.Name(c.name), 5, 4, 4, c.flags);
    EXPECT_EQ(gMessages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    if (!c.kind) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->hasSound, 0);
    EXPECT_EQ(r->audioRateLimit, 0u);
    EXPECT_EQ(WriterSetAudioFormat(r, 48000, 16, 2), 0u);
    WriterWriteAudio(r, "abcd", 4);
    EXPECT_EQ(WriterClose(r, nullptr), 0u);
  }
  EXPECT_TRUE(Files(folder).empty());
}

// Every still is read back by a Debian tool without warnings, with alpha where the kind keeps it, and
// (JPEG apart) to the frame's exact pixels; float frames are converted to 8 bits first.
TEST(OutputWriter, ToolsReadTheStills) {
  if (!TestHaveStillTools()) GTEST_SKIP() << "netpbm, libtiff-tools, libjpeg-turbo-progs or ImageMagick missing";
  struct Case {
    const char* extension;
    bool keepsAlpha;
    std::string check;  // decodes s0<ext> to ref.pam (alpha into alpha.pgm when kept and not in the PAM)
    bool alphaFile;
  };
  const std::vector<Case> cases = {
      {".png", true, "pngtopam -alphapam s0.png > ref.pam", false},
      {".tga", true, "tgatoppm -alphaout=alpha.pgm s0.tga > ref.pam", true},
      // tiff2rgba premultiplies unassociated alpha; ImageMagick gives the samples as stored.
      {".tif", true, "tiffinfo s0.tif && tiff2rgba s0.tif rgba.tif && convert s0.tif ref.pam", false},
      {".bmp", false, "bmptopnm -quiet s0.bmp > ref.pam", false},
      {".jpg", false, "djpeg -dct int -nosmooth s0.jpg > ref.pam", false},
  };
  const int32_t width = 45, height = 29;
  const TestImage frame = TestPattern(width, height, 7, true);
  // A float frame and the 8-bit frame it converts to.
  std::vector<float> floats(size_t(width) * height * 4);
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(i % 97) / 90.0f;
  TestImage converted{width, height, std::vector<uint8_t>(frame.bgra.size())};
  FilterConvertFrame(converted.bgra.data(), width * 4, FRAME_PIXEL_BGRA8, reinterpret_cast<uint8_t*>(floats.data()),
                     width * 16, FRAME_PIXEL_BGRA_F32, width, height);
  for (const Case& c : cases)
    for (bool alpha : {false, true})
      for (bool floatInput : {false, true}) {
        SCOPED_TRACE(std::string(c.extension) + (alpha ? " alpha" : "") + (floatInput ? " float" : ""));
        TestTempFolder folder;
        WriterRecord* r = Open(folder.Name(std::string("s") + c.extension), 2, width, height,
                               (alpha ? WRITER_ALPHA : 0) | (floatInput ? WRITER_FLOAT_INPUT : 0));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->alpha, alpha && c.keepsAlpha);
        EXPECT_EQ(r->keepsAlpha, c.keepsAlpha);
        WriterWriteFrame(r, floatInput ? static_cast<const void*>(floats.data()) : frame.bgra.data());
        int32_t failed = 1;
        EXPECT_GT(WriterClose(r, &failed), 0u);
        EXPECT_EQ(failed, 0);
        ASSERT_TRUE(TestRun("cd '" + folder.path.string() + "' && " + c.check, true));
        TestImage expected = floatInput ? converted : frame;
        if (!(alpha && c.keepsAlpha))
          for (size_t i = 3; i < expected.bgra.size(); i += 4) expected.bgra[i] = 255;
        const TestImage decoded =
            TestReadPnm(folder.Name("ref.pam"), c.alphaFile && alpha ? folder.Name("alpha.pgm") : "");
        if (std::string(c.extension) == ".jpg")
          EXPECT_EQ(TestCompare(decoded, Loaded(folder.Name("s0.jpg"), width, height)), "");
        else
          EXPECT_EQ(TestCompare(expected, decoded), "");
      }
}

// JPEGLevel comes from win.ini: 50 writes the example tables unscaled, without it quality 100 writes ones.
TEST(OutputWriter, JpegLevelFromWinIni) {
  // Luminance and chrominance tables of ITU-T T.81 Annex K, in the zig-zag order of a DQT segment.
  const uint8_t luminance[8] = {16, 11, 12, 14, 12, 10, 16, 14};
  const uint8_t chrominance[8] = {17, 18, 18, 24, 21, 24, 47, 26};
  const TestImage frame = TestPattern(16, 16, 8, false);
  for (bool level50 : {true, false}) {
    TempConfigDir config;
    if (level50) config.Write("win.ini", "[ZEL Video Tools]\r\nJPEGLevel=50\r\n");
    TestTempFolder folder;
    WriterRecord* r = Open(folder.Name("q.jpg"), 1, 16, 16);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->jpegQuality, level50 ? 50 : 100);
    WriterWriteFrame(r, frame.bgra.data());
    WriterClose(r, nullptr);
    const std::string file = folder.Read("q.jpg");
    std::vector<std::vector<uint8_t>> tables;
    for (size_t at = 2; at + 4 < file.size() && uint8_t(file[at]) == 0xFF;) {
      const uint8_t marker = uint8_t(file[at + 1]);
      const size_t length = uint8_t(file[at + 2]) * 256 + uint8_t(file[at + 3]);
      if (marker == 0xDB)
        for (size_t t = at + 4; t + 65 <= at + 2 + length; t += 65)
          tables.emplace_back(file.begin() + t + 1, file.begin() + t + 65);
      if (marker == 0xDA) break;
      at += 2 + length;
    }
    ASSERT_EQ(tables.size(), 2u);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(tables[0][i], level50 ? luminance[i] : 1) << i;
      EXPECT_EQ(tables[1][i], level50 ? chrominance[i] : 1) << i;
    }
  }
}

// A declined overwrite of the first name ends the open with kind 3 and no text; without the
// question the file is replaced.
TEST(OutputWriter, DeclinedOverwrite) {
  TestTempFolder folder;
  folder.Write("out0.png", "old");
  EXPECT_EQ(Open(folder.Name("out.png"), 2, 4, 4), nullptr);
  EXPECT_EQ(gMessages, std::vector<std::string>{"3 "});
  EXPECT_EQ(Open(folder.Name("out.png"), 2, 4, 4, WRITER_QUIET), nullptr);
  EXPECT_EQ(gMessages, std::vector<std::string>{"3 "});
  EXPECT_EQ(folder.Read("out0.png"), "old");
  WriterRecord* r = Open(folder.Name("out.png"), 2, 4, 4, WRITER_NO_OVERWRITE_QUESTION);
  ASSERT_NE(r, nullptr);
  const TestImage frame = TestPattern(4, 4, 9, false);
  WriterWriteFrame(r, frame.bgra.data());
  WriterClose(r, nullptr);
  EXPECT_NE(folder.Read("out0.png"), "old");
}

// Saves that fail (a read-only folder, a folder that does not exist, a name too long for the system)
// set the write-error flag, which WriterClose reports; they leave no file behind. With and without the ring.
TEST(OutputWriter, WriteErrors) {
  TestTempFolder folder;
  std::filesystem::create_directory(folder.Name("ro"));
  chmod(folder.Name("ro").c_str(), 0555);
  // Root writes into a read-only folder; a name below a plain file fails for everyone.
  folder.Write("plain", "x");
  const bool readOnlyHolds = access(folder.Name("ro").c_str(), W_OK) != 0;
  const std::vector<std::string> paths = {readOnlyHolds ? "ro/a.png" : "plain/a.png", "missing/a.tga",
                                          std::string(300, 'n') + ".bmp", "ro/b.jpg", "plain/c.tif"};
  const TestImage frame = TestPattern(8, 8, 10, true);
  for (bool ring : {false, true}) {
    std::optional<RingOn> on;
    if (ring) on.emplace(3);
    for (const std::string& path : paths) {
      SCOPED_TRACE(path.substr(0, 40) + (ring ? " ring" : ""));
      WriterRecord* r = Open(folder.Name(path), 4, 8, 8, WRITER_NO_OVERWRITE_QUESTION);
      ASSERT_NE(r, nullptr);
      for (int i = 0; i < 4; ++i) WriterWriteFrame(r, frame.bgra.data());
      int32_t failed = 0;
      if (readOnlyHolds || path.rfind("ro/", 0) != 0) {
        EXPECT_EQ(WriterClose(r, &failed), 0u);
        EXPECT_EQ(failed, 1);
      } else {
        WriterClose(r, &failed);
      }
    }
  }
  chmod(folder.Name("ro").c_str(), 0755);
  if (readOnlyHolds) {
    EXPECT_TRUE(std::filesystem::is_empty(folder.Name("ro")));
  }
  EXPECT_EQ(Files(folder), (std::set<std::string>{"plain", "ro"}));
}

// Paths of 4,000 bytes (nested folders) take numbered names.
TEST(OutputWriter, LongPaths) {
  TestTempFolder folder;
  std::string path = folder.path.string();
  while (path.size() < 3700) {
    path += "/" + std::string(200, 'd');
    std::filesystem::create_directory(path);
  }
  path += "/" + std::string(4000 - path.size() - 5, 'f') + ".png";
  ASSERT_EQ(path.size(), 4000u);
  const TestImage frame = TestPattern(5, 5, 11, false);
  for (bool ring : {false, true}) {
    std::optional<RingOn> on;
    if (ring) on.emplace(2);
    WriterRecord* r = Open(path, 12, 5, 5, WRITER_NO_OVERWRITE_QUESTION);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 12; ++i) WriterWriteFrame(r, frame.bgra.data());
    int32_t failed = 1;
    EXPECT_GT(WriterClose(r, &failed), 0u);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(TestCompare(frame, Loaded(path.substr(0, path.size() - 4) + "11.png", 5, 5)), "");
  }
}

// With a ring of 32 slots and 4 workers, 100 frames give 100 files, each with its own frame, and
// the result is the sum of their sizes; without a ring the same files come out.
TEST(OutputWriter, WriteBehindRing) {
  const uint32_t width = 24, height = 16, frames = 100;
  std::vector<TestImage> images;
  for (uint32_t i = 0; i < frames; ++i) images.push_back(TestPattern(width, height, 100 + i, true));
  std::vector<std::string> plain;
  for (int round = 0; round < 4; ++round) {
    const bool ring = round > 0;
    std::optional<RingOn> on;
    if (ring) on.emplace(4);
    TestTempFolder folder;
    WriterRecord* r = Open(folder.Name("out.png"), frames, width, height, WRITER_ALPHA);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->slotCount, ring ? 32u : 0u);
    for (const TestImage& image : images) WriterWriteFrame(r, image.bgra.data());
    // Before the close the text names the latest file noted; the ring notes files as their slots retire.
    const std::string text = r->outputText;
    int32_t failed = 1;
    const uint64_t bytes = WriterClose(r, &failed);
    EXPECT_EQ(bytes, SizeSum(folder));
    EXPECT_EQ(failed, 0);
    if (ring) {
      EXPECT_EQ(text.substr(0, 17), "out000.png to out");
    } else {
      EXPECT_EQ(text, "out000.png to out099.png");
    }
    ASSERT_EQ(Files(folder).size(), frames);
    for (uint32_t i = 0; i < frames; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "out%03u.png", i);
      if (!ring) plain.push_back(folder.Read(name));
      ASSERT_EQ(folder.Read(name), plain[i]) << name;
    }
    EXPECT_EQ(TestCompare(images[57], Loaded(folder.Name("out057.png"), width, height)), "");
  }
}

// Ring sizes are 64-bit: a frame whose slot would wrap 32 bits gets no ring instead of empty slots.
TEST(OutputWriter, RingSizes) {
  TestTempFolder folder;
  RingOn on(4);
  InputBudgetSetPhysicalMemory(uint64_t{8} << 30);  // a budget of 2 GB
  struct Case {
    uint32_t width, height, frames, slots;
  };
  const Case cases[] = {{32768, 32768, 100, 0}, {16384, 16384, 100, 2}, {64, 64, 10, 10}, {64, 64, 1, 0}};
  for (const Case& c : cases) {
    WriterRecord* r = Open(folder.Name("big.png"), c.frames, c.width, c.height);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->slotCount, c.slots) << c.width;
    EXPECT_EQ(r->slotBytes, c.frames >= 2 ? uint64_t{c.width} * c.height * 4 : 0u);
    EXPECT_EQ(WriterClose(r, nullptr), 0u);
  }
  // Rows too wide for a 32-bit pitch cannot be held.
  EXPECT_EQ(Open(folder.Name("wide.png"), 2, 200000000, 1), nullptr);
  EXPECT_EQ(gMessages, std::vector<std::string>{"2 Out of memory."});
  InputBudgetSetPhysicalMemory(0);
}

// A slot buffer that cannot be had drains the ring and saves the frame directly: every frame is
// written once, with its own pixels, and counted once.
TEST(OutputWriter, SlotBufferFailure) {
  static int allocations;
  allocations = 0;
  gWriterSlotAllocate = [](uint64_t bytes) { return ++allocations > 3 ? nullptr : MemAlloc(bytes); };
  const uint32_t width = 20, height = 10, frames = 40;
  std::vector<TestImage> images;
  for (uint32_t i = 0; i < frames; ++i) images.push_back(TestPattern(width, height, 300 + i, false));
  {
    RingOn on(4);
    TestTempFolder folder;
    WriterRecord* r = Open(folder.Name("f.tga"), frames, width, height);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->slotCount, 32u);
    for (const TestImage& image : images) WriterWriteFrame(r, image.bgra.data());
    EXPECT_EQ(std::string(r->outputText), "f00.tga to f39.tga");
    int32_t failed = 1;
    const uint64_t bytes = WriterClose(r, &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(bytes, SizeSum(folder));
    ASSERT_EQ(Files(folder).size(), frames);
    for (uint32_t i = 0; i < frames; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%02u.tga", i);
      ASSERT_EQ(TestCompare(images[i], Loaded(folder.Name(name), width, height)), "") << name;
    }
  }
  gWriterSlotAllocate = MemAlloc;
}
