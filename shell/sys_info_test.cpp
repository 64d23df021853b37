#include "shell/sys_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

TEST(SysInfo, FormatNumberGroupsThousands) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"},          {7, "7"},           {-5, "-5"},          {999, "999"},
      {1000, "1,000"},   {16384, "16,384"},  {1000500, "1,000,500"}, {-1002003, "-1,002,003"},
      {INT32_MIN, "-2,147,483,648"},
  };
  for (const auto& [value, text] : cases) EXPECT_STREQ(SysInfoFormatNumber(value), text) << value;
  // Sixteen buffers rotate: a text stays valid for the next fifteen calls.
  const char* first = SysInfoFormatNumber(1234);
  for (int i = 0; i < 15; ++i) SysInfoFormatNumber(i);
  EXPECT_STREQ(first, "1,234");
}

TEST(SysInfo, SqueezeSpacesDropsRepeatedAndTrailingBlanks) {
  const std::pair<const char*, const char*> cases[] = {
      {"Intel(R)  Core(TM)   i7 ", "Intel(R) Core(TM) i7"},
      {"   ", ""},
      {"", ""},
      {" a", " a"},
      {"a\t b", "a\t b"},
  };
  for (const auto& [input, output] : cases) {
    std::string text = input;
    SysInfoSqueezeSpaces(text.data());
    EXPECT_STREQ(text.c_str(), output) << input;
  }
}

TEST(SysInfo, ExtrasFollowCpuidAndTheSavedRegisterState) {
  struct Case {
    CpuIdRegisters registers;
    const char* extras;
  };
  const uint32_t sse = (1u << 23) | (1u << 25) | (1u << 26);
  const uint32_t avxBits = (1u << 28) | (1u << 12) | (1u << 29);
  const Case cases[] = {
      {{}, "none"},
      {{1, 0, sse, 0, 0}, "MMX, SSE, SSE2"},
      {{1, 1 | (1u << 9) | (1u << 19) | (1u << 20), sse, 0, 0}, "MMX, SSE, SSE2, SSE3, SSSE3, SSE4.1, SSE4.2"},
      // AVX, FMA and F16C need the YMM state saved by the system.
      {{7, avxBits, 0, 0, 1u << 5}, "none"},
      {{7, avxBits, 0, 6, 1u << 5}, "AVX, AVX2, FMA, F16C"},
      // AVX-512 needs the ZMM state as well.
      {{7, 0, 0, 6, 1u << 16}, "none"},
      {{7, 0, 0, 0xE6, 1u << 16}, "AVX-512"},
  };
  for (const Case& c : cases) {
    char text[256];
    SysInfoCpuExtrasFrom(c.registers, text, sizeof text);
    EXPECT_STREQ(text, c.extras);
  }
}

// Runs a command and returns what it printed; empty when it cannot run.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// "    Label:\tvalue" lines of a report by label.
std::map<std::string, std::string> Values(const std::string& report) {
  std::map<std::string, std::string> values;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string label = line.substr(0, tab);
    label.erase(0, label.find_first_not_of(' '));
    values[label] = line.substr(tab + 1);
  }
  return values;
}

int64_t Number(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ',') continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    digits += c;
  }
  return digits.empty() ? -1 : std::stoll(digits);
}

TEST(SysInfo, ProgramReportAgreesWithLscpuMeminfoAndDf) {
  std::string report = Output("ZEL_HEADLESS=1 " ZEL_VIDEO64_BINARY " zelsi");
  ASSERT_EQ(report.rfind("System Information\t\n    Operating system:\t", 0), 0u) << report;
  std::map<std::string, std::string> values = Values(report);
  for (const char* label : {"CPU layout:", "Extras:", "Mainboard:", "Memory:", "Current disk:"})
    EXPECT_FALSE(values[label].empty()) << label;

  std::string lscpu = Output("lscpu 2>/dev/null");
  if (!lscpu.empty()) {
    std::map<std::string, std::string> cpu;
    std::istringstream lines(lscpu);
    std::string line;
    while (std::getline(lines, line)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      cpu[line.substr(0, colon)] = value;
    }
    // "8 CPUs with 8 cores and 0 hyperthreads"
    int32_t logical = 0, cores = 0, threads = 0;
    ASSERT_EQ(std::sscanf(values["CPU layout:"].c_str(), "%d CPUs with %d cores and %d hyperthreads", &logical,
                          &cores, &threads),
              3)
        << values["CPU layout:"];
    EXPECT_EQ(logical, std::stoi(cpu["CPU(s)"]));
    EXPECT_EQ(cores, std::stoi(cpu["Core(s) per socket"]) * std::stoi(cpu["Socket(s)"]));
    EXPECT_EQ(threads, logical - cores);
    if (!cpu["Model name"].empty()) {
      EXPECT_EQ(values["CPU:"], cpu["Model name"]);
    }
  }

  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  int64_t kb = 0;
  while (meminfo >> name >> kb && name != "MemTotal:") meminfo.ignore(256, '\n');
  EXPECT_EQ(Number(values["Memory:"]), kb >> 10) << values["Memory:"];

  // The disk of the program folder: df counts 1 MiB blocks rounding up.
  std::string folder = ZEL_VIDEO64_BINARY;
  folder = folder.substr(0, folder.rfind('/'));
  std::string df = Output("df -m --output=size '" + folder + "' 2>/dev/null | tail -n 1");
  if (!df.empty()) {
    int64_t total = Number(values["Current disk:"]);
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(std::stoll(df)), 1.0) << values["Current disk:"];
  }
}

}  // namespace
