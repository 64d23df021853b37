// Opens a compressor with arguments taken from the bytes (version, flags, sizes, frame count, rate,
// sound tracks, text, max nits, colour information) and pixels (8-bit or float, from the bytes), codes
// a few frames with the test encoder and closes it. Whatever open accepts and close reports as written
// must open in the run-time library: the compressor refuses every value the reader refuses.
// Sizes and frame counts are kept small unless they sit at a limit, to explore checks, not allocation:
// a picture holds at most kMaxPixels (a side at a limit leaves the other side one pixel), at most three
// frames are coded, and each sound track ends after kToneSamples samples. A picture of accepted sides
// whose planes, padded to whole blocks of 32, would exceed kMaxCodedPixels is not opened: a side of
// 16384 pads to 512K pixels, for which the open alone took a block of about 8 MB, and such an input
// cost as much as a few dozen others. The sides the compressor refuses (0, 16385) are still tried, as
// the refusal comes before any allocation; the unit tests open and code pictures of the largest sides.
// Of the frame-count limit only the first refused count is tried: the largest accepted one has an
// index of 4 MB, written at open, at every checkpoint and at close, which made such an input cost as
// much as a few hundred others.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_folder.h"
#include "kivo/encode/testing/kivo_comp_test_encoder.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/job_pool.h"

namespace {

constexpr uint64_t kMaxPixels = 1 << 12;
constexpr uint64_t kMaxCodedPixels = 1 << 15;
constexpr uint32_t kToneSamples = 8192;

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t take(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v |= uint32_t(at < size ? data[at++] : 0) << (8 * i);
    return v;
  }
};

// A side or a count: small values, or now and then one of the limits and their neighbours.
uint32_t pick(uint32_t raw, const std::vector<uint32_t>& limits, uint32_t small) {
  if (raw % 16 == 0) return limits[(raw / 16) % limits.size()];
  return raw % small;
}

uint32_t readTone(void*, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  auto* phase = static_cast<uint32_t*>(userData);
  auto* samples = reinterpret_cast<int16_t*>(buffer);
  for (uint32_t i = 0; i < bytes / 2; ++i) samples[i] = int16_t(8000 * std::sin(0.05 * (*phase)++));
  return *phase > kToneSamples ? bytes / 2 : bytes;  // ends at some point
}

const std::string& folder() {
  static const FuzzFolder made("zel-compress-fuzz");
  return made.path;
}

}  // namespace

// Coding runs on the calling thread alone: idle pool workers spinning between the short inputs cost more
// than the frames they would share, and threads never change what is written.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JobsSetWorkerLimit(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, &kKivoCompTestEncoder);
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivoCompTestEncoder);
  Bytes b{data, size};
  static const int32_t versions[] = {100, 101, 150, 199, 200, 201, 0, -7};
  int32_t version = versions[b.take(1) % 8];
  uint32_t flags = b.take(4);
  uint32_t width = pick(b.take(2), {0, 1, 16384, 16385}, 90);
  uint32_t height = pick(b.take(2), {0, 1, 97, 16384, 16385}, 300);
  // Room for the limits, not for memory: the other side of a large one is made small.
  if (uint64_t{width} * height > kMaxPixels) {
    if (width >= height)
      height = 1 + height % std::max<uint32_t>(1, uint32_t(kMaxPixels / width));
    else
      width = 1 + width % std::max<uint32_t>(1, uint32_t(kMaxPixels / height));
  }
  uint32_t frames = pick(b.take(3), {0, 1, 1000001}, 6);
  uint32_t numerator = b.take(1) % 2 ? b.take(4) : b.take(1);
  uint32_t denominator = b.take(1) % 2 ? b.take(4) : b.take(1);
  uint32_t trackCount = pick(b.take(1), {0, 257}, 4);
  std::vector<KivoCompSoundTrack> tracks(trackCount);
  std::vector<uint32_t> phases(trackCount);
  for (uint32_t t = 0; t < trackCount && t < 4; ++t)
    tracks[t] = {b.take(4), b.take(1) % 2 ? b.take(3) : 8000 + b.take(2) % 40000, 8 + 8 * (b.take(1) % 3),
                 b.take(1) % 4, int32_t(int8_t(b.take(1))), &phases[t], readTone};
  for (uint32_t t = 4; t < trackCount; ++t) tracks[t] = tracks[0];
  std::vector<uint8_t> text(b.take(2) % 1100, 'T');
  uint32_t maxNits = b.take(2);
  uint8_t colour[24] = {9, 9, 9};
  bool withColour = b.take(1) % 2;
  uint32_t keyRate = b.take(1) % 3;
  int32_t keyInterval = int32_t(b.take(1) % 5) - 1;
  uint32_t toCode = 1 + b.take(1) % 3;
  const bool accepted = width >= 1 && width <= 16384 && height >= 1 && height <= 16384;
  if (accepted && uint64_t{(width + 31) / 32} * ((height + 31) / 32) * 32 * 32 > kMaxCodedPixels) return 0;

  std::string out = folder() + "/out.kv2";
  KivoCompressor* c = KivoCompressOpen(out.c_str(), flags, version, width, height, frames, uint32_t(text.size()),
                                       text.data(), keyInterval, numerator, denominator, trackCount, tracks.data(),
                                       maxNits, withColour ? colour : nullptr, keyRate, 0.0f, nullptr);
  if (!c) return 0;
  // Pixels from the input's own bytes; as floats they hold NaN, infinities and denormals too.
  const bool isFloat = b.take(1) % 2, redFirst = b.take(1) % 2;
  const int64_t pitch = int64_t{width} * (isFloat ? 16 : 4);
  std::vector<uint8_t> pixels(size_t(pitch) * height, 77);
  for (size_t i = 0; i < pixels.size() && size; i += size) std::memcpy(&pixels[i], data, std::min(size, pixels.size() - i));
  for (uint32_t n = 0; n < toCode; ++n) {
    KivoCompInputFrame* f = KivoCompressGetFrame(c, pixels.data(), pitch, n % 2, isFloat, redFirst);
    if (!f) break;
    KivoCompressSubmitFrame(c, b.take(2), b.take(2), n == 0, f);
    KivoCompressFrame(c);
  }
  if (KivoCompressClose(c, 0)) {
    HKIVO h = KivoOpen(out.c_str(), KIVO_OPEN_HEADER_ONLY);
    if (!h) __builtin_trap();  // a file the compressor finished that the reader refuses
    KivoClose(h);
  }
  std::filesystem::remove(out);
  return 0;
}
