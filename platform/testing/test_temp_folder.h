// Test support: a fresh temporary folder for the life of the object, removed afterwards, with
// helpers to make and read files in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct TestTempFolder {
  std::filesystem::path path;

  TestTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TestTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TestTempFolder(const TestTempFolder&) = delete;
  TestTempFolder& operator=(const TestTempFolder&) = delete;

  std::string Name(const std::string& name) const { return (path / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// A temporary folder that is also the current folder while it lives, so that names read as a user
// types them; the previous current folder comes back afterwards.
struct TestCurrentTempFolder : TestTempFolder {
  std::filesystem::path previous = std::filesystem::current_path();

  TestCurrentTempFolder() { std::filesystem::current_path(path); }
  ~TestCurrentTempFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
  }
};
