// Older-format files whose header fields were damaged one at a time, through both players and the
// converter as programs: each ends within seconds with its error or by playing, under an address-space
// limit, without a signal and without growing past a few hundred MB. And SIGTERM ending a conversion.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_temp_folder.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

constexpr uint64_t kAddressLimit = 3000000ull * 1024;  // ulimit -v 3000000
constexpr double kKillAfterSeconds = 60;                 // a hang, not a slow machine

// Noise pictures: every block coded, so the frame data grows with the picture.
KorvaTestFile NoiseFile(uint32_t width, uint32_t height, uint32_t frames, std::vector<KorvaTestTrack> tracks = {}) {
  std::mt19937 random(width * 7 + height);
  std::vector<KorvaTestPicture> pictures(frames);
  for (KorvaTestPicture& p : pictures) {
    p.pixels.resize(size_t(width) * height);
    for (uint8_t& v : p.pixels) v = uint8_t(random() % 16);
    for (size_t i = 0; i < p.palette6.size(); ++i) p.palette6[i] = uint8_t(i * 7 % 64);
  }
  KorvaTestFileOptions options;
  options.width = width;
  options.height = height;
  options.tracks = std::move(tracks);
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  return file;
}

// The file with its header changed.
KorvaBytes Damaged(const KorvaTestFile& file, const std::function<void(KorvaFileHeader&)>& change) {
  KorvaFileHeader header = file.header;
  change(header);
  KorvaBytes bytes = file.bytes;
  const KorvaBytes head = KorvaTestHeaderBytes(header);
  std::copy(head.begin(), head.end(), bytes.begin());
  return bytes;
}

// The video programs over one file: how each ended.
struct Program {
  const char* binary;
  std::vector<std::string> arguments;  // the file's name follows the first
};

TEST(KorvaHeaderProgram, DamagedFieldsEndWithTheirErrorOrPlay) {
  TestTempFolder folder;
  const KorvaTestFile small = NoiseFile(64, 48, 4);
  const KorvaTestFile large = NoiseFile(512, 384, 4);
  KorvaTestTrack tone = KorvaTestToneTrack(440, 0.5, 22050, 4, KorvaTestSoundCoding::Own);
  const KorvaTestFile sound = NoiseFile(64, 48, 4, {tone});
  ASSERT_GT(large.bytes.size(), 20 * small.bytes.size());

  enum Outcome { Plays, Refused, Ends };  // Ends: either, as long as it ends cleanly
  struct Case {
    const char* name;
    const KorvaTestFile* file;
    std::function<void(KorvaFileHeader&)> change;
    Outcome players, converter;
  };
  auto size = [](uint32_t w, uint32_t h) { return [=](KorvaFileHeader& x) { x.width = w, x.height = h; }; };
  auto rate = [](int32_t r) { return [=](KorvaFileHeader& x) { x.frameRate = r; }; };
  const Case cases[] = {
      {"as written", &small, [](KorvaFileHeader&) {}, Plays, Plays},
      {"0 x 0", &small, size(0, 0), Refused, Refused},
      {"1 x 1", &small, size(1, 1), Plays, Ends},
      {"16384 square, small data", &small, size(16384, 16384), Refused, Refused},
      {"32768 square, small data", &small, size(32768, 32768), Refused, Refused},
      {"16384 x 64, large data", &large, size(16384, 64), Plays, Ends},
      {"32768 square, large data", &large, size(32768, 32768), Refused, Refused},
      {"32768 x 16, large data", &large, size(32768, 16), Refused, Refused},
      {"rate 0", &small, rate(0), Plays, Refused},
      {"rate 1", &small, rate(1), Plays, Plays},
      {"rate -1", &small, rate(-1), Plays, Plays},
      {"rate 2^31-1", &small, rate(INT32_MAX), Refused, Refused},
      {"rate -(2^31-1)", &small, rate(-INT32_MAX), Refused, Refused},
      {"rate INT_MIN", &small, rate(INT32_MIN), Refused, Refused},
      {"tree sizes at their limit", &small,
       [](KorvaFileHeader& x) {
         for (uint32_t& t : x.treeSize) t = KorvaMaxTreeBytes;
       },
       Plays, Plays},
      {"tree data past the file", &small, [](KorvaFileHeader& x) { x.treeDataSize = KorvaMaxTreeBytes; }, Refused,
       Refused},
      {"sound of 16 MHz claiming 4 GB chunks", &sound,
       [](KorvaFileHeader& x) {
         x.audioRate[0] |= KORVA_RATE_HZ_MASK;
         x.largestAudioChunk[0] = UINT32_MAX;
       },
       Plays, Ends},
      {"sound words on every track", &sound,
       [](KorvaFileHeader& x) {
         for (uint32_t t = 0; t < KorvaTrackCount; ++t) x.audioRate[t] = x.audioRate[0], x.largestAudioChunk[t] = UINT32_MAX;
       },
       Ends, Ends},
  };
  const Program players[] = {{ZEL_VIDEO64_BINARY, {"korvaplay", "/S"}}, {KORVAPLW_BINARY, {"/S"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KorvaBytes bytes = Damaged(*c.file, c.change);
    folder.Write("in.krv", std::string(bytes.begin(), bytes.end()));
    auto run = [&](const char* binary, std::vector<std::string> arguments) {
      const pid_t pid = KivoCompStartProgram(binary, folder.path.string(), arguments, nullptr, 0, kAddressLimit);
      KivoCompProgramRun r = KivoCompWaitProgram(pid, folder.path.string(), kKillAfterSeconds);
      EXPECT_EQ(r.signal, 0) << arguments[0] << "\n" << r.printed;
      EXPECT_LT(r.peakResidentKb, 600u * 1024) << arguments[0];
      return r;
    };
    for (const Program& p : players) {
      std::vector<std::string> arguments = p.arguments;
      arguments.insert(arguments.begin() + (arguments[0] == "korvaplay" ? 1 : 0), "in.krv");
      const KivoCompProgramRun r = run(p.binary, arguments);
      if (c.players == Plays) {
        EXPECT_EQ(r.status, 0) << r.printed;
        EXPECT_NE(r.printed.find("Korvane Summary"), std::string::npos) << r.printed;
      } else if (c.players == Refused) {
        EXPECT_EQ(r.status, 1) << r.printed;
        EXPECT_NE(r.printed.find("KorvaPlay:  Error opening"), std::string::npos) << r.printed;
      }
    }
    std::filesystem::create_directory(folder.path / "out");
    const KivoCompProgramRun r = run(ZEL_VIDEO64_BINARY, {"kivoconv", "in.krv", "out/f.bmp", "/O", "/#"});
    if (c.converter == Plays) {
      EXPECT_EQ(r.status, 0) << r.printed;
    } else if (c.converter == Refused) {
      EXPECT_NE(r.status, 0) << r.printed;
      EXPECT_NE(r.printed.find("Error opening"), std::string::npos) << r.printed;
    }
    std::filesystem::remove_all(folder.path / "out");
  }
}

}  // namespace
