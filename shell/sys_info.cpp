/*
 * Collects facts about the machine and lays them out as lines of a label, a tab and a value, which
 * SysInfoBuildReport shows in a text box. The facts come from files under /proc, /sys and /etc,
 * with CPUID and sysconf standing in for some of them. Functions ending in From that take a root
 * put it before their paths; the callers here pass an empty root, and several wrappers copy the
 * result into a caller's buffer. SysInfoCpuName and SysInfoDisplayDevice keep a process-wide
 * position and give the next line at each call, so the order of calls in SysInfoReport decides
 * which label gets which fact.
 */
#include "shell/sys_info.h"

#include <cpuid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "host/audio/audio_devices.h"
#include "platform/topology.h"
#include "shell/sys_info_internal.h"
#include "shell/text_box.h"

namespace {

// Every file is read whole up to this much; the facts sit at the start of the longer ones.
constexpr size_t MAX_FILE_BYTES = 64 * 1024;
// Folders are looked at up to this many entries, processors up to this many caches.
constexpr size_t MAX_FOLDER_ENTRIES = 4096;
constexpr int MAX_CACHES_PER_CPU = 32;
// The largest memory size in kilobytes that the report believes: 2 PiB, the most its MB fit.
constexpr uint64_t MAX_MEMORY_KB = uint64_t(1) << 41;

// Begins with a slash, so a root is given without one at its end.
const char CPU_FOLDER[] = "/sys/devices/system/cpu";

// The bytes of a regular file (the kernel's files are such; a pipe or a device is refused, so
// that no read can block or run forever), at most MAX_FILE_BYTES of them; empty when it cannot be
// read.
std::string ReadFile(const std::string& path) {
  std::string text;
  // O_NONBLOCK matters before the type is known: opening a pipe that has no writer would otherwise
  // wait here, ahead of the fstat that refuses it.
  int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return text;
  struct stat info;
  if (fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[4096];
    ssize_t got;
    // Reads until the end instead of trusting the size in info, which for files under /proc is
    // usually 0. The last request is shortened so that the limit is met exactly, and a read error
    // keeps what has come so far.
    while (text.size() < MAX_FILE_BYTES &&
           (got = read(file, buffer, std::min(sizeof buffer, MAX_FILE_BYTES - text.size()))) > 0)
      text.append(buffer, static_cast<size_t>(got));
  }
  close(file);
  return text;
}

// The first line of a file, without its line feed.
std::string ReadLine(const std::string& path) {
  std::string text = ReadFile(path);
  // Without a line feed, find gives npos and substr returns the whole text; an unreadable file
  // gives an empty line, which callers treat as a missing fact.
  return text.substr(0, text.find('\n'));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A whole text of decimal digits (blanks round it allowed) that stays at or below limit.
bool ParseDecimal(const std::string& text, uint64_t limit, uint64_t* value) {
  size_t at = 0, end = text.size();
  while (at < end && IsBlank(text[at])) ++at;
  while (end > at && IsBlank(text[end - 1])) --end;
  if (at == end) return false;
  *value = 0;
  for (; at < end; ++at) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // Tests before multiplying, so the value can neither pass the limit nor wrap. With limit 9,
    // the text "12" fails at its second digit, since 1 is greater than (9 - 2) / 10 = 0. The limit
    // must be at least 9, or limit - digit would itself wrap. On failure *value may already hold
    // the leading digits.
    if (*value > (limit - digit) / 10) return false;
    *value = *value * 10 + digit;
  }
  return true;
}

// A whole "0x" and hexadecimal digits text (blanks round it allowed) that stays at or below limit.
bool ParseHex(const std::string& text, uint64_t limit, uint64_t* value) {
  size_t at = 0, end = text.size();
  while (at < end && IsBlank(text[at])) ++at;
  while (end > at && IsBlank(text[end - 1])) --end;
  // Needs at least one digit after the prefix, so "0x" alone is refused.
  if (end - at < 3 || text[at] != '0' || (text[at + 1] != 'x' && text[at + 1] != 'X')) return false;
  *value = 0;
  for (at += 2; at < end; ++at) {
    int digit = std::isdigit(static_cast<unsigned char>(text[at])) ? text[at] - '0'
                : std::isxdigit(static_cast<unsigned char>(text[at]))
                    ? std::tolower(static_cast<unsigned char>(text[at])) - 'a' + 10
                    : -1;
    // The same test as in ParseDecimal, with base 16; the limit must therefore be at least 15.
    if (digit < 0 || *value > (limit - static_cast<uint64_t>(digit)) / 16) return false;
    *value = *value * 16 + static_cast<uint64_t>(digit);
  }
  return true;
}

std::string Squeezed(std::string text) {
  // Works in place and can only shorten the text, so the string's own storage is enough; the
  // resize then drops the bytes behind the new terminating zero.
  SysInfoSqueezeSpaces(text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Cuts the text to size - 1 bytes and always ends it with a zero; with a size of 0 nothing is
// written.
void CopyOut(const std::string& text, char* out, size_t size) {
  if (!size) return;
  size_t length = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), length);
  out[length] = 0;
}

std::string CpuPath(const std::string& root, int32_t cpu) { return root + CPU_FOLDER + "/cpu" + std::to_string(cpu); }

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in a folder, sorted, at most MAX_FOLDER_ENTRIES of them.
std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(path.c_str())) {
    while (dirent* entry = readdir(folder)) {
      // The limit applies in the order readdir delivers, before sorting, so in a larger folder it
      // is not the last names by alphabet that are left out.
      if (names.size() == MAX_FOLDER_ENTRIES) break;
      // Leaves out "." and "..", and with them every hidden name.
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(folder);
  }
  // readdir promises no order; sorting keeps the report the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

std::string BrandString() {
  uint32_t registers[12] = {};
  uint32_t top = __get_cpuid_max(0x80000000, nullptr);
  // The name takes three leaves, 0x80000002 to 0x80000004, of 16 bytes each, which fill the 48
  // bytes of registers. A processor whose highest extended leaf is lower has no brand string.
  if (top < 0x80000004) return {};
  for (uint32_t leaf = 0; leaf < 3; ++leaf)
    __cpuid(0x80000002 + leaf, registers[leaf * 4], registers[leaf * 4 + 1], registers[leaf * 4 + 2],
            registers[leaf * 4 + 3]);
  // The length is passed explicitly because the 48 bytes need not end in a zero; SysInfoCleanText
  // turns padding zeros into blanks and drops them.
  return SysInfoCleanText(std::string(reinterpret_cast<const char*>(registers), sizeof registers));
}

// As the system's processor identifier: "Intel64 Family 6 Model 85 Stepping 7".
std::string CpuIdentifier() {
  uint32_t eax, ebx, ecx, edx;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return {};
  char vendor[13] = {};
  // Leaf 0 spreads the vendor name over EBX, EDX and ECX, in that order. The 13th byte stays zero
  // and ends the string.
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return {};
  uint32_t family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF, stepping = eax & 0xF;
  // The extended fields count only for certain base families, and the model test uses the family
  // after this addition. For eax 0x50657 the family is 6, the model 5 + (5 << 4) = 85 and the
  // stepping 7. For 0x800F11 the family is 15 + 8 = 23.
  if (family == 15) family += (eax >> 20) & 0xFF;
  if (family == 6 || family >= 15) model += ((eax >> 16) & 0xF) << 4;
  char text[96];
  std::snprintf(text, sizeof text, "%s Family %u Model %u Stepping %u",
                std::strcmp(vendor, "GenuineIntel") == 0 ? "Intel64" : "AMD64", family, model, stepping);
  return text;
}

std::string Mainboard() {
  std::string board = SysInfoFirmwareBoardFrom("");
  if (!board.empty()) return board;
  // No firmware tables: a virtual machine names its hypervisor in CPUID, padded with blanks.
  uint32_t eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  // Bit 31 of ECX in leaf 1 is set by hypervisors and is clear on bare hardware; only with it set
  // does leaf 0x40000000 hold a hypervisor's signature.
  if (ecx & (1u << 31)) {
    __cpuid(0x40000000, eax, ebx, ecx, edx);
    char signature[12];
    // The signature lies in EBX, ECX, EDX, a different order from the vendor name in
    // CpuIdentifier.
    std::memcpy(signature, &ebx, 4);
    std::memcpy(signature + 4, &ecx, 4);
    std::memcpy(signature + 8, &edx, 4);
    std::string name = SysInfoCleanText(std::string(signature, sizeof signature));
    if (!name.empty()) return "virtual machine (" + name + ")";
  }
  return "Unknown";
}

// Kilobytes of a "Name:   value kB" field of /proc/meminfo no larger than MAX_MEMORY_KB; false
// when the field is missing or its value is not such a number.
bool MemInfoKb(const std::string& meminfo, const char* field, uint64_t* kb) {
  // The colon is part of the comparison, so a field whose name merely begins with the wanted one
  // does not match.
  std::string name = std::string(field) + ":";
  for (size_t at = 0; at < meminfo.size();) {
    // The last line may lack a line feed; find then gives npos, which min brings back to the end
    // of the text.
    size_t end = std::min(meminfo.find('\n', at), meminfo.size());
    std::string line = meminfo.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, name.size(), name) != 0) continue;
    std::string value = line.substr(name.size());
    if (value.size() >= 3 && value.compare(value.size() - 3, 3, " kB") == 0) value.resize(value.size() - 3);
    // The first line with the name decides, even when its value cannot be read. A refused value
    // may leave digits in *kb, so callers must go by the result.
    return ParseDecimal(value, MAX_MEMORY_KB, kb);
  }
  return false;
}

// Rounds down to whole mebibytes and stops at INT32_MAX, since SysInfoFormatNumber takes 32 signed
// bits.
int32_t Mib(uint64_t bytes) { return static_cast<int32_t>(std::min<uint64_t>(bytes >> 20, INT32_MAX)); }

}  // namespace

// Makes text from files and CPUID fit one field of the report, where tabs and line feeds separate:
// each control byte becomes a blank, runs of blanks shrink to one and the ends are trimmed. "  a\t
// b\n" becomes "a b". Bytes from 0x80 up pass unchanged, so UTF-8 names survive.
std::string SysInfoCleanText(const std::string& text) {
  std::string clean;
  for (char c : text) {
    // The cast is needed where char is signed: without it, bytes from 0x80 up would be negative
    // and count as control bytes.
    bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (control) c = ' ';
    if (c == ' ' && (clean.empty() || clean.back() == ' ')) continue;
    clean += c;
  }
  if (!clean.empty() && clean.back() == ' ') clean.pop_back();
  return clean;
}

std::string SysInfoDistributionFrom(const std::string& root) {
  std::string release = ReadFile(root + "/etc/os-release");
  std::string name;
  // Runs through the whole file without stopping at a match, so the last PRETTY_NAME line wins.
  // Only the start of a line is compared, because at always stands on one.
  for (size_t at = 0; at < release.size();) {
    size_t end = std::min(release.find('\n', at), release.size());
    if (release.compare(at, 12, "PRETTY_NAME=") == 0 && end - at >= 12) {
      name = release.substr(at + 12, end - at - 12);
      // Removes quotes only as a matching pair; the size test keeps a lone quote from counting as
      // both ends.
      if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.substr(1, name.size() - 2);
    }
    at = end + 1;
  }
  return SysInfoCleanText(name);
}

std::string SysInfoProcessorNameFrom(const std::string& root) {
  std::string cpuinfo = ReadFile(root + "/proc/cpuinfo");
  for (size_t at = 0; at < cpuinfo.size();) {
    size_t end = std::min(cpuinfo.find('\n', at), cpuinfo.size());
    std::string line = cpuinfo.substr(at, end - at);
    at = end + 1;
    size_t colon = line.find(':');
    if (line.compare(0, 10, "model name") != 0 || colon == std::string::npos) continue;
    std::string name = SysInfoCleanText(line.substr(colon + 1));
    // Processors repeat the line, so the first name that is not blank stands for all of them.
    if (!name.empty()) return name;
  }
  return {};
}

std::vector<int32_t> SysInfoOnlineCpusFrom(const std::string& root) {
  std::vector<int32_t> cpus;
  cpu_set_t online;
  // A processor in the online list counts only if its folder exists too, since the topology and
  // cache readers look there.
  if (qxCpuListParseSet(ReadFile(root + CPU_FOLDER + "/online"), &online))
    for (int32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &online) && IsFolder(CpuPath(root, cpu))) cpus.push_back(cpu);
  // Falls back to the numbers from 0 up to the count sysconf gives. If that fails with -1 the loop
  // does not run and the result is empty, which callers must allow for.
  if (cpus.empty())
    for (long cpu = 0; cpu < std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), CPU_SETSIZE); ++cpu)
      cpus.push_back(static_cast<int32_t>(cpu));
  return cpus;
}

std::string SysInfoLayoutFrom(const std::string& root) {
  std::vector<int32_t> cpus = SysInfoOnlineCpusFrom(root);
  // Sets of strings do the counting. If processors 0 and 4 share a core in package 0, both build
  // "0:0,4," and add one entry between them.
  std::set<std::string> cores, sockets;
  for (int32_t cpu : cpus) {
    std::string topology = CpuPath(root, cpu) + "/topology/";
    std::string package = SysInfoCleanText(ReadLine(topology + "physical_package_id"));
    // An unreadable package id is an empty string, so processors without one all fall into the
    // same socket.
    sockets.insert(package);
    // A core is its package and its processors; a processor without a readable core list (one that
    // names the processor itself) is a core of its own.
    cpu_set_t siblings;
    // Fills siblings as a side effect, and the loop below uses what the last call left there. The
    // second file is tried only when the first fails, so that is always the list that was
    // accepted.
    auto readable = [&](const char* file) {
      return qxCpuListParseSet(ReadFile(topology + file), &siblings) && CPU_ISSET(cpu, &siblings);
    };
    if (!readable("core_cpus_list") && !readable("thread_siblings_list")) {
      cores.insert("cpu" + std::to_string(cpu));
      continue;
    }
    std::string core = package + ":";
    for (int32_t sibling = 0; sibling < CPU_SETSIZE; ++sibling)
      if (CPU_ISSET(sibling, &siblings)) core += std::to_string(sibling) + ",";
    cores.insert(core);
  }
  // At least 1 each, so an empty processor list still gives a sensible line. What exceeds the
  // cores is called hyperthreads: 8 processors on 4 cores give 4.
  int32_t logical = static_cast<int32_t>(std::max<size_t>(cpus.size(), 1));
  int32_t coreCount = static_cast<int32_t>(std::max<size_t>(cores.size(), 1));
  char text[128];
  if (sockets.size() >= 2)
    std::snprintf(text, sizeof text, "%d CPUs over %d sockets with %d cores and %d hyperthreads", logical,
                  static_cast<int32_t>(sockets.size()), coreCount, logical - coreCount);
  else
    std::snprintf(text, sizeof text, "%d CPUs with %d cores and %d hyperthreads", logical, coreCount,
                  logical - coreCount);
  return text;
}

void SysInfoSqueezeSpaces(char* text) {
  char* write = text;
  for (const char* read = text; *read; ++read) {
    // Drops a blank that is followed by another or by the end, which keeps the last blank of each
    // run; a run at the front therefore leaves one. Tabs are untouched, so the tab after a label
    // in the report survives.
    if (*read == ' ' && (read[1] == ' ' || read[1] == 0)) continue;
    *write++ = *read;
  }
  *write = 0;
}

const char* SysInfoFormatNumber(int32_t value) {
  // Sixteen buffers take turns, so several results can be used in one expression. A result is
  // overwritten by the sixteenth call after it, and callers must copy what they want to keep.
  static char buffers[16][32];
  static int next = 0;
  char* out = buffers[next];
  next = (next + 1) % 16;
  if (value == 0) return std::strcpy(out, "0");
  // Widened before the sign changes, because the magnitude of INT32_MIN does not fit in 32 signed
  // bits.
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  char digits[32];
  int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(magnitude));
  char* at = out;
  if (value < 0) *at++ = '-';
  for (int i = 0; i < length; ++i) {
    // A comma goes in wherever the number of digits still to come is a multiple of 3. For 1234567
    // that is at i = 1, with 6 left, and i = 4, with 3 left: "1,234,567".
    if (i > 0 && (length - i) % 3 == 0) *at++ = ',';
    *at++ = digits[i];
  }
  *at = 0;
  return out;
}

int32_t SysInfoOsName(char* out, size_t size) {
  struct utsname kernel;
  // On failure out is not written, so the caller has to supply its own text, as SysInfoReport
  // does.
  if (uname(&kernel) != 0) return -1;
  std::string name = SysInfoDistributionFrom("");
  if (!name.empty()) name += ", ";
  name += std::string(kernel.sysname) + " " + kernel.release + " " + kernel.machine;
  CopyOut(name, out, size);
  return 0;
}

void SysInfoOsVersion(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision) {
  *major = *minor = *build = *revision = 0;
  struct utsname kernel;
  // sscanf stops at the first part that does not fit and leaves the rest at the zeros set above.
  // "5.15.0-91-generic" gives 5, 15, 0 and 91; "6.1.0" leaves the revision 0.
  if (uname(&kernel) == 0) std::sscanf(kernel.release, "%d.%d.%d-%d", major, minor, build, revision);
}

bool SysInfoCpuName(char* out, size_t size) {
  static int next = 0;
  while (next < 2) {
    std::string text;
    // The position moves on before the text is known, so a source that gives nothing is skipped
    // for good and the same call tries the next. Without a processor name, the first call already
    // returns the identifier and the second returns false.
    if (next++ == 0) {
      // The kernel's name of the processor, else the CPUID brand string.
      text = SysInfoProcessorNameFrom("");
      if (text.empty()) text = BrandString();
    } else {
      text = CpuIdentifier();
    }
    if (text.empty()) continue;
    CopyOut(text, out, size);
    return true;
  }
  return false;
}

void SysInfoCpuLayout(char* out, size_t size) {
  // Worked out at the first call and kept for the life of the process.
  static const std::string layout = SysInfoLayoutFrom("");
  CopyOut(layout, out, size);
}

std::string SysInfoCachesFrom(const std::string& root, size_t size) {
  // Kinds of cache by (level, type, size) in the order found, each with its distinct instances
  // (a cache shared by several processors is listed under each of them).
  struct Kind {
    uint64_t level;
    std::string type;
    uint64_t bytes;
    std::set<std::string> instances;
  };
  std::vector<Kind> kinds;
  std::vector<int32_t> cpus = SysInfoOnlineCpusFrom(root);
  for (int32_t cpu : cpus) {
    // The index folders are numbered without gaps, so the first one without a level ends the list
    // for this processor.
    for (int index = 0; index < MAX_CACHES_PER_CPU; ++index) {
      std::string folder = CpuPath(root, cpu) + "/cache/index" + std::to_string(index) + "/";
      std::string levelText = ReadLine(folder + "level");
      if (levelText.empty()) break;
      // "32K", "8M": a size that is not such a number leaves the cache out.
      std::string sizeText = SysInfoCleanText(ReadLine(folder + "size"));
      int shift = 0;
      if (!sizeText.empty() && std::strchr("KMG", sizeText.back())) {
        // The unit becomes a shift: "32K" is 32 << 10 = 32768 bytes, and a number without a letter
        // is taken as bytes.
        shift = sizeText.back() == 'K' ? 10 : sizeText.back() == 'M' ? 20 : 30;
        sizeText.pop_back();
      }
      Kind kind = {0, SysInfoCleanText(ReadLine(folder + "type")), 0, {}};
      // The limit of 2^32 on the number leaves room for the largest shift: 2^32 << 30 is 2^62,
      // which still fits in 64 bits.
      if (!ParseDecimal(levelText, 9, &kind.level) || !ParseDecimal(sizeText, uint64_t(1) << 32, &kind.bytes)) continue;
      kind.bytes <<= shift;
      auto found = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) {
        return k.level == kind.level && k.type == kind.type && k.bytes == kind.bytes;
      });
      if (found == kinds.end()) {
        // Sixteen kinds are enough to list; past that, a new kind is skipped while known ones go
        // on collecting instances.
        if (kinds.size() == 16) continue;
        kinds.push_back(kind);
        // Looked up again after push_back, which may move the vector's storage and make the old
        // iterator invalid.
        found = kinds.end() - 1;
      }
      // The list of sharing processors identifies an instance. A cache shared by 0 and 4 gives
      // "0,4" under both and so counts once.
      found->instances.insert(SysInfoCleanText(ReadLine(folder + "shared_cpu_list")));
    }
  }
  if (kinds.empty()) {
    // Without cache folders (some virtual machines), the processor's own cache description: CPUID
    // leaf 4, or 0x8000001D on AMD; a cache shared by n processors occurs logical / n times.
    uint32_t eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    uint32_t leaf = ebx == 0x68747541 ? 0x8000001D : 4;  // "Auth"enticAMD
    // A leaf above the highest one supported must not be asked, as its answer means nothing. Basic
    // and extended leaves have separate maximums; eax still holds the basic one from leaf 0.
    if ((leaf == 4 ? eax : __get_cpuid_max(0x80000000, nullptr)) >= leaf) {
      int32_t logical = static_cast<int32_t>(cpus.size());
      static const char* const types[] = {"", "Data", "Instruction", "Unified"};
      for (uint32_t sub = 0; sub < 16; ++sub) {
        __cpuid_count(leaf, sub, eax, ebx, ecx, edx);
        uint32_t type = eax & 0x1F;
        // Type 0 marks the end of the list; values above 3 have no name in types.
        if (type == 0 || type > 3) break;
        // Ways, partitions, line size and sets are each stored less one. 8 ways, 1 partition,
        // 64-byte lines and 64 sets make 8 * 1 * 64 * 64 = 32768 bytes.
        uint64_t bytes = uint64_t((ebx >> 22) + 1) * (((ebx >> 12) & 0x3FF) + 1) * ((ebx & 0xFFF) + 1) * (uint64_t(ecx) + 1);
        int32_t sharing = static_cast<int32_t>(((eax >> 14) & 0xFFF) + 1);
        Kind kind = {(eax >> 5) & 7, types[type], bytes, {}};
        // Rounds up, so a cache whose sharing number exceeds the processors present still occurs
        // once: 4 processors with sharing 16 give 19 / 16 = 1, and 8 with sharing 2 give 9 / 2 =
        // 4. The strings are only counted, never shown.
        for (int32_t i = 0; i < std::max(1, (logical + sharing - 1) / sharing); ++i) kind.instances.insert(std::to_string(i));
        kinds.push_back(kind);
      }
    }
  }
  std::string text;
  for (uint64_t level = 1; level <= 4; ++level) {
    bool first = true;
    for (const Kind& kind : kinds) {
      // Keeps 64 bytes free, more than one entry can take, so the list ends after a whole entry
      // instead of being cut inside one by CopyOut.
      if (kind.level != level || text.size() + 64 >= size) continue;
      if (first)
        text += (text.empty() ? "L" : "; L") + std::to_string(level) + ": ";
      else
        text += ", ";
      first = false;
      // Caches below 1 MB are shown in KB so that they do not round down to 0.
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
  return text;
}

void SysInfoCaches(char* out, size_t size) { CopyOut(SysInfoCachesFrom("", size), out, size); }

std::string SysInfoFirmwareBoardFrom(const std::string& root) {
  const std::string dmi = root + "/sys/class/dmi/id/";
  for (const auto& [vendor, name] : {std::pair{"board_vendor", "board_name"}, std::pair{"sys_vendor", "product_name"}}) {
    // One of the two files is enough: the blank that joins them is trimmed when either side is
    // missing, and with both missing the result is empty and the next pair is tried.
    std::string board = SysInfoCleanText(ReadLine(dmi + vendor) + " " + ReadLine(dmi + name));
    if (!board.empty()) return board;
  }
  return {};
}

std::string SysInfoMemoryFrom(const std::string& root) {
  std::string meminfo = ReadFile(root + "/proc/meminfo");
  uint64_t memoryKb = 0, swapKb = 0;
  if (!MemInfoKb(meminfo, "MemTotal", &memoryKb) || memoryKb == 0) {
    long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
    // The page size is turned into kilobytes before multiplying, so 4096-byte pages count 4 each;
    // the cap holds this path to the same maximum as the file.
    memoryKb = pages > 0 && pageBytes > 0 ? std::min<uint64_t>(uint64_t(pages) * (uint64_t(pageBytes) >> 10), MAX_MEMORY_KB) : 0;
  }
  // Reset to 0 because a refused value can leave its leading digits behind.
  if (!MemInfoKb(meminfo, "SwapTotal", &swapKb)) swapKb = 0;
  // Physical memory, and what can be committed without overcommit: memory and swap together.
  return std::string(SysInfoFormatNumber(Mib(memoryKb << 10))) + " MB physical, " +
         SysInfoFormatNumber(Mib((memoryKb + swapKb) << 10)) + " MB total";
}

std::vector<std::string> SysInfoDisplayDevicesFrom(const std::string& root) {
  // The PCI devices of the display class (0x03....), with their driver and, where the driver tells,
  // their video memory.
  std::vector<std::string> found;
  const std::string bus = root + "/sys/bus/pci/devices/";
  for (const std::string& name : FolderNames(bus)) {
    std::string device = bus + name + "/";
    uint64_t kind = 0, vram = 0;
    // The class is a 24-bit number whose top byte is the base class: 0x030000 >> 16 is 3.
    if (!ParseHex(ReadLine(device + "class"), 0xFFFFFF, &kind) || (kind >> 16) != 0x03) continue;
    auto id = [&](const char* file) {
      uint64_t value;
      char text[8];
      // The limit of 0xFFFF keeps the number to four hexadecimal digits, which fit the small
      // buffer with their zero.
      if (!ParseHex(ReadLine(device + file), 0xFFFF, &value)) return std::string("unknown");
      std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
      return std::string(text);
    };
    std::string line = "Display device:\tPCI " + id("vendor") + ":" + id("device");
    char driver[256];
    // readlink does not end its result with a zero, so one byte is held back for it. The last part
    // of the link's target is the driver's name; a device without a driver has no link and gets no
    // parentheses.
    ssize_t length = readlink((device + "driver").c_str(), driver, sizeof driver - 1);
    if (length > 0) {
      driver[length] = 0;
      const char* base = std::strrchr(driver, '/') ? std::strrchr(driver, '/') + 1 : driver;
      line += " (" + SysInfoCleanText(base) + ")";
    }
    // The file holds bytes, hence the limit shifted from kilobytes. Where it is missing the line
    // read is empty, ParseDecimal refuses it and the size is left out.
    if (ParseDecimal(ReadLine(device + "mem_info_vram_total"), MAX_MEMORY_KB << 10, &vram))
      line += std::string(", ") + SysInfoFormatNumber(Mib(vram)) + " MB";
    found.push_back(line);
  }
  return found;
}

void SysInfoCpuExtrasFrom(const CpuIdRegisters& r, char* out, size_t size) {
  auto Bit = [](uint32_t word, int bit) { return ((word >> bit) & 1) != 0; };
  // A processor's feature bit is not enough for the wider registers: the system must also save
  // them on a task switch, which XCR0 tells. Bits 1 and 2 cover the YMM registers; 0xE6 adds bits
  // 5 to 7 for the AVX-512 state.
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
  // The devices are read once, at the first call; next then walks through that list, and false
  // means that all of them have been given.
  static const std::vector<std::string> lines = SysInfoDisplayDevicesFrom("");
  static size_t next = 0;
  if (next >= lines.size()) return false;
  CopyOut(lines[next++], out, size);
  return true;
}

std::string SysInfoReport() {
  // One buffer serves each fact in turn, so a fact must be appended to the report before the next
  // call overwrites it. Longer texts are cut to 255 bytes.
  char text[256];
  std::string report = "System Information\t\n";
  if (SysInfoOsName(text, sizeof text) != 0) std::strcpy(text, "Unknown");
  std::replace(text, text + std::strlen(text), '\n', ' ');
  report += std::string("    Operating system:\t") + text + "\n";
  if (SysInfoCpuName(text, sizeof text)) report += std::string("    CPU:\t") + text + "\n";
  // The second call moves on from the name to the identifier, so these two lines must stay in this
  // order.
  if (SysInfoCpuName(text, sizeof text)) report += std::string("    CPU family:\t") + text + "\n";
  SysInfoCpuLayout(text, sizeof text);
  report += std::string("    CPU layout:\t") + text + "\n";
  SysInfoCaches(text, sizeof text);
  if (text[0]) report += std::string("    Caches:\t") + text + "\n";
  SysInfoCpuExtras(text, sizeof text);
  report += std::string("    Extras:\t") + text + "\n";
  report += "    Mainboard:\t" + Mainboard() + "\n";
  report += "    Memory:\t" + SysInfoMemoryFrom("") + "\n";
  struct statvfs disk;
  // An empty ProgramFolder stands for the current folder. Block counts are in units of f_frsize,
  // and f_bavail leaves out the blocks reserved for privileged users.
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
    // Compares with the line just before only; a repeat of it ends the list.
    if (line == previous) break;
    report += line + "\n";
    previous = line;
  }
  return report;
}

void SysInfoBuildReport(UiWindow owner) { TextBoxShow(owner, "ZEL System Info...", SysInfoReport().c_str()); }

int32_t SysInfoCommand(InstanceHandle, InstanceHandle, char* commandText, int32_t) {
  UiWindow owner = UI_NO_WINDOW;
  // The digits after the first "/#" in the text give the owner window's handle. Without a "/#", or
  // with no digit after it, the owner stays UI_NO_WINDOW.
  if (const char* at = std::strstr(commandText, "/#"))
    for (at += 2; std::isdigit(static_cast<unsigned char>(*at)); ++at) owner = owner * 10 + (*at - '0');
  SysInfoBuildReport(owner);
  return 1;
}
