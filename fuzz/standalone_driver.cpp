// Runs a libFuzzer target without libFuzzer: every file named on the command line, and every file in a
// folder named there (a seed folder), is fed once; with no arguments a fixed series of pseudo-random
// inputs is fed, so a normal build can smoke-test it.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc > 1) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
      std::error_code error;
      if (!std::filesystem::is_directory(argv[i], error)) {
        files.push_back(argv[i]);
        continue;
      }
      size_t before = files.size();
      for (const auto& entry : std::filesystem::directory_iterator(argv[i], error))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
      if (files.size() == before) {
        std::fprintf(stderr, "no inputs in %s\n", argv[i]);
        return 1;
      }
      std::sort(files.begin() + std::ptrdiff_t(before), files.end());
    }
    for (const std::string& name : files) {
      std::ifstream in(name, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", name.c_str());
        return 1;
      }
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs run\n", files.size());
    return 0;
  }
  std::mt19937 random(1);
  std::vector<uint8_t> bytes;
  for (int run = 0; run < 2000; ++run) {
    bytes.resize(random() % 4096);
    // Mostly printable bytes with a few of anything, so text parsers get past their first checks.
    for (auto& b : bytes) b = (random() % 8) ? static_cast<uint8_t>(32 + random() % 95) : static_cast<uint8_t>(random());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::puts("2000 inputs run");
  return 0;
}
