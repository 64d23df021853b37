// Feeds the system information's readers a folder of damaged /proc, /sys and /etc files: the input,
// split at zero bytes, gives the files of sys_info_fuzz.h in order (a file without its part is
// missing), and every source reads them. None may crash, hang or read out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/sys_info_fuzz.h"
#include "shell/sys_info_internal.h"

namespace {


// A folder of its own, removed when the process ends; in memory where the system offers that, since
// every input rewrites all the files.
std::string rootFolder;

const std::string& Root() {
  static const std::string root = [] {
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/zel_sys_info_fuzzXXXXXX"
                                                                     : "/tmp/zel_sys_info_fuzzXXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    rootFolder = pattern;
    std::atexit([] { std::filesystem::remove_all(rootFolder); });
    for (const char* file : SYS_INFO_FUZZ_FILES) std::filesystem::create_directories((std::filesystem::path(rootFolder) / file).parent_path());
    return std::string(rootFolder);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string& root = Root();
  const char* at = reinterpret_cast<const char*>(data);
  const char* end = at + size;
  for (const char* file : SYS_INFO_FUZZ_FILES) {
    std::string path = root + "/" + file;
    if (at > end) {
      std::remove(path.c_str());
      continue;
    }
    const char* part = at;
    while (at < end && *at) ++at;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(part, at - part);
    ++at;  // past the zero byte (or past the end: the files after this one are missing)
  }
  SysInfoDistributionFrom(root);
  SysInfoProcessorNameFrom(root);
  SysInfoLayoutFrom(root);
  SysInfoCachesFrom(root, 256);
  SysInfoFirmwareBoardFrom(root);
  SysInfoMemoryFrom(root);
  SysInfoDisplayDevicesFrom(root);
  return 0;
}
