// Sequential writing and reading of a 64 MB file through BufFile and through stdio (fwrite/fread,
// getc) with the same 64 KB buffer, in items of 1 byte, 4 bytes and larger blocks.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/buf_file.h"

namespace {

constexpr int32_t kBufferSize = 65536;
// Every item size in Items is a power of two of at most 1 MB, so each divides this size and the
// loops end on exactly 67,108,864 bytes.
constexpr size_t kFileSize = size_t(64) << 20;

// The file the benchmarks write and read, removed when the program ends.
struct BenchFile {
  // The process id keeps two runs at the same time from writing to one file.
  std::string path = "/tmp/zel_buf_file_bench." + std::to_string(getpid());
  ~BenchFile() { unlink(path.c_str()); }
};

// The static is built at the first call, and its destructor unlinks the file at normal exit, so
// the reference stays valid for all the benchmarks.
const std::string& BenchPath() {
  static const BenchFile file;
  return file.path;
}

// Makes the file that the read benchmarks read, once.
void EnsureFile() {
  // The flag covers this process only. The write benchmarks use the same path and may replace the
  // contents later, but with the same length, so reads still find 64 MB.
  static bool made = false;
  if (made) return;
  std::vector<uint8_t> block(1 << 20, 0x5A);
  FILE* file = fopen(BenchPath().c_str(), "wb");
  // 64 writes of the 1 MB block fill the file.
  for (size_t done = 0; done < kFileSize; done += block.size()) fwrite(block.data(), 1, block.size(), file);
  fclose(file);
  made = true;
}

// Opening and closing happen in the timed loop, so their cost counts along with the writes.
void BM_BufFileWrite(benchmark::State& state) {
  const size_t item = size_t(state.range(0));
  std::vector<uint8_t> data(item, 1);
  for (auto _ : state) {
    BufFile* file = BufFileCreate(kBufferSize, BenchPath().c_str());
    // The item size is tested once per iteration, outside the byte loops, so the test adds nothing
    // to the cost of each item.
    if (item == 1)
      for (size_t done = 0; done < kFileSize; ++done) BufFileWriteByte(file, uint32_t(done));
    else if (item == 4)
      for (size_t done = 0; done < kFileSize; done += 4) BufFileWriteU32(file, uint32_t(done));
    else
      for (size_t done = 0; done < kFileSize; done += item) BufFileWriteBytes(file, data.data(), int32_t(item));
    BufFileClose(file);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

// Mirrors BM_BufFileWrite step by step, with the same values and item sizes, so that the two rates
// can be compared.
void BM_StdioWrite(benchmark::State& state) {
  const size_t item = size_t(state.range(0));
  std::vector<uint8_t> data(item, 1);
  for (auto _ : state) {
    FILE* file = fopen(BenchPath().c_str(), "wb");
    setvbuf(file, nullptr, _IOFBF, kBufferSize);
    if (item == 1)
      for (size_t done = 0; done < kFileSize; ++done) putc(int(done & 0xFF), file);
    else if (item == 4)
      for (size_t done = 0; done < kFileSize; done += 4) {
        uint32_t value = uint32_t(done);
        fwrite(&value, 4, 1, file);
      }
    else
      for (size_t done = 0; done < kFileSize; done += item) fwrite(data.data(), 1, item, file);
    // fclose writes out what is still buffered, so it has to stay inside the timing.
    fclose(file);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

void BM_BufFileRead(benchmark::State& state) {
  // Called before the loop, so making the file is not timed.
  EnsureFile();
  const size_t item = size_t(state.range(0));
  std::vector<uint8_t> data(item);
  // The sum uses each result so that the reads cannot be optimized away. It wraps modulo 2^32, and
  // its value has no meaning.
  uint32_t sum = 0;
  for (auto _ : state) {
    BufFile* file = BufFileOpen(kBufferSize, BenchPath().c_str(), BUF_FILE_READ_ONLY);
    if (item == 1)
      for (size_t done = 0; done < kFileSize; ++done) sum += BufFileReadByte(file);
    else if (item == 4)
      for (size_t done = 0; done < kFileSize; done += 4) sum += BufFileReadU32(file);
    else
      for (size_t done = 0; done < kFileSize; done += item) sum += uint32_t(BufFileReadBytes(file, data.data(), int32_t(item)));
    BufFileClose(file);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

void BM_StdioRead(benchmark::State& state) {
  EnsureFile();
  const size_t item = size_t(state.range(0));
  std::vector<uint8_t> data(item);
  uint32_t sum = 0;
  for (auto _ : state) {
    FILE* file = fopen(BenchPath().c_str(), "rb");
    setvbuf(file, nullptr, _IOFBF, kBufferSize);
    if (item == 1)
      for (size_t done = 0; done < kFileSize; ++done) sum += uint32_t(getc(file));
    else if (item == 4)
      for (size_t done = 0; done < kFileSize; done += 4) {
        uint32_t value;
        sum += uint32_t(fread(&value, 4, 1, file)) + value;
      }
    else
      for (size_t done = 0; done < kFileSize; done += item) sum += uint32_t(fread(data.data(), 1, item, file));
    fclose(file);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

void Items(benchmark::internal::Benchmark* b) {
  // With 64 bytes an iteration makes 1,048,576 calls; with 1 MB it makes 64, each 16 times the
  // size of the buffer.
  for (int64_t item : {1, 4, 64, 4096, 1 << 20}) b->Arg(item);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BufFileWrite)->Apply(Items);
BENCHMARK(BM_StdioWrite)->Apply(Items);
BENCHMARK(BM_BufFileRead)->Apply(Items);
BENCHMARK(BM_StdioRead)->Apply(Items);

}  // namespace
