#include "shell/sys_info.h"

#include <cpuid.h>
#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "host/audio/audio_devices.h"
#include "shell/text_box.h"

namespace {

std::string BrandString();

const char CPU_FOLDER[] = "/sys/devices/system/cpu";

// The first line of a small text file, without its line feed; empty when it cannot be read.
std::string ReadLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string Squeezed(std::string text) {
  SysInfoSqueezeSpaces(text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

void CopyOut(const std::string& text, char* out, size_t size) {
  if (!size) return;
  size_t length = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), length);
  out[length] = 0;
}

// The online processors from a kernel list such as "0-3,8".
std::vector<int32_t> OnlineCpus() {
  std::vector<int32_t> cpus;
  std::stringstream list(ReadLine(std::string(CPU_FOLDER) + "/online"));
  std::string range;
  while (std::getline(list, range, ',')) {
    int32_t first = 0, last = 0;
    int fields = std::sscanf(range.c_str(), "%d-%d", &first, &last);
    if (fields < 1 || first < 0) continue;
    if (fields < 2) last = first;
    for (int32_t cpu = first; cpu <= last && cpu < (1 << 16); ++cpu) cpus.push_back(cpu);
  }
  if (cpus.empty())
    for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN); ++cpu) cpus.push_back(static_cast<int32_t>(cpu));
  return cpus;
}

std::string CpuPath(int32_t cpu) { return std::string(CPU_FOLDER) + "/cpu" + std::to_string(cpu); }

// The kernel's name of the processor ("model name" in /proc/cpuinfo), else the CPUID brand string.
std::string ProcessorName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line))
    if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
      std::string name = line.substr(line.find(':') + 1);
      name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
      if (!name.empty()) return name;
    }
  return BrandString();
}

std::string BrandString() {
  uint32_t registers[12] = {};
  uint32_t top = __get_cpuid_max(0x80000000, nullptr);
  if (top < 0x80000004) return {};
  for (uint32_t leaf = 0; leaf < 3; ++leaf)
    __cpuid(0x80000002 + leaf, registers[leaf * 4], registers[leaf * 4 + 1], registers[leaf * 4 + 2],
            registers[leaf * 4 + 3]);
  std::string brand(reinterpret_cast<const char*>(registers), sizeof registers);
  brand.resize(std::strlen(brand.c_str()));
  // Leading blanks of the brand string are padding.
  brand.erase(0, brand.find_first_not_of(' ') == std::string::npos ? brand.size() : brand.find_first_not_of(' '));
  return brand;
}

// As the system's processor identifier: "Intel64 Family 6 Model 85 Stepping 7".
std::string CpuIdentifier() {
  uint32_t eax, ebx, ecx, edx;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return {};
  char vendor[13] = {};
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return {};
  uint32_t family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF, stepping = eax & 0xF;
  if (family == 15) family += (eax >> 20) & 0xFF;
  if (family == 6 || family >= 15) model += ((eax >> 16) & 0xF) << 4;
  char text[96];
  std::snprintf(text, sizeof text, "%s Family %u Model %u Stepping %u",
                std::strcmp(vendor, "GenuineIntel") == 0 ? "Intel64" : "AMD64", family, model, stepping);
  return text;
}

std::string Mainboard() {
  const char dmi[] = "/sys/class/dmi/id/";
  std::string board = ReadLine(std::string(dmi) + "board_vendor") + " " + ReadLine(std::string(dmi) + "board_name");
  if (board.find_first_not_of(' ') == std::string::npos)
    board = ReadLine(std::string(dmi) + "sys_vendor") + " " + ReadLine(std::string(dmi) + "product_name");
  if (board.find_first_not_of(' ') != std::string::npos) return Squeezed(board);
  // No firmware tables: a virtual machine names its hypervisor in CPUID.
  uint32_t eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  if (ecx & (1u << 31)) {
    __cpuid(0x40000000, eax, ebx, ecx, edx);
    char signature[13] = {};
    std::memcpy(signature, &ebx, 4);
    std::memcpy(signature + 4, &ecx, 4);
    std::memcpy(signature + 8, &edx, 4);
    return Squeezed(std::string("virtual machine (") + signature + ")");
  }
  return "Unknown";
}

// Kilobytes of a /proc/meminfo field, 0 when it is missing.
uint64_t MemInfoKb(const char* field) {
  std::ifstream file("/proc/meminfo");
  std::string name;
  uint64_t value;
  std::string unit;
  while (file >> name >> value) {
    std::getline(file, unit);
    if (name == std::string(field) + ":") return value;
  }
  return 0;
}

int32_t Mib(uint64_t bytes) { return static_cast<int32_t>(std::min<uint64_t>(bytes >> 20, INT32_MAX)); }

}  // namespace

void SysInfoSqueezeSpaces(char* text) {
  char* write = text;
  for (const char* read = text; *read; ++read) {
    if (*read == ' ' && (read[1] == ' ' || read[1] == 0)) continue;
    *write++ = *read;
  }
  *write = 0;
}

const char* SysInfoFormatNumber(int32_t value) {
  static char buffers[16][32];
  static int next = 0;
  char* out = buffers[next];
  next = (next + 1) % 16;
  if (value == 0) return std::strcpy(out, "0");
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  char digits[32];
  int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(magnitude));
  char* at = out;
  if (value < 0) *at++ = '-';
  for (int i = 0; i < length; ++i) {
    if (i > 0 && (length - i) % 3 == 0) *at++ = ',';
    *at++ = digits[i];
  }
  *at = 0;
  return out;
}

int32_t SysInfoOsName(char* out, size_t size) {
  struct utsname kernel;
  if (uname(&kernel) != 0) return -1;
  std::string name;
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line))
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      name = line.substr(12);
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    }
  if (!name.empty()) name += ", ";
  name += std::string(kernel.sysname) + " " + kernel.release + " " + kernel.machine;
  CopyOut(name, out, size);
  return 0;
}

void SysInfoOsVersion(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision) {
  *major = *minor = *build = *revision = 0;
  struct utsname kernel;
  if (uname(&kernel) == 0) std::sscanf(kernel.release, "%d.%d.%d-%d", major, minor, build, revision);
}

bool SysInfoCpuName(char* out, size_t size) {
  static int next = 0;
  while (next < 2) {
    std::string text = next++ == 0 ? ProcessorName() : CpuIdentifier();
    text = Squeezed(text);
    if (text.empty()) continue;
    CopyOut(text, out, size);
    return true;
  }
  return false;
}

void SysInfoCpuLayout(char* out, size_t size) {
  static std::string layout = [] {
    std::vector<int32_t> cpus = OnlineCpus();
    std::set<std::string> cores, sockets;
    for (int32_t cpu : cpus) {
      std::string topology = CpuPath(cpu) + "/topology/";
      std::string core = ReadLine(topology + "core_cpus_list");
      if (core.empty()) core = ReadLine(topology + "thread_siblings_list");
      std::string package = ReadLine(topology + "physical_package_id");
      // A processor without topology files is a core of its own.
      cores.insert(core.empty() ? "cpu" + std::to_string(cpu) : package + "/" + core);
      sockets.insert(package);
    }
    int32_t logical = static_cast<int32_t>(std::max<size_t>(cpus.size(), 1));
    int32_t coreCount = static_cast<int32_t>(std::max<size_t>(cores.size(), 1));
    char text[128];
    if (sockets.size() >= 2)
      std::snprintf(text, sizeof text, "%d CPUs over %d sockets with %d cores and %d hyperthreads", logical,
                    static_cast<int32_t>(sockets.size()), coreCount, logical - coreCount);
    else
      std::snprintf(text, sizeof text, "%d CPUs with %d cores and %d hyperthreads", logical, coreCount,
                    logical - coreCount);
    return std::string(text);
  }();
  CopyOut(layout, out, size);
}

void SysInfoCaches(char* out, size_t size) {
  // Kinds of cache by (level, type, size) in the order found, each with its distinct instances
  // (a cache shared by several processors is listed under each of them).
  struct Kind {
    int32_t level;
    std::string type;
    uint64_t bytes;
    std::set<std::string> instances;
  };
  std::vector<Kind> kinds;
  for (int32_t cpu : OnlineCpus()) {
    for (int index = 0;; ++index) {
      std::string folder = CpuPath(cpu) + "/cache/index" + std::to_string(index) + "/";
      std::string level = ReadLine(folder + "level");
      if (level.empty()) break;
      std::string sizeText = ReadLine(folder + "size");
      uint64_t bytes = std::strtoull(sizeText.c_str(), nullptr, 10);
      if (sizeText.find('K') != std::string::npos) bytes <<= 10;
      if (sizeText.find('M') != std::string::npos) bytes <<= 20;
      Kind kind = {std::atoi(level.c_str()), ReadLine(folder + "type"), bytes, {}};
      auto found = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) {
        return k.level == kind.level && k.type == kind.type && k.bytes == kind.bytes;
      });
      if (found == kinds.end()) {
        if (kinds.size() == 16) continue;
        kinds.push_back(kind);
        found = kinds.end() - 1;
      }
      found->instances.insert(ReadLine(folder + "shared_cpu_list"));
    }
  }
  if (kinds.empty()) {
    // Without cache folders (some virtual machines), the processor's own cache description: CPUID
    // leaf 4, or 0x8000001D on AMD; a cache shared by n processors occurs logical / n times.
    uint32_t eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    uint32_t leaf = ebx == 0x68747541 ? 0x8000001D : 4;  // "Auth"enticAMD
    if ((leaf == 4 ? eax : __get_cpuid_max(0x80000000, nullptr)) >= leaf) {
      int32_t logical = static_cast<int32_t>(OnlineCpus().size());
      static const char* const types[] = {"", "Data", "Instruction", "Unified"};
      for (uint32_t sub = 0; sub < 16; ++sub) {
        __cpuid_count(leaf, sub, eax, ebx, ecx, edx);
        uint32_t type = eax & 0x1F;
        if (type == 0 || type > 3) break;
        uint64_t bytes = uint64_t((ebx >> 22) + 1) * (((ebx >> 12) & 0x3FF) + 1) * ((ebx & 0xFFF) + 1) * (uint64_t(ecx) + 1);
        int32_t sharing = static_cast<int32_t>(((eax >> 14) & 0xFFF) + 1);
        Kind kind = {static_cast<int32_t>((eax >> 5) & 7), types[type], bytes, {}};
        for (int32_t i = 0; i < std::max(1, (logical + sharing - 1) / sharing); ++i) kind.instances.insert(std::to_string(i));
        kinds.push_back(kind);
      }
    }
  }
  std::string text;
  for (int32_t level = 1; level <= 4; ++level) {
    bool first = true;
    for (const Kind& kind : kinds) {
      if (kind.level != level || text.size() + 64 >= size) continue;
      if (first)
        text += (text.empty() ? "L" : "; L") + std::to_string(level) + ": ";
      else
        text += ", ";
      first = false;
      if (kind.bytes < (1u << 20))
        text += std::string(SysInfoFormatNumber(static_cast<int32_t>(kind.bytes >> 10))) + " KB";
      else
        text += std::string(SysInfoFormatNumber(Mib(kind.bytes))) + " MB";
      if (kind.type == "Data") text += " data";
      if (kind.type == "Instruction") text += " instruction";
      if (kind.type == "Trace") text += " trace";
      if (kind.instances.size() > 1) text += " x" + std::to_string(kind.instances.size());
    }
  }
  CopyOut(text, out, size);
}

void SysInfoCpuExtrasFrom(const CpuIdRegisters& r, char* out, size_t size) {
  auto Bit = [](uint32_t word, int bit) { return ((word >> bit) & 1) != 0; };
  bool ymm = (r.xcr0 & 6) == 6;
  bool zmm = (r.xcr0 & 0xE6) == 0xE6;
  const struct {
    const char* name;
    bool present;
  } extras[] = {
      {"MMX", Bit(r.leaf1_edx, 23)},
      {"SSE", Bit(r.leaf1_edx, 25)},
      {"SSE2", Bit(r.leaf1_edx, 26)},
      {"SSE3", Bit(r.leaf1_ecx, 0)},
      {"SSSE3", Bit(r.leaf1_ecx, 9)},
      {"SSE4.1", Bit(r.leaf1_ecx, 19)},
      {"SSE4.2", Bit(r.leaf1_ecx, 20)},
      {"AVX", ymm && Bit(r.leaf1_ecx, 28)},
      {"AVX2", ymm && Bit(r.leaf7_ebx, 5)},
      {"AVX-512", zmm && Bit(r.leaf7_ebx, 16)},
      {"FMA", ymm && Bit(r.leaf1_ecx, 12)},
      {"F16C", ymm && Bit(r.leaf1_ecx, 29)},
  };
  std::string text;
  for (const auto& extra : extras)
    if (extra.present) text += (text.empty() ? "" : ", ") + std::string(extra.name);
  CopyOut(text.empty() ? "none" : text, out, size);
}

void SysInfoCpuExtras(char* out, size_t size) { SysInfoCpuExtrasFrom(CpuReadIdRegisters(), out, size); }

bool SysInfoDisplayDevice(char* out, size_t size) {
  // The PCI devices of the display class (0x03....), with their driver and, where the driver tells,
  // their video memory.
  static std::vector<std::string> lines = [] {
    std::vector<std::string> found;
    const char bus[] = "/sys/bus/pci/devices/";
    DIR* folder = opendir(bus);
    if (!folder) return found;
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string device = bus + name + "/";
      if (ReadLine(device + "class").rfind("0x03", 0) != 0) continue;
      std::string line = "Display device:\tPCI " + ReadLine(device + "vendor").substr(2) + ":" +
                         ReadLine(device + "device").substr(2);
      char driver[256];
      ssize_t length = readlink((device + "driver").c_str(), driver, sizeof driver - 1);
      if (length > 0) {
        driver[length] = 0;
        line += std::string(" (") + (std::strrchr(driver, '/') ? std::strrchr(driver, '/') + 1 : driver) + ")";
      }
      std::string vram = ReadLine(device + "mem_info_vram_total");
      if (!vram.empty()) line += std::string(", ") + SysInfoFormatNumber(Mib(std::strtoull(vram.c_str(), nullptr, 10))) + " MB";
      found.push_back(Squeezed(line));
    }
    return found;
  }();
  static size_t next = 0;
  if (next >= lines.size()) return false;
  CopyOut(lines[next++], out, size);
  return true;
}

std::string SysInfoReport() {
  char text[256];
  std::string report = "System Information\t\n";
  if (SysInfoOsName(text, sizeof text) != 0) std::strcpy(text, "Unknown");
  std::replace(text, text + std::strlen(text), '\n', ' ');
  report += std::string("    Operating system:\t") + text + "\n";
  if (SysInfoCpuName(text, sizeof text)) report += std::string("    CPU:\t") + text + "\n";
  if (SysInfoCpuName(text, sizeof text)) report += std::string("    CPU family:\t") + text + "\n";
  SysInfoCpuLayout(text, sizeof text);
  report += std::string("    CPU layout:\t") + text + "\n";
  SysInfoCaches(text, sizeof text);
  if (text[0]) report += std::string("    Caches:\t") + text + "\n";
  SysInfoCpuExtras(text, sizeof text);
  report += std::string("    Extras:\t") + text + "\n";
  report += "    Mainboard:\t" + Mainboard() + "\n";
  // Physical memory, and what can be committed without overcommit: memory and swap together.
  uint64_t memory = MemInfoKb("MemTotal") << 10, swap = MemInfoKb("SwapTotal") << 10;
  report += std::string("    Memory:\t") + SysInfoFormatNumber(Mib(memory)) + " MB physical, " +
            SysInfoFormatNumber(Mib(memory + swap)) + " MB total\n";
  struct statvfs disk;
  if (statvfs(ProgramFolder[0] ? ProgramFolder : ".", &disk) == 0)
    report += std::string("    Current disk:\t") + SysInfoFormatNumber(Mib(uint64_t(disk.f_blocks) * disk.f_frsize)) +
              " MB, " + SysInfoFormatNumber(Mib(uint64_t(disk.f_bavail) * disk.f_frsize)) + " MB available\n";
  while (SysInfoDisplayDevice(text, sizeof text)) report += std::string("    ") + text + "\n";
  int32_t number = 1;
  for (const UiDisplay& display : UiDisplays()) {
    std::snprintf(text, sizeof text, "    Display %d:\t%i x %i, %i-bit color\n", number++, display.w, display.h,
                  display.bitsPerPixel);
    report += text;
  }
  std::string previous;
  for (const AudioOutputDevice& device : AudioOutputDevices()) {
    std::string line = "    " + Squeezed("Audio device:\t" + device.name + " (" + device.driver + ")");
    if (line == previous) break;
    report += line + "\n";
    previous = line;
  }
  return report;
}

void SysInfoBuildReport(UiWindow owner) { TextBoxShow(owner, "ZEL System Info...", SysInfoReport().c_str()); }

int32_t SysInfoCommand(InstanceHandle, InstanceHandle, char* commandText, int32_t) {
  UiWindow owner = UI_NO_WINDOW;
  if (const char* at = std::strstr(commandText, "/#"))
    for (at += 2; std::isdigit(static_cast<unsigned char>(*at)); ++at) owner = owner * 10 + (*at - '0');
  SysInfoBuildReport(owner);
  return 1;
}
