// The converter as the program runs it: statuses as a process ends with them (code & 0xFF), a file-size
// limit standing in for a full disk, and one sound file past 4 GiB where the disk has room.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/test_temp_folder.h"
#include "tools/converter/converter.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

KivoCompProgramRun RunProgram(const TestTempFolder& folder, const std::vector<std::string>& arguments,
                              const char* answers, uint64_t fileLimit = 0) {
  std::vector<std::string> all = {"kivoconv"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return KivoCompRunProgram(ZEL_VIDEO64_BINARY, folder.path.string(), all, answers, fileLimit);
}

// 16-bit stereo samples of a slow ramp, as a WAV of `frames` sample frames.
std::string RampWav(uint32_t frames) {
  std::string samples;
  for (uint32_t i = 0; i < frames * 2; ++i) {
    const uint16_t value = uint16_t(i * 37);
    samples += char(value & 0xFF);
    samples += char(value >> 8);
  }
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  return "RIFF" + u32(uint32_t(36 + samples.size())) + "WAVEfmt " + u32(16) + std::string{1, 0, 2, 0} + u32(44100) +
         u32(44100 * 4) + std::string{4, 0, 16, 0} + "data" + u32(uint32_t(samples.size())) + samples;
}

TEST(ConvProgram, StatusesAndWhatStaysOnDisk) {
  TestTempFolder folder;
  folder.Write("in.wav", RampWav(200000));
  folder.Write("old.wav", "old");
  const struct {
    std::vector<std::string> arguments;
    const char* answers;
    uint64_t fileLimit;
    int status;
    const char* printed;
  } cases[] = {
      {{"in.wav"}, nullptr, 0, 8005 & 0xFF, "Syntax:  KivoConv"},
      {{"in.wav", "old.wav", "/Foo"}, nullptr, 0, 8005 & 0xFF, "Syntax:  KivoConv"},
      {{"missing.wav", "old.wav", "/O"}, nullptr, 0, 8002 & 0xFF, nullptr},
      {{"in.wav", "old.wav"}, nullptr, 0, 8003 & 0xFF, "exists, overwrite?"},
      {{"in.wav", "old.wav", "/O"}, nullptr, 100000, 8007 & 0xFF, "probably out of disk space"},
      {{"in.wav", "old.raw", "/O"}, nullptr, 100000, 8007 & 0xFF, "probably out of disk space"},
  };
  for (const auto& c : cases) {
    KivoCompProgramRun run = RunProgram(folder, c.arguments, c.answers, c.fileLimit);
    EXPECT_EQ(run.status, c.status) << c.arguments.back() << "\n" << run.printed;
    if (c.printed) {
      EXPECT_NE(run.printed.find(c.printed), std::string::npos) << run.printed;
    }
    EXPECT_EQ(folder.Read("old.wav"), "old");
    EXPECT_FALSE(std::filesystem::exists(folder.path / "old.raw"));
    EXPECT_FALSE(std::filesystem::exists(folder.path / ConvSoundTempName("old.wav")));
    EXPECT_FALSE(std::filesystem::exists(folder.path / ConvSoundTempName("old.raw")));
  }
}

// Stills that the size limit cuts short: the writer's failure is the disk-write status.
TEST(ConvProgram, AFullDiskUnderTheStillWriter) {
  TestTempFolder folder;
  KivoCompClip clip = KivoCompMakeSeries(folder.path.string(), 96, 64, 6);
  if (!clip.error.empty()) {
    if (clip.missingTool) GTEST_SKIP() << clip.error;
    FAIL() << clip.error;
  }
  KivoCompProgramRun run = RunProgram(folder, {"shot???.png", "out.bmp", "/#"}, nullptr, 4000);
  EXPECT_EQ(run.status, 8007 & 0xFF) << run.printed;
  EXPECT_NE(run.printed.find("Error writing to output file."), std::string::npos) << run.printed;
}

// About 4.1 GB of raw silence (a sparse file) to ".wav": the file stays RF64 with its 64-bit sizes.
TEST(ConvProgram, SoundPastFourGigabytesStaysRf64) {
  TestTempFolder folder;
  constexpr uint64_t kBytes = 0x100000000ull + 0x4000000;  // a multiple of the 4-byte frame
  struct statvfs disk = {};
  if (statvfs(folder.path.c_str(), &disk) != 0 || uint64_t(disk.f_bavail) * disk.f_frsize < kBytes + (4ull << 30))
    GTEST_SKIP() << "not enough free disk space for a 4.1 GB file";
  folder.Write("silence.pcm", "");
  std::filesystem::resize_file(folder.path / "silence.pcm", kBytes);
  KivoCompProgramRun run =
      RunProgram(folder, {"silence.pcm", "big.wav", "/InputForceType4", "/InputForceRate48000", "/#"}, nullptr);
  std::filesystem::remove(folder.path / "silence.pcm");
  ASSERT_EQ(run.status, 0) << run.printed;
  EXPECT_EQ(std::filesystem::file_size(folder.path / "big.wav"), kBytes + 80);
  std::ifstream in(folder.path / "big.wav", std::ios::binary);
  char header[80];
  in.read(header, sizeof header);
  auto u64 = [&](int at) {
    uint64_t v = 0;
    std::memcpy(&v, header + at, 8);
    return v;
  };
  EXPECT_EQ(std::string(header, 4), "RF64");
  EXPECT_EQ(std::string(header + 12, 4), "ds64");
  EXPECT_EQ(u64(20), kBytes + 72);
  EXPECT_EQ(u64(28), kBytes);
  EXPECT_EQ(u64(36), kBytes / 4);
  EXPECT_EQ(std::string(header + 72, 4), "data");
}

}  // namespace
