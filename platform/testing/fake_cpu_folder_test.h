// For tests: a folder laid out as /sys/devices/system/cpu, removed when the object goes.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/test_temp_folder.h"

class FakeCpuFolder {
 public:
  void Write(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories((folder_.path / relative).parent_path());
    std::ofstream(folder_.path / relative) << text << "\n";
  }
  // One processor with the CPU lists of its core and its package, under the current file names.
  void Cpu(int n, const std::string& core, const std::string& package) const {
    Write("cpu" + std::to_string(n) + "/topology/core_cpus_list", core);
    Write("cpu" + std::to_string(n) + "/topology/package_cpus_list", package);
  }
  // `cores` cores of `threads` hardware threads each, numbered core by core, in one package.
  void Machine(int cores, int threads) const {
    int count = cores * threads;
    Write("online", "0-" + std::to_string(count - 1));
    for (int c = 0; c < cores; ++c) {
      std::string core = std::to_string(c * threads) + "-" + std::to_string(c * threads + threads - 1);
      for (int t = 0; t < threads; ++t) Cpu(c * threads + t, core, "0-" + std::to_string(count - 1));
    }
  }
  std::string Path() const { return folder_.path.string(); }

 private:
  TestTempFolder folder_;
};
