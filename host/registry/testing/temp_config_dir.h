// Test support: a fresh temporary folder set as ZEL_CONFIG_DIR for the life of the object, removed
// afterwards, with helpers to write and read files in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct TempConfigDir {
  std::filesystem::path path;

  TempConfigDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-config-XXXXXX").string();
    path = mkdtemp(pattern.data());
    setenv("ZEL_CONFIG_DIR", path.c_str(), 1);
  }
  ~TempConfigDir() {
    unsetenv("ZEL_CONFIG_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempConfigDir(const TempConfigDir&) = delete;
  TempConfigDir& operator=(const TempConfigDir&) = delete;

  void Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << bytes;
  }
  // Points ZEL_CONFIG_DIR below a plain file, where no folder can be made, even by root.
  void MakeUnwritable() const {
    Write("plain-file", "x");
    setenv("ZEL_CONFIG_DIR", (path / "plain-file" / "sub").c_str(), 1);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};
