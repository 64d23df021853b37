// Reading every frame of a 500 MB main-format file through the read-ahead ring (frames copied into the
// handle's frame read buffer, ring filled on the reading thread) against `dd bs=128k` of the same file
// to /dev/null and a plain loop of 128 KB reads. The file is written once, read once to warm the page
// cache, and removed when the program ends.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kivo/encode/kivo_file_layout.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_readahead.h"

namespace {

constexpr uint32_t kFrames = 2500;
constexpr uint32_t kFrameBytes = 200 * 1024;  // 2500 frames of 200 KB: 500 MB at 30 frames per second

struct BenchFile {
  std::string path;
  uint64_t size = 0;

  BenchFile() {
    char name[] = "/tmp/kivo_readahead_benchXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path = name;
    std::vector<uint32_t> index(kFrames + 1);
    KivoCompLayout layout;
    layout.version = 200;
    layout.sliceCode = 1;
    layout.width = 1920;
    layout.height = 1080;
    layout.rateNumerator = 30;
    layout.rateDenominator = 1;
    layout.indexFrames = kFrames;
    layout.frameIndex = index;
    KivoCompSink sink = KivoCompFileSink(fd);
    std::vector<uint8_t> video(kFrameBytes);
    bool ok = KivoCompWriteHeader(&layout, sink) == KivoCompLayoutOk;
    for (uint32_t n = 0; ok && n < kFrames; ++n) {
      for (size_t i = 0; i < video.size(); i += 64) video[i] = uint8_t(n + i);
      ok = KivoCompAppendFrame(&layout, sink, {}, video, n % 30 == 0) == KivoCompLayoutOk;
    }
    ok = ok && KivoCompRewriteHeader(&layout, sink) == KivoCompLayoutOk;
    close(fd);
    if (!ok) std::abort();
    size = layout.fileSize;
    readAll();  // warm the page cache
  }
  ~BenchFile() { unlink(path.c_str()); }

  uint64_t readAll() const {
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(128 * 1024);
    uint64_t total = 0;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) total += uint64_t(n);
    close(fd);
    return total;
  }
};

const BenchFile& benchFile() {
  static BenchFile file;
  return file;
}

// Arg 0: the ring sized by the busiest second (about 6 MB); arg 1: the smallest ring (256 KB).
void BM_ReadAheadRing(benchmark::State& state) {
  const BenchFile& f = benchFile();
  for (auto _ : state) {
    uint32_t flags = KIVO_OPEN_NO_IO_THREAD;
    if (state.range(0) == 1) {
      KivoPresetIOBufferSize(1);
      flags |= KIVO_OPEN_IO_SIZE;
    }
    HKIVO h = KivoOpen(f.path.c_str(), flags);
    if (!h) {
      state.SkipWithError(KivoLastError());
      return;
    }
    for (uint32_t frame = 2; frame <= h->frameCount && !h->errorFlag; ++frame) {
      h->frameOffset = h->frameIndex[frame - 1] & ~uint64_t{3};
      h->frameSize = uint32_t((h->frameIndex[frame] & ~uint64_t{3}) - h->frameOffset);
      KivoIoReadFrame(h);
      KivoIoFinishFrameRead(h);
      benchmark::DoNotOptimize(h->frameData[h->frameSize - 1]);
    }
    if (h->errorFlag) state.SkipWithError("read error");
    KivoClose(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.size));
}
BENCHMARK(BM_ReadAheadRing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Dd128k(benchmark::State& state) {
  const BenchFile& f = benchFile();
  std::string command = "dd if=" + f.path + " of=/dev/null bs=128k status=none";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
  state.SetBytesProcessed(int64_t(state.iterations() * f.size));
}
BENCHMARK(BM_Dd128k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainReads128k(benchmark::State& state) {
  const BenchFile& f = benchFile();
  for (auto _ : state) benchmark::DoNotOptimize(f.readAll());
  state.SetBytesProcessed(int64_t(state.iterations() * f.size));
}
BENCHMARK(BM_PlainReads128k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
