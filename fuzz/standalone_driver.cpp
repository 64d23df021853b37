// Runs a libFuzzer target without libFuzzer: every file named on the command line is fed once; with
// no arguments a fixed series of pseudo-random inputs is fed, so a normal build can smoke-test it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 1;
      }
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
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
