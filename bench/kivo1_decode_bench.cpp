// Whole-frame decode speed of first-generation 1080p frames in frames per second: an intra-heavy frame
// (every block an intra DCT block) and an inter-heavy one (skips, motion copies, inter DCT and residue
// blocks), each of a size near that of kivo2_decode_bench's frames, in one call on one thread and as
// the two pieces (luma; chroma) on two threads.
//
// There is no first-generation encoder yet, so the frames are assembled from the bit-stream syntax:
// the DC terms follow a smooth picture, and each block's coefficient or residue bits are random bits
// cut to the length the reader takes, with fewer ones for sparser blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include "kivo/decode/kivo1_coefficients.h"
#include "kivo/decode/kivo1_decoder.h"
#include "kivo/decode/kivo1_test_support.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/job_pool.h"

namespace {

using P = Kivo1TestPlane;
using K = Kivo1BundleKind;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// Random bits with ones at a given rate, from which the blocks' bits are cut.
struct BitPool {
  std::vector<uint8_t> bytes;
  BitPool(double ones, uint32_t seed) : bytes(1 << 20) {
    std::mt19937 rng(seed);
    const uint32_t threshold = uint32_t(ones * 4294967296.0);
    for (uint8_t& b : bytes)
      for (int i = 0; i < 8; ++i) b = uint8_t(b | (rng() < threshold) << i);
  }
};

// Appends the bits that `read` takes from the pool at a byte whose low four (or three) bits equal
// `head`, so the block's own syntax decides their length.
template <class Read>
void AppendRead(P& out, std::mt19937& rng, const BitPool& pool, uint32_t head, uint32_t headBits, Read read) {
  size_t at;
  do at = rng() % (pool.bytes.size() - 4096);
  while ((pool.bytes[at] & ((1u << headBits) - 1)) != head);
  Kivo1BitReader r;
  Kivo1BrStart(&r, pool.bytes.data(), pool.bytes.size(), at);
  read(&r);
  const size_t used = (r.next - at) * 8 - r.count;
  for (size_t i = 0; i < used; ++i) out.bits.PutBit(pool.bytes[at + i / 8] >> (i % 8) & 1);
}

void AppendCoefficients(P& out, std::mt19937& rng, const BitPool& pool, uint32_t levels) {
  AppendRead(out, rng, pool, levels, 4, [](Kivo1BitReader* r) {
    int16_t coefs[64];
    Kivo1ReadDctCoefficients(coefs, r);
  });
  out.Field(rng() % 8, 4);  // the quantiser
}

void AppendResidue(P& out, std::mt19937& rng, const BitPool& pool, uint32_t top, uint32_t limit) {
  out.Field(limit, 7);
  AppendRead(out, rng, pool, top, 3, [limit](Kivo1BitReader* r) {
    int8_t values[64] = {};
    Kivo1ReadResidue(values, r, limit);
  });
}

int Scene(int plane, int x, int y) { return int(128 + 70 * std::sin(x / 23.0 + plane) * std::cos(y / 31.0)); }

// One plane. Every block row refills the block types, and the offsets and DC values its blocks take
// (each inter row starts with a motion and an inter block, so those bundles never close); the other
// bundles are closed in the first row.
std::vector<uint8_t> MakePlane(int plane, uint32_t width, uint32_t height, bool inter, std::mt19937& rng) {
  P s(width);
  s.Trees();
  const uint32_t blocks = width / 8;
  for (uint32_t by = 0; by < height / 8; ++by) {
    std::vector<uint32_t> types(blocks);
    std::vector<int> dx, dy, intraDc, interDc;
    for (uint32_t bx = 0; bx < blocks; ++bx) {
      const uint32_t roll = rng() % 20;
      uint32_t type = !inter ? 5 : roll < 8 ? 0 : roll < 12 ? 2 : roll < 17 ? 7 : 4;
      if (inter && bx < 2) type = bx ? 7 : 2;
      types[bx] = type;
      const int x = int(8 * bx), y = int(8 * by);
      if (type == 5) intraDc.push_back(8 * Scene(plane, x, y));
      if (type == 7) interDc.push_back(int(rng() % 33) - 16);
      if (type == 2 || type == 4 || type == 7) {
        dx.push_back(std::clamp(int(rng() % 7) - 3, -x, int(width) - 8 - x));
        dy.push_back(std::clamp(int(rng() % 7) - 3, -y, int(height) - 8 - y));
      }
    }
    s.Count(kKivo1BlockTypes, blocks).Field(0, 1);
    for (uint32_t t : types) s.Field(t, 4);
    if (by == 0) s.Close(kKivo1SubBlockTypes).Close(kKivo1Colours).Close(kKivo1Patterns);
    if (inter) {
      s.Offsets(kKivo1XOffsets, dx).Offsets(kKivo1YOffsets, dy);
      if (by == 0) s.Close(kKivo1IntraDc);
      s.Dc(kKivo1InterDc, interDc);
    } else {
      if (by == 0) s.Close(kKivo1XOffsets).Close(kKivo1YOffsets);
      s.Dc(kKivo1IntraDc, intraDc);
      if (by == 0) s.Close(kKivo1InterDc);
    }
    if (by == 0) s.Close(kKivo1Runs);
    static const BitPool dense(0.3, 5), sparse(0.2, 6);
    for (uint32_t type : types) {
      if (type == 5) AppendCoefficients(s, rng, sparse, 2);
      if (type == 7) AppendCoefficients(s, rng, sparse, 2);
      if (type == 4) AppendResidue(s, rng, dense, 3, 40);
    }
  }
  return s.Bytes();
}

// True when walking the plane's stream reads it to its last word: the blocks read what was assembled.
bool ReadsWhole(const std::vector<uint8_t>& plane, uint32_t width, uint32_t height) {
  Kivo1TestState decoder(kWidth, kHeight);
  const Kivo1PlaneTarget walk{nullptr, 0, nullptr, width, width, height};
  return Kivo1DecodePlane(walk, plane.data(), plane.size(), 0, decoder.state->pieces[0], 0, KivoMagic("KVOi")) ==
         plane.size();
}

// The frame's video data, empty when it did not come out as assembled.
const std::vector<uint8_t>& FrameOf(bool inter) {
  static std::vector<uint8_t> frames[2];
  std::vector<uint8_t>& f = frames[inter];
  if (f.empty()) {
    std::mt19937 rng(inter ? 2 : 1);
    const std::vector<uint8_t> y = MakePlane(0, kWidth, kHeight, inter, rng);
    const std::vector<uint8_t> cr = MakePlane(1, kWidth / 2, 544, inter, rng);
    const std::vector<uint8_t> cb = MakePlane(2, kWidth / 2, 544, inter, rng);
    if (ReadsWhole(y, kWidth, kHeight) && ReadsWhole(cr, kWidth / 2, 544) && ReadsWhole(cb, kWidth / 2, 544))
      f = Kivo1TestFrameData(nullptr, y, cr, cb, false);
  }
  return f;
}

void DecodeFrame(benchmark::State& state, bool inter) {
  const int threads = int(state.range(0));
  const std::vector<uint8_t>& frame = FrameOf(inter);
  if (frame.empty()) {
    state.SkipWithError("the frame's planes do not read as assembled");
    return;
  }
  Kivo1TestState decoder(kWidth, kHeight);
  std::vector<uint8_t> planes[2][3];
  KivoFrameBufferDesc desc{};
  desc.bufferCount = 2;
  for (int b = 0; b < 2; ++b) {
    for (int p = 0; p < 3; ++p) {
      const uint32_t width = p ? kWidth / 2 : kWidth, height = p ? 544 : kHeight;
      planes[b][p].resize(size_t(width) * height);
      for (size_t i = 0; i < planes[b][p].size(); ++i) planes[b][p][i] = uint8_t(Scene(p, int(i % width), int(i / width)));
      desc.buffers[b][p] = KivoPlane{planes[b][p].data(), 1, width};
    }
  }
  const uint8_t* begin = frame.data();
  const uint8_t* end = begin + frame.size();
  struct Pass {
    std::atomic<uint32_t> next;
    Kivo1DecoderState* s;
    const KivoFrameBufferDesc* desc;
    const uint8_t *begin, *end;
  } pass{{0}, decoder.state, &desc, begin, end};
  for (auto _ : state) {
    if (threads == 1) {
      Kivo1DecodeFrame(decoder.state, &desc, begin, end, 0, 0, KivoMagic("KVOi"));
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
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threads;
  state.counters["frame_kB"] = double(frame.size()) / 1024;
}

void DecodeIntra1080p(benchmark::State& state) { DecodeFrame(state, false); }
void DecodeInter1080p(benchmark::State& state) { DecodeFrame(state, true); }

// 1: the whole frame in one call; 2: its two pieces on two threads of the job pool.
BENCHMARK(DecodeIntra1080p)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeInter1080p)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
