// Reads values from arbitrary settings-store and win.ini files: the store parser must take any bytes
// a damaged or hand-edited file can hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/registry/registry.h"

namespace {

// A folder of its own for the store files, removed when the process ends.
char configFolder[] = "/tmp/zel_settings_fuzzXXXXXX";

const std::string& ConfigFolder() {
  static const std::string folder = [] {
    if (!mkdtemp(configFolder)) std::abort();
    setenv("ZEL_CONFIG_DIR", configFolder, 1);
    std::atexit([] { std::filesystem::remove_all(configFolder); });
    return std::string(configFolder);
  }();
  return folder;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string& folder = ConfigFolder();
  // The first half is the store, the rest the profile.
  const size_t half = size / 2;
  WriteFile(folder + "/registry", data, half);
  WriteFile(folder + "/win.ini", data + half, size - half);

  for (const char* path : {"Software\\ZEL Softworks\\ZEL Video Tools", "a", ""}) {
    RegistryKey* key = RegistryOpenKey(REGISTRY_USER, path, 0);
    for (const char* name : {"Path", "X", "", "a"}) {
      uint32_t type = 0, room = 0;
      if (RegistryQueryValue(key, name, &type, &room) && room <= 1 << 16) {
        std::string bytes(room, '\0');
        RegistryReadValue(key, name, &type, bytes.data(), &room);
      }
    }
    RegistryCloseKey(key);
  }
  char text[64];
  ProfileGetString("ZEL Video Tools", "Path", "", text, sizeof text);
  ProfileGetInt("ZEL Video Tools", "X", 0);
  return 0;
}
