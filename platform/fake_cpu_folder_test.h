// For tests: a folder laid out as /sys/devices/system/cpu, removed when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class FakeCpuFolder {
 public:
  FakeCpuFolder() {
    std::string pattern = std::filesystem::temp_directory_path() / "zel-cpu-XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~FakeCpuFolder() { std::filesystem::remove_all(path_); }
  FakeCpuFolder(const FakeCpuFolder&) = delete;
  FakeCpuFolder& operator=(const FakeCpuFolder&) = delete;

  void Write(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative) << text << "\n";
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
  std::string Path() const { return path_; }

 private:
  std::filesystem::path path_;
};
