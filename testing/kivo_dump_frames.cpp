// Tests only: opens a main-format file, decodes every frame and writes each as a picture to look at:
// PPM (P6) for videos without alpha, PAM (RGB_ALPHA) for videos with an alpha plane.
//   kivo_dump_frames FILE FOLDER  ->  FOLDER/frame_00001.ppm, ...
#include <cstdio>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kivo_dump_frames FILE FOLDER\n");
    return 2;
  }
  KivoInstallDecoders();
  HKIVO h = KivoOpen(argv[1], 0);
  if (!h) {
    std::fprintf(stderr, "%s: %s\n", argv[1], KivoLastError());
    return 1;
  }
  const bool alpha = h->flags & KIVO_OPEN_ALPHA;
  const uint32_t w = h->width, rows = h->height;
  std::vector<uint8_t> rgba(size_t{w} * rows * 4);
  int status = 0;
  for (uint32_t n = 1; n <= h->frameCount; ++n) {
    if (!KivoDecodeFrame(h)) {
      std::fprintf(stderr, "frame %u: %s\n", n, KivoLastError());
      status = 1;
      break;
    }
    KivoConvertFrame(h, rgba.data(), int32_t(w * 4), int32_t(rows), 0, 0, KIVO_SURFACE_RGBA);
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%05u.%s", n, alpha ? "pam" : "ppm");
    FILE* out = std::fopen((std::string(argv[2]) + name).c_str(), "wb");
    if (!out) {
      std::perror(name + 1);
      status = 1;
      break;
    }
    if (alpha) {
      std::fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, rows);
      std::fwrite(rgba.data(), 1, rgba.size(), out);
    } else {
      std::fprintf(out, "P6\n%u %u\n255\n", w, rows);
      for (size_t i = 0; i < rgba.size(); i += 4) std::fwrite(&rgba[i], 1, 3, out);
    }
    std::fclose(out);
    KivoAdvanceFrame(h);
  }
  KivoClose(h);
  return status;
}
