// Opening a main-format file with a 1,000,000-entry frame index: the open reads the header, tables and
// index, widens and checks every offset and finds the peak second. Beside it, a plain read() of the
// same bytes into memory, which is the floor for the open of a file, and the open of a memory image.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kivo/runtime/kivo_header.h"
#include "kivo/runtime/kivo_open.h"

namespace {

constexpr uint32_t kFrames = 1000000;
constexpr uint32_t kFrameBytes = 8;  // an empty audio packet and one word of video

struct IndexFile {
  std::vector<uint8_t> bytes;
  uint64_t fixedPart = 0;
  std::string path;

  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  IndexFile() {
    const uint32_t tracks = 1;
    fixedPart = 44 + 4 + 12 * tracks + 4 * (uint64_t{kFrames} + 1);
    uint64_t size = fixedPart + uint64_t{kFrames} * kFrameBytes;
    bytes.reserve(size);
    bytes.insert(bytes.end(), {'V', 'K', '2', 'j'});
    for (uint32_t v : {uint32_t(size - 8), kFrames, kFrameBytes, kFrames, 1920u, 1080u, 30000u, 1001u, 0x10u, tracks})
      u32(v);
    u32(0x87EA0B00);
    for (uint32_t v : {0u, 0x10000000u | 48000, 0u}) u32(v);
    for (uint64_t n = 0; n <= kFrames; ++n) u32(uint32_t(fixedPart + n * kFrameBytes) | (n % 30 == 0 ? 1 : 0));
    bytes.resize(size, 0);
    char name[] = "/tmp/kivo_open_benchXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::perror("kivo_open_bench");
    close(fd);
    path = name;
  }
  ~IndexFile() { unlink(path.c_str()); }
};

const IndexFile& indexFile() {
  static const IndexFile file;
  return file;
}

void BM_KivoOpenFile(benchmark::State& state) {
  const IndexFile& f = indexFile();
  for (auto _ : state) {
    HKIVO h = KivoOpen(f.path.c_str(), KIVO_OPEN_NO_IO_THREAD);
    if (!h) state.SkipWithError(KivoLastError());
    benchmark::DoNotOptimize(h);
    KivoClose(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.fixedPart));
}
BENCHMARK(BM_KivoOpenFile)->Unit(benchmark::kMillisecond);

void BM_PlainReadOfTheSameBytes(benchmark::State& state) {
  const IndexFile& f = indexFile();
  std::vector<uint8_t> buffer(f.fixedPart);
  for (auto _ : state) {
    int fd = open(f.path.c_str(), O_RDONLY);
    size_t done = 0;
    while (done < buffer.size()) {
      ssize_t n = read(fd, buffer.data() + done, buffer.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.fixedPart));
}
BENCHMARK(BM_PlainReadOfTheSameBytes)->Unit(benchmark::kMillisecond);

void BM_KivoOpenMemoryImage(benchmark::State& state) {
  const IndexFile& f = indexFile();
  for (auto _ : state) {
    HKIVO h = KivoOpen(f.bytes.data(), KIVO_OPEN_MEMORY_IMAGE, f.bytes.size());
    if (!h) state.SkipWithError(KivoLastError());
    benchmark::DoNotOptimize(h);
    KivoClose(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.fixedPart));
}
BENCHMARK(BM_KivoOpenMemoryImage)->Unit(benchmark::kMillisecond);

// The part of the open that is pure computation: widening and checking the index, and the peak second.
void BM_WidenIndexAndPeak(benchmark::State& state) {
  const IndexFile& f = indexFile();
  const uint8_t* words = f.bytes.data() + 44 + 4 + 12;
  std::vector<uint64_t> index(kFrames + 1);
  for (auto _ : state) {
    uint64_t dataSize = f.bytes.size() - 8, peak;
    uint32_t start;
    KivoWidenFrameIndex(words, kFrames, kFrameBytes, &dataSize, ~uint64_t{0}, index.data());
    KivoPeakSecond(index.data(), kFrames, 30, &peak, &start);
    benchmark::DoNotOptimize(peak);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.fixedPart));
}
BENCHMARK(BM_WidenIndexAndPeak)->Unit(benchmark::kMillisecond);

}  // namespace
