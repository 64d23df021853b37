// Writes seed folders for bmp_load_fuzz and tga_load_fuzz: FOLDER/bmp and FOLDER/tga, holding files
// our writers make (every depth, plain and run-length) and layouts they never make (RLE4, bit fields
// in a V5 header, OS/2, top-down; colour-mapped, grey and 16-bit TGAs).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stillimage/bmp.h"
#include "stillimage/tga_bmp_test_files.h"
#include "stillimage/tga.h"

namespace {

// Closing flushes buffered bytes, so a full disk may only show there. The fclose comes before ok
// in the return so that a short write still closes the file.
bool Write(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return f && std::fclose(f) == 0 && ok;
}

// Each value fills three bytes, giving run-length coders something to pack. Seed 5 starts 0, 0, 0,
// 185, 185, 185, 111; the largest value is 6 * 37 = 222, which fits a byte.
Bytes Pattern(size_t count, uint32_t seed) {
  Bytes b(count);
  for (size_t i = 0; i < count; ++i) b[i] = uint8_t((i / 3 * seed) % 7 * 37);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tga_bmp_fuzz_seeds FOLDER\n");
    return 2;
  }
  std::string bmp = std::string(argv[1]) + "/bmp", tga = std::string(argv[1]) + "/tga";
  ::mkdir(argv[1], 0777);
  // An existing folder is accepted, so the seeds can be written again over old ones. A failure to
  // make the parent folder shows up here, as neither subfolder can then be made.
  if ((::mkdir(bmp.c_str(), 0777) != 0 && errno != EEXIST) || (::mkdir(tga.c_str(), 0777) != 0 && errno != EEXIST)) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = true;
  // BMPs our writer makes: 1, 8 (plain and RLE8) and 24 bits.
  struct Saved {
    int32_t depth, rle;
    const char* name;
  } saved[] = {{1, 0, "mono"}, {8, 0, "indexed"}, {8, 1, "rle8"}, {24, 0, "colour"}};
  for (const Saved& s : saved) {
    ImgDescriptor d;
    // At 23 pixels a row ends inside a byte at depth 1 and off a four-byte boundary at depth 24
    // (69 bytes), so the writer has to pad.
    if (ImgDescriptorAlloc(&d, 23, 9, s.depth) != IMG_OK) return 1;
    Bytes pattern = Pattern(size_t(d.rowBytes) * 9, 5);
    std::copy(pattern.begin(), pattern.end(), d.pixels);
    ok = ok && ImgBmpSave((bmp + "/" + s.name + ".bmp").c_str(), &d, s.rle) == IMG_OK;
    ImgDescriptorFree(&d);
  }
  Bytes palette16(64, 0x40);
  // The RLE4 data is a run of five pixels (1, 2, 1, 2, 1), three literal ones (3, 4, 5) and an end
  // of line, then eight pixels of 7 and the end of the bitmap: two full rows of 8.
  ok = ok && Write(bmp + "/rle4.bmp", Bmp({8, 2, 4, 2, 40, 0, {}}, palette16, {5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 8, 0x77, 0, 1}));
  ok = ok && Write(bmp + "/four.bmp", Bmp({5, 2, 4, 0, 40, 0, {}}, palette16, Pattern(8, 3)));
  ok = ok && Write(bmp + "/rgb565_v5.bmp", Bmp({3, 2, 16, 3, 124, 0, {0xF800, 0x07E0, 0x001F}}, {}, Pattern(16, 7)));
  ok = ok && Write(bmp + "/fields32.bmp", Bmp({3, 2, 32, 3, 40, 0, {0x3FF00000, 0xFFC00, 0x3FF}}, {}, Pattern(24, 11)));
  // The 12-byte header goes with palette entries of three bytes, not four: here black and white.
  ok = ok && Write(bmp + "/os2.bmp", Bmp({9, 3, 1, 0, 12, 0, {}}, {0, 0, 0, 255, 255, 255}, Pattern(40, 13)));
  // A negative height marks rows stored top-down. Three 24-bit pixels take 9 bytes, padded to 12,
  // so three rows need 36.
  ok = ok && Write(bmp + "/topdown.bmp", Bmp({3, -3, 24, 0, 40, 0, {}}, {}, Pattern(36, 17)));
  // TGAs our writer makes, then colour-mapped, grey and 16-bit ones.
  std::vector<uint32_t> rows(17 * 6);
  // Runs of four equal pixels do not divide the width of 17, so they cross row ends.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint32_t(i / 4 % 3) * 0x01020304u;
  for (int32_t rle : {0, 1})
    for (int32_t alpha : {0, 1})
      ok = ok && ImgTgaSaveBuffer((tga + "/saved_" + std::to_string(rle) + std::to_string(alpha) + ".tga").c_str(),
                                  rows.data(), 17 * 4, 17, 6, rle, alpha) == IMG_OK;
  // Four 3-byte map entries come first, then eight indices for 4 x 2 pixels, all within the map.
  Bytes map = Pattern(3 * 4, 19);
  map.insert(map.end(), {0, 1, 2, 3, 3, 2, 1, 0});
  ok = ok && Write(tga + "/mapped.tga", Tga({1, 8, 0, 4, 2, 1, 24, 4}, map));
  // Two 16-bit map entries, then packets whose high bit marks a run: 0x83 repeats index 1 four
  // times, and each 0x81 repeats its index twice, making 8 pixels.
  ok = ok && Write(tga + "/mapped16_rle.tga", Tga({9, 8, 0x20, 4, 2, 1, 16, 2}, {0xFF, 0x7F, 0, 0, 0x83, 1, 0x81, 0, 0x81, 1}));
  ok = ok && Write(tga + "/grey_rle.tga", Tga({11, 8, 0, 5, 3, 0, 0, 0}, {0x84, 9, 2, 1, 2, 3, 0x81, 7, 0x83, 200}));
  ok = ok && Write(tga + "/sixteen.tga", Tga({2, 16, 0x20, 3, 2, 0, 0, 0}, Pattern(12, 23)));
  if (!ok) {
    std::fprintf(stderr, "tga_bmp_fuzz_seeds: could not write the seeds\n");
    return 1;
  }
  return 0;
}
