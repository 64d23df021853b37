/*
 * Checks the system report from two sides. Tests of the formatters and file readers feed fixed
 * values, or small fake folder trees with intact and damaged files, and compare exact text; the
 * last test runs the built program and compares its printed report with what lscpu, /proc/meminfo
 * and df say of the same machine. FakeRoot supplies the trees, and its path goes to the readers as
 * their root. Where a reader must fall back to the system's own count, the expected value is
 * computed on the running machine, so those cases hold no fixed number.
 */
#include "shell/sys_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/test_temp_folder.h"
#include "shell/sys_info_internal.h"

namespace {

TEST(SysInfo, FormatNumberGroupsThousands) {
  // The zero groups in 1000500 and -1002003 must keep their three digits, and the sign never
  // counts towards a group. INT32_MIN has no positive counterpart in int32_t, so its digits cannot
  // come from simply negating the value.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"},          {7, "7"},           {-5, "-5"},          {999, "999"},
      {1000, "1,000"},   {16384, "16,384"},  {1000500, "1,000,500"}, {-1002003, "-1,002,003"},
      {INT32_MIN, "-2,147,483,648"},
  };
  for (const auto& [value, text] : cases) EXPECT_STREQ(SysInfoFormatNumber(value), text) << value;
  // Sixteen buffers rotate: a text stays valid for the next fifteen calls.
  const char* first = SysInfoFormatNumber(1234);
  // These fifteen calls use up the other buffers; a sixteenth would overwrite the text that first
  // points to.
  for (int i = 0; i < 15; ++i) SysInfoFormatNumber(i);
  EXPECT_STREQ(first, "1,234");
}

TEST(SysInfo, SqueezeSpacesDropsRepeatedAndTrailingBlanks) {
  // A single leading blank stays because a letter follows it, while three blanks alone vanish: two
  // are followed by a blank and the last by the end. The tab case shows that only the space counts
  // as a blank here, otherwise the tab before the space would go.
  const std::pair<const char*, const char*> cases[] = {
      {"Intel(R)  Core(TM)   i7 ", "Intel(R) Core(TM) i7"},
      {"   ", ""},
      {"", ""},
      {" a", " a"},
      {"a\t b", "a\t b"},
  };
  for (const auto& [input, output] : cases) {
    std::string text = input;
    // The edit moves the terminating null but not the string's stored size, so the result has to
    // be compared through c_str().
    SysInfoSqueezeSpaces(text.data());
    EXPECT_STREQ(text.c_str(), output) << input;
  }
}

TEST(SysInfo, ExtrasFollowCpuidAndTheSavedRegisterState) {
  struct Case {
    CpuIdRegisters registers;
    const char* extras;
  };
  // CPUID leaf 1 reports these in EDX: bit 23 is MMX, 25 SSE and 26 SSE2. The mask below is for
  // ECX of the same leaf: 28 is AVX, 12 FMA and 29 F16C.
  const uint32_t sse = (1u << 23) | (1u << 25) | (1u << 26);
  const uint32_t avxBits = (1u << 28) | (1u << 12) | (1u << 29);
  // The fourth value is the register state the system saves: 6 sets bits 1 and 2 (XMM and YMM),
  // and 0xE6 adds bits 5 to 7 for AVX-512. With 6 alone, the AVX-512 bit therefore still gives
  // "none".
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

// A folder laid out as the file system's top, for the readers' damaged files.
struct FakeRoot {
  TestTempFolder folder;
  // Members are initialised in declaration order, so folder has to stay declared before root.
  const std::string root = folder.path.string();
  // The file name must be relative: joining a path that starts with "/" would discard the
  // temporary folder and point at the real file system.
  void Write(const std::string& file, const std::string& bytes) const {
    std::filesystem::create_directories((folder.path / file).parent_path());
    folder.Write(file, bytes);
  }
  void Folder(const std::string& name) const { std::filesystem::create_directories(folder.path / name); }
};

const char CPU[] = "sys/devices/system/cpu/";

// The memory line the kernel's page count gives, what a damaged MemTotal falls back to.
std::string MemoryFromPages(uint64_t swapKb) {
  // The page size is turned into KB before multiplying: 262,144 pages of 4,096 bytes give 262,144
  // * 4 = 1,048,576 KB, shown as 1,024 MB.
  uint64_t kb = uint64_t(sysconf(_SC_PHYS_PAGES)) * (uint64_t(sysconf(_SC_PAGESIZE)) >> 10);
  return std::string(SysInfoFormatNumber(int32_t(kb >> 10))) + " MB physical, " +
         SysInfoFormatNumber(int32_t((kb + swapKb) >> 10)) + " MB total";
}

TEST(SysInfoFiles, MemoryBelievesOnlyWholeNumbersOfAMachinesSize) {
  const struct {
    const char* meminfo;
    std::string memory;
  } cases[] = {
      {"MemTotal:       16777216 kB\nMemFree: 1 kB\nSwapTotal:       2097152 kB\n", "16,384 MB physical, 18,432 MB total"},
      {"SwapTotal: 1024 kB\nMemTotal: 1048576 kB", "1,024 MB physical, 1,025 MB total"},
      // Beyond any machine, negative, not a number, cut short, missing: the kernel's own count.
      {"MemTotal: 2251799813685248 kB\n", MemoryFromPages(0)},
      {"MemTotal: 99999999999999999999999 kB\n", MemoryFromPages(0)},
      {"MemTotal: -5 kB\nSwapTotal: 1024 kB\n", MemoryFromPages(1024)},
      {"MemTotal: 12x34 kB\n", MemoryFromPages(0)},
      {"MemTotal: 0 kB\n", MemoryFromPages(0)},
      {"MemTot", MemoryFromPages(0)},
      {"", MemoryFromPages(0)},
      // A swap size like that counts as none.
      {"MemTotal: 1048576 kB\nSwapTotal: 18446744073709551615 kB\n", "1,024 MB physical, 1,024 MB total"},
  };
  // The huge MemTotal of 2^51 kB parses as a 64-bit number but would be 2^41 MB, too much for
  // int32_t. The huge SwapTotal also fits in 64 bits, yet adding it would wrap the sum round to
  // 1,023 MB, so a successful parse alone is not enough.
  for (const auto& c : cases) {
    FakeRoot root;
    root.Write("proc/meminfo", c.meminfo);
    EXPECT_EQ(SysInfoMemoryFrom(root.root), c.memory) << c.meminfo;
  }
  // Here even the proc folder is missing, not just the file's contents.
  FakeRoot empty;
  EXPECT_EQ(SysInfoMemoryFrom(empty.root), MemoryFromPages(0));
}

TEST(SysInfoFiles, OnlineProcessorsAreThoseTheListNamesThatExist) {
  // The fallback numbers the processors from 0 up to the online count, whatever folders the fake
  // root has.
  std::vector<int32_t> system;
  for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN); ++cpu) system.push_back(int32_t(cpu));
  const struct {
    const char* online;
    int32_t folders;
    std::vector<int32_t> cpus;
  } cases[] = {
      {"0-3\n", 4, {0, 1, 2, 3}},
      {"0,2-3", 4, {0, 2, 3}},
      {"0-2147483647\n", 4, system},
      {"0-1000000", 2, {0, 1}},
      {"0-3", 0, system},
      {"garbage", 4, system},
      {"", 4, system},
      {"3-1", 4, system},
  };
  // Folders cpu0 up to folders - 1 exist, so "0-1000000" with two of them shrinks to 0 and 1. A
  // range ending at 2147483647 is instead refused as a whole, and the reversed "3-1" names
  // nothing; both give the system's list.
  for (const auto& c : cases) {
    FakeRoot root;
    root.Write(std::string(CPU) + "online", c.online);
    for (int32_t cpu = 0; cpu < c.folders; ++cpu) root.Folder(std::string(CPU) + "cpu" + std::to_string(cpu));
    EXPECT_EQ(SysInfoOnlineCpusFrom(root.root), c.cpus) << c.online;
  }
}

TEST(SysInfoFiles, LayoutCountsCoresAndSocketsAndTakesDamagedListsAsCoresOfTheirOwn) {
  FakeRoot root;
  root.Write(std::string(CPU) + "online", "0-7");
  // Processors with the same list share a core, and "4,5" must equal "4-5". That makes three
  // shared cores, plus one each for the unreadable and the empty list: 5 cores, leaving 8 - 5 = 3
  // hyperthreads.
  const char* const cores[] = {"0-1", "0-1", "2-3", "2-3", "4,5", "4-5", "\x01\x02", ""};
  const char* const packages[] = {"0", "0", "0", "0", "1", "1", "1", "1 "};
  for (int cpu = 0; cpu < 8; ++cpu) {
    std::string topology = std::string(CPU) + "cpu" + std::to_string(cpu) + "/topology/";
    root.Write(topology + "core_cpus_list", cores[cpu]);
    root.Write(topology + "physical_package_id", packages[cpu]);
  }
  EXPECT_EQ(SysInfoLayoutFrom(root.root), "8 CPUs over 2 sockets with 5 cores and 3 hyperthreads");
}

TEST(SysInfoFiles, CachesLeaveOutWhatIsNotASize) {
  FakeRoot root;
  root.Write(std::string(CPU) + "online", "0-1");
  const struct {
    const char* level;
    const char* size;
    const char* type;
  } caches[] = {
      {"1", "32K", "Data"},
      {"1\n", "32K\n", "Instruction\n"},
      {"2", "99999999999999999999K", "Unified"},
      {"x", "1M", "Unified"},
      {"2", "1M", "Unified"},
      {"3", "", "Unified"},
  };
  for (int cpu = 0; cpu < 2; ++cpu)
    for (size_t index = 0; index < std::size(caches); ++index) {
      std::string folder = std::string(CPU) + "cpu" + std::to_string(cpu) + "/cache/index" + std::to_string(index) + "/";
      root.Write(folder + "level", caches[index].level);
      root.Write(folder + "size", caches[index].size);
      root.Write(folder + "type", caches[index].type);
      // Each processor lists only itself as a user of its caches, so the two processors' caches
      // count separately and give "x2".
      root.Write(folder + "shared_cpu_list", std::to_string(cpu));
    }
  EXPECT_EQ(SysInfoCachesFrom(root.root, 256), "L1: 32 KB data x2, 32 KB instruction x2; L2: 1 MB x2");
}

TEST(SysInfoFiles, FirmwareAndKernelTextsLoseTheirPaddingAndControlCharacters) {
  const struct {
    const char* vendor;
    const char* name;
    const char* board;
  } boards[] = {
      {"bhyve  \n", " bhyve \n", "bhyve bhyve"},
      {"ASUSTeK\tCOMPUTER\x01INC.", "PRIME\r\n", "ASUSTeK COMPUTER INC. PRIME"},
      {"", "", ""},
      {"   ", "\n", ""},
  };
  for (const auto& b : boards) {
    FakeRoot root;
    root.Write("sys/class/dmi/id/board_vendor", b.vendor);
    root.Write("sys/class/dmi/id/board_name", b.name);
    EXPECT_EQ(SysInfoFirmwareBoardFrom(root.root), b.board) << b.vendor;
  }
  // Without a board, the system's vendor and product.
  FakeRoot system;
  system.Write("sys/class/dmi/id/sys_vendor", "QEMU\n");
  system.Write("sys/class/dmi/id/product_name", "Standard PC\n");
  EXPECT_EQ(SysInfoFirmwareBoardFrom(system.root), "QEMU Standard PC");

  FakeRoot root;
  // The last PRETTY_NAME wins even when it is empty. Further down, quotes go only as a pair, so a
  // lone one stays. The same root is rewritten between calls, so a reader that kept its first
  // result would fail here.
  root.Write("etc/os-release", "NAME=x\nPRETTY_NAME=\"Debian\tGNU/Linux  12\"\nPRETTY_NAME=");
  EXPECT_EQ(SysInfoDistributionFrom(root.root), "");
  root.Write("etc/os-release", "PRETTY_NAME='Debian GNU/Linux 12 (bookworm)'\n");
  EXPECT_EQ(SysInfoDistributionFrom(root.root), "Debian GNU/Linux 12 (bookworm)");
  root.Write("etc/os-release", "PRETTY_NAME=\"\n");
  EXPECT_EQ(SysInfoDistributionFrom(root.root), "\"");

  root.Write("proc/cpuinfo", "processor\t: 0\nmodel name\t:   AMD  EPYC\x7F 9\t\nmodel name : second\n");
  EXPECT_EQ(SysInfoProcessorNameFrom(root.root), "AMD EPYC 9");
  // A line longer than what is read is cut, not followed.
  root.Write("proc/cpuinfo", "model name: " + std::string(1 << 20, 'x'));
  // The reader takes at most 64 KB, and "model name: " uses 12 characters of that, leaving 65,524.
  EXPECT_EQ(SysInfoProcessorNameFrom(root.root).size(), 64u * 1024 - 12);
  root.Write("proc/cpuinfo", "model name");
  EXPECT_EQ(SysInfoProcessorNameFrom(root.root), "");
}

TEST(SysInfoFiles, DisplayDevicesShowWhatTheirFilesHoldOrUnknown) {
  FakeRoot root;
  const struct {
    const char* name;
    const char* kind;
    const char* vendor;
    const char* device;
    const char* vram;
  } devices[] = {
      {"0000:00:01.0", "0x060000", "0x8086", "0x1237", nullptr},  // a bridge: not listed
      {"0000:00:02.0", "0x030000\n", "0x1234\n", "0x1111\n", "16777216\n"},
      {"0000:00:03.0", "0x030200", "", "0", "99999999999999999999999"},
      {"0000:00:04.0", "0x038000", "0x1", "0xFFFFF", "x"},
      {"0000:00:04.1", "0x03", "0x10de", "0x1c82", nullptr},
      {"0000:00:05.0", "garbage", "0x10de", "0x1c82", nullptr},
      {"0000:00:06.0", "", "0x10de", "0x1c82", nullptr},
  };
  // The class is read as a number whose bits 16 to 23 must be 3, so 0x030200 is listed but a bare
  // 0x03 is not. An ID of zero, or one beyond four hex digits such as 0xFFFFF, shows as "unknown",
  // and an unusable memory size is left out.
  for (const auto& d : devices) {
    std::string folder = std::string("sys/bus/pci/devices/") + d.name + "/";
    root.Write(folder + "class", d.kind);
    root.Write(folder + "vendor", d.vendor);
    root.Write(folder + "device", d.device);
    if (d.vram) root.Write(folder + "mem_info_vram_total", d.vram);
  }
  // Comparing vectors also fixes the order, which follows the folder names.
  EXPECT_EQ(SysInfoDisplayDevicesFrom(root.root),
            (std::vector<std::string>{"Display device:\tPCI 1234:1111, 16 MB", "Display device:\tPCI unknown:unknown",
                                      "Display device:\tPCI 0001:unknown"}));
  FakeRoot none;
  EXPECT_TRUE(SysInfoDisplayDevicesFrom(none.root).empty());
}

TEST(SysInfoFiles, APipeOrAFolderInPlaceOfAFileIsNotRead) {
  FakeRoot root;
  root.Folder(std::string(CPU) + "cpu0");
  // Opening a pipe that has no writer normally blocks, so a reader that did not check the file
  // type would hang here rather than fail. The cpu0 folder made before provides the parent folder
  // that mkfifo needs.
  ASSERT_EQ(mkfifo((root.root + "/" + CPU + "online").c_str(), 0600), 0);
  root.Folder("proc/meminfo");
  std::vector<int32_t> system;
  for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN); ++cpu) system.push_back(int32_t(cpu));
  EXPECT_EQ(SysInfoOnlineCpusFrom(root.root), system);
  EXPECT_EQ(SysInfoMemoryFrom(root.root), MemoryFromPages(0));
}

// Runs a command and returns what it printed; empty when it cannot run.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // The exit status is dropped; a command that is not installed simply yields empty text, which
  // callers use to skip their comparison.
  pclose(pipe);
  return text;
}

// "    Label:   value" lines of a printed report by label; the values start in one column.
std::map<std::string, std::string> Values(const std::string& report) {
  std::map<std::string, std::string> values;
  std::istringstream lines(report);
  std::string line;
  size_t column = 0;
  while (std::getline(lines, line)) {
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', colon + 1);
    // Zero can mark "not set yet" because a value starts after its colon, at column 1 at the
    // earliest.
    if (column == 0) column = value;
    EXPECT_EQ(value, column) << line;
    std::string label = line.substr(0, colon + 1);
    label.erase(0, label.find_first_not_of(' '));
    // A label with nothing after it gives npos, which the minimum turns into an empty value
    // instead of an exception.
    values[label] = line.substr(std::min(value, line.size()));
  }
  return values;
}

// Reads the leading number and stops at the first character that is neither digit nor comma:
// "16,384 MB physical" gives 16384. Text that does not start with a number gives -1.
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
  ASSERT_EQ(report.rfind("System Information\n    Operating system:  ", 0), 0u) << report;
  // Display device lines are built with a tab after the label, so the printed form must have
  // replaced it with blanks.
  EXPECT_EQ(report.find('\t'), std::string::npos) << report;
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
  // The shift rounds down to whole MB, as the report does.
  EXPECT_EQ(Number(values["Memory:"]), kb >> 10) << values["Memory:"];

  // The disk of the program folder: df counts 1 MiB blocks rounding up.
  std::string folder = ZEL_VIDEO64_BINARY;
  folder = folder.substr(0, folder.rfind('/'));
  // The last line holds the bare size, below df's column heading.
  std::string df = Output("df -m --output=size '" + folder + "' 2>/dev/null | tail -n 1");
  if (!df.empty()) {
    int64_t total = Number(values["Current disk:"]);
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(std::stoll(df)), 1.0) << values["Current disk:"];
  }
}

}  // namespace
