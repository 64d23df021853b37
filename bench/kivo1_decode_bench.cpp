// Whole-frame decode speed of first-generation 1080p frames in frames per second, on the scene of
// kivo2_decode_bench: an intra frame (every 8x8 block an intra DCT block of the first picture) and an
// inter frame of the second picture, which is the first moved 6 pixels to the left with fresh noise,
// predicted from the intra frame's reconstruction (one block in eight a skip, one a motion copy, the
// rest inter DCT blocks over a 6-pixel motion offset). Frames come from the test frame writer, which
// also gives what they decode to; each is decoded in one call on one thread and as its two pieces
// (luma; chroma) on two threads of the job pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kivo/decode/kivo1_decoder.h"
#include "kivo/decode/kivo1_transform.h"
#include "kivo/encode/testing/kivo1_test_frames.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/job_pool.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
// Quantiser levels that give frames of about the size of kivo2_decode_bench's (near 250 kB).
constexpr uint32_t kIntraLevel = 10, kInterLevel = 9;

// kivo2_decode_bench's scene: plane p of picture `seed` at (x, y).
int Scene(int seed, int p, int x, int y) {
  const uint32_t h = (uint32_t(x * 7919 + y * 104729 + seed)) * 2654435761u;
  const double v = 128 + 70 * std::sin((x + 3 * seed) / 23.0 + p) * std::cos(y / 31.0) + int(h >> 28) - 8;
  return int(v < 0 ? 0 : v > 255 ? 255 : v);
}

void SourceBlock(int seed, int p, uint32_t x, uint32_t y, uint8_t out[64]) {
  for (int k = 0; k < 64; ++k) out[k] = uint8_t(Scene(seed, p, int(x) + k % 8, int(y) + k / 8));
}

struct Frames {
  std::vector<uint8_t> video[2];    // intra, inter
  Kivo1ModelPicture expected[2];
  std::string error;
};

const Frames& FramesOf() {
  static Frames f;
  static bool made = false;
  if (made) return f;
  made = true;
  const Kivo1ModelPicture blank = Kivo1ModelBlankPicture(kWidth, kHeight, 0);
  for (int inter = 0; inter < 2; ++inter) {
    Kivo1TestFramePlan plan;
    plan.magic = KivoMagic("KVOi");
    for (int p = 0; p < 3; ++p) {
      Kivo1TestPlanePlan& pp = plan.planes[p];
      const Kivo1ModelPlane& ref = inter ? f.expected[0].planes[p] : blank.planes[p];
      pp.width = ref.width, pp.height = ref.height;
      const uint32_t bw = pp.width / 8;
      pp.blocks.resize(size_t(bw) * (pp.height / 8));
      for (size_t i = 0; i < pp.blocks.size(); ++i) {
        Kivo1TestBlock& b = pp.blocks[i];
        const uint32_t x = uint32_t(i % bw) * 8, y = uint32_t(i / bw) * 8;
        uint8_t source[64];
        SourceBlock(inter ? 2 : 0, p, x, y, source);
        int32_t transform[64];
        if (!inter) {
          b.type = kKivo1TestIntra;
          b.level = kIntraLevel;
          Kivo1FdctIntra(transform, source);
          Kivo1QuantizeIntra(b.coefs, transform, b.level);
          continue;
        }
        b.dx = int8_t(x + 8 + 6 <= pp.width ? 6 : 0);
        b.type = uint8_t(i % 8 == 0 ? kKivo1TestSkip : i % 8 == 1 ? kKivo1TestMotion : kKivo1TestInter);
        if (b.type != kKivo1TestInter) continue;
        int8_t residue[64];
        for (int k = 0; k < 64; ++k)
          residue[k] = int8_t(uint8_t(source[k] - ref.Row(y + k / 8)[x + b.dx + k % 8]));
        b.level = kInterLevel;
        Kivo1FdctInter(transform, residue);
        Kivo1QuantizeInter(b.coefs, transform, b.level);
        b.coefs[0] = int16_t(std::clamp(int(b.coefs[0]), -1023, 1023));
      }
    }
    f.error = Kivo1TestWriteFrame(plan, inter ? f.expected[0] : blank, blank, &f.video[inter], &f.expected[inter]);
    if (!f.error.empty()) return f;
  }
  return f;
}

void DecodeFrame(benchmark::State& state, int inter) {
  const int threads = int(state.range(0));
  const Frames& f = FramesOf();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  std::vector<uint8_t> memory(Kivo1DecoderSize(kWidth, kHeight) + 64);
  void* aligned = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64;
  Kivo1InitDecoder(aligned, kWidth, kHeight);
  auto* decoder = static_cast<Kivo1DecoderState*>(aligned);
  Kivo1ModelPicture buffers[2] = {inter ? f.expected[0] : Kivo1ModelBlankPicture(kWidth, kHeight, 0),
                                 Kivo1ModelBlankPicture(kWidth, kHeight, 0)};
  KivoFrameBufferDesc desc{};
  desc.bufferCount = 2;
  desc.lumaWidth = buffers[0].planes[0].width, desc.lumaHeight = buffers[0].planes[0].height;
  desc.chromaWidth = buffers[0].planes[1].width, desc.chromaHeight = buffers[0].planes[1].height;
  for (int b = 0; b < 2; ++b)
    for (int p = 0; p < 3; ++p) desc.buffers[b][p] = KivoPlane{buffers[b].planes[p].bytes.data(), 1, buffers[b].planes[p].pitch};
  const std::vector<uint8_t>& video = f.video[inter];
  struct Pass {
    std::atomic<uint32_t> next;
    Kivo1DecoderState* s;
    const KivoFrameBufferDesc* desc;
    const uint8_t *begin, *end;
  } pass{{0}, decoder, &desc, video.data(), video.data() + video.size()};
  const uint32_t magic = KivoMagic("KVOi");
  for (auto _ : state) {
    if (threads == 1) {
      Kivo1DecodeFrame(decoder, &desc, pass.begin, pass.end, 0, 0, magic);
    } else {
      pass.next = 0;
      JobsRunAllLimited(
          [](void* arg, uint32_t) {
            auto* p = static_cast<Pass*>(arg);
            for (uint32_t i; (i = p->next.fetch_add(1)) < 2;)
              Kivo1DecodeFrame(p->s, p->desc, p->begin, p->end, i ? kKivo1SkipLuma : kKivo1SkipChroma, 0, KivoMagic("KVOi"));
          },
          &pass, 2);
    }
    benchmark::ClobberMemory();
  }
  for (int p = 0; p < 3; ++p)
    if (buffers[1].planes[p].bytes != f.expected[inter].planes[p].bytes) state.SkipWithError("the frame did not decode to the writer's planes");
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threads;
  state.counters["frame_kB"] = double(video.size()) / 1024;
}

void DecodeIntra1080p(benchmark::State& state) { DecodeFrame(state, 0); }
void DecodeInter1080p(benchmark::State& state) { DecodeFrame(state, 1); }

// 1: the whole frame in one call; 2: its two pieces on two threads of the job pool.
BENCHMARK(DecodeIntra1080p)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeInter1080p)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
