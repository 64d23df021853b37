#include "kivo/runtime/kivo_audio_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kivo/runtime/fft.h"
#include "kivo/runtime/kivo_audio_tables.h"
#include "kivo/runtime/kivo_audio_unpack.h"
#include "platform/cpu_features.h"
#include "platform/mem_alloc.h"

static_assert(std::endian::native == std::endian::little, "blocks are little-endian words");

namespace {

constexpr uint32_t kMaxTransform = 4096;
constexpr uint32_t kFloatCodeBits = 29;

// Reads a block least significant bit first through 64-bit little-endian loads. Every load stays
// before the limit; callers check with Fits before each region, and a read past it yields 0.
struct BitReader {
  const uint8_t* base;
  uint64_t pos;         // bits from base
  uint64_t limitBytes;  // readable bytes from base

  // True when `bits` more bits can be read by whole-word loads without passing the limit.
  bool Fits(uint64_t bits) const { return ((pos + bits) >> 3) + 8 <= limitBytes; }

  uint32_t Read(uint32_t n) {
    uint64_t byte = pos >> 3;
    uint64_t word = 0;
    if (byte + 8 <= limitBytes) std::memcpy(&word, base + byte, 8);
    uint32_t v = uint32_t((word >> (pos & 7)) & ((uint64_t(1) << n) - 1));
    pos += n;
    return v;
  }
};

// 29-bit float code: bits 0-4 exponent e, 5-27 mantissa m, 28 sign; m * 2^(e-23). The exponents 24 to
// 31 continue the same rule (up to 2^8).
float DecodeFloatCode(uint32_t code) {
  float v = std::ldexp(float((code >> 5) & 0x7FFFFF), int(code & 31) - 23);
  return (code >> 28) & 1 ? -v : v;
}

int16_t Saturate16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Reads one channel's coefficients c[0..T-1]. Without grouped signs a region that does not fit ends
// the channel (the rest is 0); with grouped signs it silences the whole channel and puts the reader
// back where the channel began.
void ReadChannel(const KivoAudioDecoder& d, BitReader& r, float* c) {
  const uint32_t t = d.transformLength;
  const bool grouped = d.flags & KIVO_AUDIO_GROUPED_SIGNS;
  const uint32_t indexBits = grouped ? 7 : 8;
  const float* scales = KivoAudioScales();
  const uint64_t channelStart = r.pos;
  std::fill(c, c + t, 0.0f);

  auto fail = [&] {
    if (grouped) {
      std::fill(c, c + t, 0.0f);
      r.pos = channelStart;
    }
  };
  if (!r.Fits(2 * kFloatCodeBits + indexBits * d.bandCount)) return fail();
  c[0] = DecodeFloatCode(r.Read(kFloatCodeBits));
  c[1] = DecodeFloatCode(r.Read(kFloatCodeBits));
  // The scale of every coefficient: band b covers 2 edge[b] <= k < 2 edge[b+1]; below 2 edge[0], 0.
  alignas(64) float scale[kMaxTransform];
  std::fill(scale, scale + std::min(t, 2 * d.bandEdges[0]), 0.0f);
  for (uint32_t b = 0; b < d.bandCount; ++b) {
    float s = scales[std::min(r.Read(indexBits), KIVO_AUDIO_SCALE_COUNT - 1)];
    std::fill(scale + std::min(t, 2 * d.bandEdges[b]), scale + std::min(t, 2 * d.bandEdges[b + 1]), s);
  }

  const KivoAudioUnpackFn unpackVector =
      (CpuFeatureWord & CPU_SSSE3) ? KivoAudioUnpackGroupedSsse3 : KivoAudioUnpackGroupedByWidth;
  uint32_t k = 2;
  while (k < t) {
    if (!r.Fits(9)) return fail();
    uint32_t length = 8;
    if (r.Read(1)) length = 8 * kKivoAudioRunGroups[r.Read(4)];
    uint32_t width = r.Read(4);
    uint32_t count = std::min(k + length, t) - k;
    if (width == 0) {
      k += count;
      continue;
    }
    uint64_t bits = uint64_t(count) * (width + 1);
    if (!r.Fits(bits)) return fail();
    if (grouped) {
      auto unpack = r.Fits(bits + KIVO_AUDIO_UNPACK_VECTOR_SLACK) ? unpackVector : KivoAudioUnpackGroupedByWidth;
      uint64_t magnitudes = r.pos;
      r.pos = unpack(r.base, magnitudes, magnitudes + uint64_t(count) * width, width, count, scale + k, c + k);
    } else {
      r.pos = KivoAudioUnpackInline(r.base, r.pos, width, count, scale + k, c + k);
    }
    k += count;
  }
}

// Where a whole transform output of blockBytes can be synthesised inside the ring's room, so that the
// append moves nothing or copies within the ring: at the write position, else at the buffer start
// when the room goes on there after wrapping and the area stays clear of the write position; null
// when neither holds it or output is still to be skipped.
int16_t* InRingArea(const KivoAudioOutRing& ring, uint32_t blockBytes) {
  if (ring.skip != 0 || ring.write < ring.start || ring.write >= ring.end) return nullptr;
  const size_t atWrite = size_t(ring.end - ring.write);
  if (ring.room >= blockBytes && atWrite >= blockBytes && (uintptr_t(ring.write) & 1) == 0)
    return reinterpret_cast<int16_t*>(ring.write);
  if (ring.room >= atWrite + blockBytes && size_t(ring.write - ring.start) >= blockBytes &&
      (uintptr_t(ring.start) & 1) == 0)
    return reinterpret_cast<int16_t*>(ring.start);
  return nullptr;
}

// Appends bytes to the ring from the write position, wrapping at the end; returns the bytes written.
// The bytes may lie in the ring at its start, clear of the write position: the part before the wrap
// is copied out of them first, then the rest moves down to the start.
uint32_t RingWrite(KivoAudioOutRing* ring, const uint8_t* bytes, uint32_t count) {
  if (ring->end <= ring->start) return 0;
  uint32_t written = 0;
  while (written < count) {
    if (ring->write >= ring->end) ring->write = ring->start;
    uint32_t chunk = uint32_t(std::min<size_t>(count - written, size_t(ring->end - ring->write)));
    std::memmove(ring->write, bytes + written, chunk);
    ring->write += chunk;
    written += chunk;
  }
  return written;
}

}  // namespace

uint32_t KivoAudioDecoderSize(uint32_t sampleRate, uint32_t channels) {
  uint64_t size = 160 + uint64_t(channels) * KivoAudioBlockLength(sampleRate) / 8;
  return uint32_t((size + 15) & ~uint64_t(15));
}

KivoAudioDecoder* KivoAudioInitDecoder(void* memory, uint32_t sampleRate, uint32_t channels, uint32_t flags) {
  CpuDetectFeatures(0, 0);
  uint32_t n = KivoAudioBlockLength(sampleRate);
  if (flags & KIVO_AUDIO_GROUPED_SIGNS) flags |= KIVO_AUDIO_DCT;
  const bool dct = flags & KIVO_AUDIO_DCT;
  if (channels == 0 || (dct && channels > 2)) return nullptr;
  uint64_t transform = dct ? n : uint64_t(channels) * n;
  if (transform > kMaxTransform) return nullptr;
  uint64_t effectiveRate = dct ? sampleRate : uint64_t(sampleRate) * channels;

  auto* d = static_cast<KivoAudioDecoder*>(memory);
  std::memset(d, 0, sizeof *d);
  d->overlapStore = static_cast<uint8_t*>(memory) + sizeof *d;
  FftSelectKernels();
  d->flags = flags;
  d->overlapBytes = channels * n / 8;
  d->transformLength = uint32_t(transform);
  d->scale = 2.0f / std::sqrt(float(transform));
  d->blockBytes = 2 * channels * n;
  d->channels = dct ? channels : 1;
  uint64_t nyquist = (effectiveRate + 1) / 2;
  d->bandCount = KivoAudioBandCount(uint32_t(std::min<uint64_t>(nyquist, UINT32_MAX)));
  switch (d->overlapBytes) {
    case 64: d->crossFadeShift = 5; break;
    case 128: d->crossFadeShift = 6; break;
    case 256: d->crossFadeShift = 7; break;
    case 512: d->crossFadeShift = 8; break;
    default: d->crossFadeShift = 0;
  }
  d->recordSize = KivoAudioDecoderSize(sampleRate, channels);
  for (uint32_t j = 0; j < d->bandCount; ++j)
    d->bandEdges[j] = std::max<uint32_t>(1, uint32_t((d->transformLength / 2) * kKivoAudioBandHz[j] / nyquist));
  d->bandEdges[d->bandCount] = d->transformLength / 2;
  d->reset = 1;
  std::memset(d->overlapStore, 0, d->overlapBytes);
  return d;
}

uint32_t KivoAudioDecodePacket(KivoAudioDecoder* d, KivoAudioOutRing* ring, KivoAudioBlockCursor* cursor) {
  ring->produced = 0;
  if (ring->write == ring->end) ring->write = ring->start;
  if (cursor->next >= cursor->end) {
    ring->room = 0;
    return 0;
  }

  const uint32_t t = d->transformLength;
  alignas(64) float coeffs[kMaxTransform + 16];
  alignas(64) float work[kMaxTransform + 16];
  alignas(64) int16_t temporary[2 * kMaxTransform];
  int16_t* area = InRingArea(*ring, d->blockBytes);
  if (!area) area = temporary;
  const bool direct = area == reinterpret_cast<int16_t*>(ring->write);

  BitReader r{cursor->next, 0, uint64_t(cursor->end - cursor->next) + KIVO_AUDIO_READ_SLACK};
  if (d->flags & KIVO_AUDIO_DCT) {
    if (r.Fits(2)) r.pos += 2;
    ReadChannel(*d, r, coeffs);
    if (d->channels == 1) {
      FftInverseDctToS16(area, d->scale, work, coeffs, t);
    } else {
      FftInverseDctToS16(area + t, d->scale, work, coeffs, t);
      ReadChannel(*d, r, coeffs);
      FftInverseDctToS16Stereo(area, area + t, d->scale, work, coeffs, t);
    }
  } else {
    ReadChannel(*d, r, coeffs);
    FftInverseReal(work, coeffs, t);
    for (uint32_t i = 0; i < t; ++i) {
      float v = std::clamp(d->scale * work[i], -32768.0f, 32767.0f);
      area[i] = int16_t(std::nearbyint(v));
    }
  }

  const uint32_t values = d->overlapBytes / 2;
  if (!d->reset && d->crossFadeShift) {
    const auto* old = reinterpret_cast<const int16_t*>(d->overlapStore);
    for (uint32_t j = 0; j < values; ++j)
      area[j] = Saturate16((int32_t(old[j]) * int32_t(values - j) + int32_t(area[j]) * int32_t(j)) >> d->crossFadeShift);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(area);
  std::memcpy(d->overlapStore, bytes + d->blockBytes - d->overlapBytes, d->overlapBytes);

  uint32_t n = d->blockBytes - d->overlapBytes;
  ring->produced = n;
  if (ring->skip > n) {
    ring->skip -= n;
    ring->room = 0;
  } else if (direct) {
    ring->write += n;
    ring->room = n;
  } else {
    uint32_t rest = n - ring->skip;
    ring->room = RingWrite(ring, bytes + ring->skip, std::min(rest, ring->room));
    ring->skip = 0;
  }

  // A block that runs past the data leaves the cursor at its end.
  uint64_t blockLength = ((r.pos + 7) / 8 + 3) & ~uint64_t(3);
  cursor->next = blockLength < uint64_t(cursor->end - cursor->next) ? cursor->next + blockLength : cursor->end;
  d->reset = 0;
  return n;
}

uint32_t KivoAudioBlockBytes(const KivoAudioDecoder* d) { return d->blockBytes; }

void KivoAudioMarkReset(KivoAudioDecoder* d) {
  if (d) d->reset = 1;
}

KivoAudioBlocks::KivoAudioBlocks(const uint8_t* from, const uint8_t* to, const uint8_t* readableEnd)
    : cursor{from, to} {
  if (!readableEnd || readableEnd - to >= int64_t{KIVO_AUDIO_READ_SLACK}) return;
  const uint64_t bytes = uint64_t(to - from);
  copy_ = static_cast<uint8_t*>(MemAlloc(bytes + KIVO_AUDIO_READ_SLACK));
  cursor = {copy_, copy_};
  if (!copy_) return;
  std::memcpy(copy_, from, bytes);
  std::memset(copy_ + bytes, 0, KIVO_AUDIO_READ_SLACK);
  cursor.end = copy_ + bytes;
}

KivoAudioBlocks::~KivoAudioBlocks() { MemFree(copy_); }

uint32_t KivoAudioDecodeBlocks(KivoAudioDecoder* d, KivoAudioBlockCursor* cursor, KivoAudioOutRing* ring,
                               uint32_t wanted) {
  const uint32_t room = ring->room;
  uint32_t count = 0;
  while (cursor->next < cursor->end && count < room) {
    KivoAudioOutRing step{ring->write, ring->start, ring->end, room - count, 0, 0};
    const uint32_t produced = KivoAudioDecodePacket(d, &step, cursor);
    if (produced == 0) break;
    ring->write = step.write;
    count += std::min(step.room, wanted);
    if (produced >= wanted) break;
    wanted -= produced;
  }
  ring->room = count;
  return count;
}
