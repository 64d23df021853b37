// Every SSSE3 row kernel against its scalar twin on random and worst-case rows of every length and
// pixel size, into outputs guarded on both sides.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stillimage/png_internal.h"

namespace {

constexpr size_t kGuard = 32;

struct Kernels {
  ImgPngKernels scalar, ssse3;
  Kernels() {
    ImgPngKernelsScalar(&scalar);
    ssse3 = scalar;
    ImgPngKernelsSsse3(&ssse3);
  }
};

// A buffer with `size` bytes between two guard zones of a known pattern.
struct Guarded {
  std::vector<uint8_t> bytes;
  explicit Guarded(size_t size) : bytes(size + 2 * kGuard, 0xE7) {}
  uint8_t* data() { return bytes.data() + kGuard; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != 0xE7 || bytes[bytes.size() - 1 - i] != 0xE7) return false;
    return true;
  }
};

// Random bytes, with some rows of only 0, only 255 or alternating extremes (the Paeth ties and the
// overflow corners).
std::vector<uint8_t> Pattern(std::mt19937& random, size_t size, int kind) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0: v[i] = 0; break;
      case 1: v[i] = 255; break;
      case 2: v[i] = (i / 3) % 2 ? 255 : 0; break;
      default: v[i] = static_cast<uint8_t>(random()); break;
    }
  }
  return v;
}

TEST(PngKernelsTest, Ssse3MatchesScalar) {
  if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "no SSSE3";
  Kernels k;
  std::mt19937 random(11);
  for (size_t bpp = 1; bpp <= 8; ++bpp) {
    for (size_t bytes : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{15}, size_t{16}, size_t{17}, size_t{19},
                         size_t{35}, size_t{48}, size_t{100}, size_t{1021}}) {
      bytes -= bytes % bpp;  // rows hold whole pixels
      for (int kind = 0; kind < 6; ++kind) {
        SCOPED_TRACE(testing::Message() << "bpp " << bpp << " bytes " << bytes << " kind " << kind);
        std::vector<uint8_t> row = Pattern(random, bytes, kind), prev = Pattern(random, bytes, (kind + 2) % 6);
        for (int type = 1; type <= 4; ++type) {
          Guarded a(bytes), b(bytes);
          std::copy(row.begin(), row.end(), a.data());
          std::copy(row.begin(), row.end(), b.data());
          k.scalar.unfilter[type](a.data(), prev.data(), bytes, bpp);
          k.ssse3.unfilter[type](b.data(), prev.data(), bytes, bpp);
          ASSERT_EQ(a.bytes, b.bytes) << "unfilter " << type;
        }
        for (int type = 0; type <= 4; ++type) {
          Guarded a(bytes), b(bytes);
          k.scalar.filter[type](a.data(), row.data(), prev.data(), bytes, bpp);
          k.ssse3.filter[type](b.data(), row.data(), prev.data(), bytes, bpp);
          ASSERT_EQ(a.bytes, b.bytes) << "filter " << type;
          ASSERT_TRUE(b.GuardsIntact());
          ASSERT_EQ(k.scalar.cost(a.data(), bytes), k.ssse3.cost(a.data(), bytes));
        }
      }
    }
  }
}

TEST(PngKernelsTest, PixelConvertersMatchScalar) {
  if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "no SSSE3";
  Kernels k;
  std::mt19937 random(12);
  for (size_t pixels = 0; pixels < 40; ++pixels) {
    SCOPED_TRACE(pixels);
    // Inputs sit at the end of their buffers, so a read past them would reach the guard (and ASan).
    std::vector<uint8_t> in4 = Pattern(random, 4 * pixels, 5), in3 = Pattern(random, 3 * pixels, 5);
    Guarded a(4 * pixels), b(4 * pixels);
    k.scalar.swapRedBlue(a.data(), in4.data(), pixels);
    k.ssse3.swapRedBlue(b.data(), in4.data(), pixels);
    ASSERT_EQ(a.bytes, b.bytes);
    Guarded c(4 * pixels), d(4 * pixels);
    k.scalar.rgbToBgra(c.data(), in3.data(), pixels);
    k.ssse3.rgbToBgra(d.data(), in3.data(), pixels);
    ASSERT_EQ(c.bytes, d.bytes);
    Guarded e(3 * pixels), f(3 * pixels);
    k.scalar.bgraToRgb(e.data(), in4.data(), pixels);
    k.ssse3.bgraToRgb(f.data(), in4.data(), pixels);
    ASSERT_EQ(e.bytes, f.bytes);
    ASSERT_TRUE(b.GuardsIntact() && d.GuardsIntact() && f.GuardsIntact());
  }
}

}  // namespace
