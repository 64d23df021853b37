// Older-format files whose header fields were damaged one at a time, through both players and the
// converter as programs: each ends within seconds with its error or by playing, under an address-space
// limit, without a signal and without growing past a few hundred MB. A conversion of a damaged file's sound,
// and an interrupt ending a conversion.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_sanitizer.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/tool_runner.h"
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
      {"16384 square, large data", &large, size(16384, 16384), Refused, Refused},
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
  // AddressSanitizer's shadow memory alone takes more address space than the limit leaves.
  const uint64_t addressLimit = kAddressSanitizer ? 0 : kAddressLimit;
  if (!addressLimit) std::printf("the programs run without an address-space limit: %s does not fit in one\n", kSanitizerName);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KorvaBytes bytes = Damaged(*c.file, c.change);
    folder.Write("in.krv", std::string(bytes.begin(), bytes.end()));
    auto run = [&](const char* binary, std::vector<std::string> arguments) {
      const pid_t pid = KivoCompStartProgram(binary, folder.path.string(), arguments, nullptr, 0, addressLimit);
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

// The file with the chunks of frames 1 and on written `times` more times after its last: a longer
// video whose repeated frames decode against whatever picture precedes them.
KorvaBytes Lengthened(const KorvaTestFile& file, uint32_t times) {
  std::vector<const KorvaBytes*> chunks;
  for (const KorvaBytes& c : file.chunks) chunks.push_back(&c);
  for (uint32_t t = 0; t < times; ++t)
    for (size_t i = 1; i < file.chunks.size(); ++i) chunks.push_back(&file.chunks[i]);
  KorvaFileHeader header = file.header;
  header.frameCount = uint32_t(chunks.size());
  const uint64_t oldTables = sizeof header + 5 * uint64_t(file.chunks.size());
  const KorvaBytes trees(file.bytes.begin() + int64_t(oldTables), file.bytes.begin() + int64_t(file.firstFrameOffset));
  const uint64_t tables = sizeof header + 5 * uint64_t(chunks.size());
  header.treeDataSize = uint32_t((tables + trees.size() + 511) / 512 * 512 - tables);
  KorvaBytes out = KorvaTestHeaderBytes(header);
  for (const KorvaBytes* c : chunks)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(c->size() >> (8 * i)));
  for (size_t i = 0; i < chunks.size(); ++i)
    out.push_back(file.bytes[oldTables - file.chunks.size() + (i == 0 ? 0 : 1 + (i - 1) % (file.chunks.size() - 1))]);
  out.insert(out.end(), trees.begin(), trees.end());
  out.resize(tables + header.treeDataSize, 0);
  for (const KorvaBytes* c : chunks) out.insert(out.end(), c->begin(), c->end());
  return out;
}

// A large valid file, 1920 x 1080 and 330 frames of a moving pattern, converted to MP4: SIGTERM or
// Ctrl-C in the middle cancels as the Cancel button does, soon, and nothing stays under the output's name.
TEST(KorvaConvCancel, AnInterruptEndsTheConversionWithoutOutput) {
  TestTempFolder folder;
  constexpr uint32_t kWidth = 1920, kHeight = 1080, kFrames = 48;
  std::vector<KorvaTestPicture> pictures(kFrames);
  for (uint32_t f = 0; f < kFrames; ++f) {
    KorvaTestPicture& p = pictures[f];
    p.pixels.resize(size_t(kWidth) * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) p.pixels[size_t(y) * kWidth + x] = uint8_t((x / 8 + y / 8 + 3 * f) & 0xFF);
    for (size_t i = 0; i < p.palette6.size(); ++i) p.palette6[i] = uint8_t(i / 3 % 64);
  }
  KorvaTestFileOptions options;
  options.width = kWidth;
  options.height = kHeight;
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  const KorvaBytes bytes = Lengthened(file, 6);
  folder.Write("big.krv", std::string(bytes.begin(), bytes.end()));

  // The second run finds an older output, which stays as it was.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    if (signal == SIGINT) folder.Write("out.mp4", "older output");
    const pid_t pid = KivoCompStartProgram(ZEL_VIDEO64_BINARY, folder.path.string(),
                                           {"kivoconv", "big.krv", "out.mp4", "/O", "/#"}, nullptr);
    ASSERT_GT(pid, 0);
    // Under way once the status line counts frames.
    bool started = false;
    for (int i = 0; i < 12000 && !started; ++i) {
      started = folder.Read("printed.txt").find("Processing ") != std::string::npos;
      if (waitpid(pid, nullptr, WNOHANG) != 0) break;
      usleep(5000);
    }
    ASSERT_TRUE(started) << folder.Read("printed.txt");
    kill(pid, signal);
    const KivoCompProgramRun run = KivoCompWaitProgram(pid, folder.path.string(), kKillAfterSeconds);
    EXPECT_EQ(run.signal, 0) << run.printed;
    EXPECT_EQ(run.status, TOOL_EXIT_USER_CANCELLED & 0xFF) << run.printed;
    if (signal == SIGINT)
      EXPECT_EQ(folder.Read("out.mp4"), "older output");
    else
      EXPECT_FALSE(std::filesystem::exists(folder.path / "out.mp4"));
  }
}

// A 2.4-second file whose frame 4 holds a sound part longer than the frame, converted to its sound
// alone (the first frame leads with a second of sound, so most of it lies past the damage): the
// converter ends with the read error and the input-file status, not "Done!", and an older output of
// that name stays as it was.
TEST(KorvaConvSound, AFrameThatCannotBeReadEndsWithTheReadError) {
  TestTempFolder folder;
  const KorvaTestFile file = NoiseFile(64, 48, 60, {KorvaTestToneTrack(440, 0.5, 22050, 60, KorvaTestSoundCoding::Own)});
  uint64_t at = file.firstFrameOffset;
  for (uint32_t e = 0; e < 3; ++e) at += file.chunks[e].size();
  KorvaBytes bytes = file.bytes;
  uint32_t length = 0;
  std::memcpy(&length, &bytes[at], 4);
  ASSERT_EQ(length, file.videoOffsets[3]) << "frame 4 starts with its sound part";
  length = 0x7FFFFFF0;
  std::memcpy(&bytes[at], &length, 4);
  folder.Write("damaged.krv", std::string(bytes.begin(), bytes.end()));
  folder.Write("out.wav", "older output");
  const KivoCompProgramRun run =
      KivoCompRunProgram(ZEL_VIDEO64_BINARY, folder.path.string(), {"kivoconv", "damaged.krv", "out.wav", "/O", "/#"}, nullptr);
  EXPECT_EQ(run.signal, 0) << run.printed;
  EXPECT_EQ(run.status, TOOL_EXIT_INPUT_FILE_ERROR & 0xFF) << run.printed;
  EXPECT_NE(run.printed.find("Frame 4 of this Korvane file could not be read"), std::string::npos) << run.printed;
  EXPECT_EQ(run.printed.find("Done!"), std::string::npos) << run.printed;
  EXPECT_EQ(folder.Read("out.wav"), "older output");
}

// Where the program `pid` reads `name`: the file position of its descriptor, 0 while it has none.
uint64_t ReadPosition(pid_t pid, const char* name) {
  const std::string process = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(process + "/fd", error)) {
    if (std::filesystem::read_symlink(fd.path(), error).filename() != name) continue;
    std::ifstream info(process + "/fdinfo/" + fd.path().filename().string());
    std::string key;
    uint64_t position = 0;
    while (info >> key && key != "pos:") {
    }
    info >> position;
    return position;
  }
  return 0;
}

// Both players in the middle of a frame that lasts an hour: SIGTERM or Ctrl-C ends them as the close
// box does. The file streams; once the player reads ahead past the first frame it waits in its frame
// loop, with its window made.
TEST(KorvaPlayInterrupt, AnInterruptEndsAFrameThatLastsAnHour) {
  TestTempFolder folder;
  const KorvaTestFile file = NoiseFile(256, 256, 3);
  const KorvaBytes bytes = Damaged(file, [](KorvaFileHeader& x) { x.frameRate = -int32_t(KorvaMaxFrameTime); });
  folder.Write("slow.krv", std::string(bytes.begin(), bytes.end()));
  const uint64_t afterOpen = (file.firstFrameOffset + file.chunks[0].size() + 4095) / 4096 * 4096;
  ASSERT_GT(bytes.size(), afterOpen + 8192);
  const Program players[] = {{ZEL_VIDEO64_BINARY, {"korvaplay", "slow.krv"}}, {KORVAPLW_BINARY, {"slow.krv"}}};
  for (const Program& p : players) {
    for (int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(p.binary) + " " + std::to_string(signal));
      const pid_t pid = KivoCompStartProgram(p.binary, folder.path.string(), p.arguments, nullptr);
      ASSERT_GT(pid, 0);
      bool waiting = false;
      for (int i = 0; i < 12000 && !waiting && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
        waiting = ReadPosition(pid, "slow.krv") > afterOpen;
        if (!waiting) usleep(5000);
      }
      ASSERT_TRUE(waiting);
      kill(pid, signal);
      const KivoCompProgramRun run = KivoCompWaitProgram(pid, folder.path.string(), kKillAfterSeconds);
      EXPECT_EQ(run.signal, 0) << run.printed;
      EXPECT_EQ(run.status, 0) << run.printed;
    }
  }
}

}  // namespace
