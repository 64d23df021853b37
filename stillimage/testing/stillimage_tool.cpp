// A command-line tool to try the still-image library by hand (tests only, not a command word). The
// format follows the file's extension (.png, .tga, .bmp, .jpg, .tif):
//   stillimage_tool info  file
//   stillimage_tool load  file out.pam               (RGB_ALPHA PAM)
//   stillimage_tool load  file.tif out.pam [--page N] [--depth 1|8|24]   (through a descriptor)
//   stillimage_tool save  in.pam file [switches]     (PAM of depth 1, 3 or 4, maxval 255)
// Save switches: PNG a flags number (default 42); TGA --rle and --alpha; BMP --rle (8-bit grey
// from a depth-1 PAM; other depths save 24-bit BMPs); JPEG --quality Q (default 75; grey from a
// depth-1 PAM); TIFF --alpha.
// Each prints the library's result code ("result N", with the PNG detail code when there is one).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stillimage/bmp.h"
#include "stillimage/jpeg.h"
#include "stillimage/png.h"
#include "stillimage/tga.h"
#include "stillimage/tiff.h"

namespace {

enum Format { kPng, kTga, kBmp, kJpeg, kTiff, kUnknown };

// The name must be longer than its extension, so a file called just .png is kUnknown, which main
// answers with the usage text. Three-letter extensions match in either case: PHOTO.JPG gives
// kJpeg.
Format FormatOf(const std::string& path) {
  std::string ext = path.size() > 4 ? path.substr(path.size() - 4) : "";
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".tif" || (path.size() > 5 && path.substr(path.size() - 5) == ".tiff")) return kTiff;
  if (ext == ".jpg" || (path.size() > 5 && path.substr(path.size() - 5) == ".jpeg")) return kJpeg;
  return ext == ".png" ? kPng : ext == ".tga" ? kTga : ext == ".bmp" ? kBmp : kUnknown;
}

// Prints a result and turns it into the exit status: 1 for a negative code, 0 for the rest, so a
// positive code still counts as success. The two codes tested first take their detail from the
// JPEG decoder; after them, a nonzero lastError of this thread is printed even beside a good code.
int Report(int32_t code) {
  if (code == IMG_BAD_DATA || code == IMG_CORRUPT)
    std::printf("result %d (detail %d)\n", code, ImgJpegLastDetail());
  else if (code == IMG_PNG_FAULT || code == IMG_PNG_DEFLATE_EMPTY || ImgThread().lastError)
    std::printf("result %d (detail %d)\n", code, ImgThread().lastError);
  else
    std::printf("result %d\n", code);
  return code < 0 ? 1 : 0;
}

// Takes what a palette getter returned, a count or an error code. Only a count above 0 prints, so
// a failed palette read does not change the result of Info.
void PrintPalette(int32_t entries) {
  if (entries > 0) std::printf("palette %d entries\n", entries);
}

int Info(const char* path, Format format) {
  uint8_t palette[1024];
  int32_t code;
  if (format == kTga) {
    ImgTgaInfo info;
    if ((code = ImgTgaGetInfo(path, &info)) == IMG_OK) {
      // descriptorHigh starts at bit 4 of the descriptor byte, so its bit 1 is the file's bit 5: a
      // descriptor of 0x20 gives 2 and prints top-left 1.
      std::printf("size %dx%d, image type %d, pixel depth %d, alpha bits %d, colour map type %d (%d bits), top-left %d\n",
                  info.width, info.height, info.imageType, info.pixelDepth, info.alphaBits, info.colourMapType,
                  info.colourMapBits, (info.descriptorHigh >> 1) & 1);
      PrintPalette(ImgTgaGetPalette(path, palette));
    }
  } else if (format == kBmp) {
    ImgBmpInfo info;
    if ((code = ImgBmpGetInfo(path, &info)) == IMG_OK) {
      std::printf("size %dx%d, bit count %d, compression %u, colours used %u, image bytes %u\n", info.width, info.height,
                  info.bitCount, info.compression, info.clrUsed, info.sizeImage);
      PrintPalette(ImgBmpGetPalette(path, palette));
    }
  } else if (format == kTiff) {
    ImgTiffInfo info;
    if ((code = ImgTiffGetInfo(path, &info)) == IMG_OK) {
      std::printf("size %dx%d, %s-endian, bits per sample %d, compression %d, samples %d, photometric %d, planar %d, "
                  "bits per pixel %d\n", info.width, info.height, info.byteOrder == 19789 ? "big" : "little",
                  info.bitsPerSample, info.compression, info.samplesPerPixel, info.photometric, info.planarConfig,
                  info.bitsPerPixel);
      PrintPalette(ImgTiffGetPalette(path, palette));
    }
  } else if (format == kJpeg) {
    ImgJpegInfo info;
    if ((code = ImgJpegGetInfo(path, &info)) == IMG_OK) {
      std::printf("size %dx%d, frame type %d, components %d, precision %d, sampling", info.width, info.height,
                  info.frameType, info.components, info.precision);
      // Each sampling byte packs the horizontal factor in its high four bits and the vertical one
      // in its low four: 0x21 prints as 2x1.
      for (int i = 0; i < info.components; ++i) std::printf(" %dx%d", info.sampling[i] >> 4, info.sampling[i] & 15);
      std::printf(", bits per pixel %d\n", info.bitsPerPixel);
    }
  } else {
    ImgPngInfo info;
    if ((code = ImgPngGetInfo(path, &info)) == IMG_OK) {
      std::printf("size %dx%d, bit depth %d, colour type %d, layout %d, interlaced %d, bits per pixel %d\n", info.width,
                  info.height, info.bitDepth, info.colourType, info.layout, info.interlaced, info.bitsPerPixel);
      if (info.trnsPresent) std::printf("tRNS %d %d %d (count %d)\n", info.trnsValues[0], info.trnsValues[1], info.trnsValues[2], info.trnsCount);
      if (info.physUnit || info.physX) std::printf("pHYs %u x %u, unit %d\n", info.physX, info.physY, info.physUnit);
      if (info.gamma) std::printf("gAMA %u\n", info.gamma);
      PrintPalette(ImgPngGetPalette(path, palette));
    }
  }
  return Report(code);
}

// A BMP or JPEG into a descriptor of the depth the file needs, then to BGRA rows through its palette.
int32_t LoadDescriptor(const char* path, Format format, std::vector<uint8_t>& pixels, int32_t* width, int32_t* height) {
  ImgBmpInfo bmp;
  ImgJpegInfo jpeg;
  // Only the info struct of the file's own format is filled, so each later use must choose by
  // format again.
  int32_t code = format == kBmp ? ImgBmpGetInfo(path, &bmp) : ImgJpegGetInfo(path, &jpeg);
  if (code) return code;
  const int32_t w = format == kBmp ? bmp.width : jpeg.width, h = format == kBmp ? bmp.height : jpeg.height;
  // The depths used are 1, 8 and 24 bits: a 4-bit BMP goes to 8, 16-bit and 32-bit ones go to 24,
  // and a JPEG of one component goes to 8.
  const int32_t depth =
      format == kBmp ? (bmp.bitCount == 1 ? 1 : bmp.bitCount <= 8 ? 8 : 24) : jpeg.components == 1 ? 8 : 24;
  ImgDescriptor d;
  if ((code = ImgDescriptorAlloc(&d, w, h, depth))) return code;
  if ((code = format == kBmp ? ImgBmpLoad(path, &d) : ImgJpegLoad(path, &d)) == IMG_OK) {
    *width = w, *height = h;
    // Widening before the product matters: 30000 x 30000 x 4 is 3.6 billion, past the range of
    // int32_t.
    pixels.resize(size_t(*width) * size_t(*height) * 4);
    uint8_t* out = pixels.data();
    for (int32_t y = 0; y < *height; ++y) {
      const uint8_t* row = ImgDescriptorRow(&d, y);
      for (int32_t x = 0; x < *width; ++x, out += 4) {
        // 24-bit rows hold the colour itself; the others index 4-byte palette entries. At depth 1
        // the leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 7 - 2 = 5, then
        // masked to one bit.
        const uint8_t* p = depth == 24 ? row + 3 * x : d.palette + 4 * (depth == 8 ? row[x] : row[x / 8] >> (7 - x % 8) & 1);
        out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255;
      }
    }
  }
  // Reached after a failed load too, so the descriptor is released on every path on which its
  // allocation succeeded.
  ImgDescriptorFree(&d);
  return code;
}

// A TIFF page into a descriptor of the given depth, then to BGRA rows (alpha 255).
int32_t LoadTiffDescriptor(const char* path, int32_t page, int32_t depth, std::vector<uint8_t>& pixels, int32_t* width,
                           int32_t* height) {
  ImgTiffDirectory dir;
  int32_t code = ImgTiffReadDirectoryFrom({path, nullptr, 0}, &dir, page, 1);
  if (code) return code;
  // Sizes are checked before they reach the allocation and the size_t casts below, where a
  // negative one would become huge.
  if (dir.width <= 0 || dir.height <= 0) return IMG_TIFF_BAD;
  ImgDescriptor d;
  if ((code = ImgDescriptorAlloc(&d, dir.width, dir.height, depth))) return code;
  if ((code = ImgTiffLoadDescriptor({path, nullptr, 0}, &d, page, 1, nullptr)) == IMG_OK) {
    *width = dir.width, *height = dir.height;
    pixels.resize(size_t(*width) * size_t(*height) * 4);
    uint8_t* out = pixels.data();
    for (int32_t y = 0; y < *height; ++y) {
      const uint8_t* row = ImgDescriptorRow(&d, y);
      for (int32_t x = 0; x < *width; ++x, out += 4) {
        const uint8_t* p = depth == 24 ? row + 3 * x : d.palette + 4 * (depth == 8 ? row[x] : row[x / 8] >> (7 - x % 8) & 1);
        out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255;
      }
    }
  }
  ImgDescriptorFree(&d);
  return code;
}

// Decodes the file to BGRA rows in memory, then writes them as a PAM. The switches in argv start
// after the two paths and belong to TIFF alone. A bad switch returns 2 and a PAM that cannot be
// created returns 1; otherwise the status comes from Report.
int Load(const char* path, const char* pamPath, Format format, int argc, char** argv) {
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0, code;
  int32_t page = -1, depth = 0;
  // The --depth test reads its value inside the condition and has an empty body: 1, 8 and 24 are
  // kept in depth, while another value, or a missing one, falls to the error, which still names
  // --depth because s was taken before i moved on.
  for (int i = 0; i < argc; ++i) {
    std::string s = argv[i];
    if (format == kTiff && s == "--page" && i + 1 < argc) {
      page = std::atoi(argv[++i]);
    } else if (format == kTiff && s == "--depth" && i + 1 < argc &&
               ((depth = std::atoi(argv[++i])) == 1 || depth == 8 || depth == 24)) {
    } else {
      std::fprintf(stderr, "switch %s does not apply here\n", s.c_str());
      return 2;
    }
  }
  // A page of -1 and a depth of 0 mean not given. Either switch selects the descriptor route;
  // without them ImgTiffLoad fills the BGRA rows directly.
  if (format == kTiff && (page != -1 || depth)) {
    if (!depth) {
      ImgTiffDirectory dir;
      if ((code = ImgTiffReadDirectoryFrom({path, nullptr, 0}, &dir, page, 1))) return Report(code);
      // Without --depth the page's own bits per pixel choose: 24 stays 24, and anything else is
      // asked for at 8.
      depth = dir.bitsPerPixel == 24 ? 24 : 8;
    }
    code = LoadTiffDescriptor(path, page, depth, pixels, &width, &height);
  } else if (format == kTiff) {
    ImgTiffInfo info;
    if ((code = ImgTiffGetInfo(path, &info)) == IMG_OK) {
      width = info.width, height = info.height;
      pixels.resize(size_t(width) * size_t(height) * 4);
      code = ImgTiffLoad(path, pixels.data(), width * 4, width, height);
    }
  } else if (format == kBmp || format == kJpeg) {
    code = LoadDescriptor(path, format, pixels, &width, &height);
  } else {
    ImgTgaInfo tga;
    ImgPngInfo png;
    code = format == kTga ? ImgTgaGetInfo(path, &tga) : ImgPngGetInfo(path, &png);
    if (code == IMG_OK) {
      width = format == kTga ? tga.width : png.width;
      height = format == kTga ? tga.height : png.height;
      pixels.resize(size_t(width) * size_t(height) * 4);
      code = (format == kTga ? ImgTgaLoad : ImgPngLoad)(path, pixels.data(), width * 4, width, height);
    }
  }
  // The output is opened only after a good decode, so a failed load leaves an existing PAM as it
  // was.
  if (code != IMG_OK) return Report(code);
  FILE* out = std::fopen(pamPath, "wb");
  if (!out) {
    std::fprintf(stderr, "cannot create %s\n", pamPath);
    return 1;
  }
  std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
  // PAM wants red first while the pixels have blue first: 10 20 30 255 becomes 30 20 10 255.
  for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  std::fwrite(pixels.data(), 1, pixels.size(), out);
  std::fclose(out);
  return Report(code);
}

// Reads a PAM of depth 1, 3 or 4 and maxval 255 as BGRA rows; returns what is wrong with the file, or "".
// The samples the header claims are checked against the file's size before any is allocated.
std::string ReadPam(const char* path, std::vector<uint8_t>& pixels, int* width, int* height, int* depth) {
  FILE* in = std::fopen(path, "rb");
  if (!in) return "cannot be opened";
  char line[256];
  int maxval = 0;
  *width = *height = *depth = 0;
  bool ok = std::fgets(line, sizeof line, in) && std::strcmp(line, "P7\n") == 0;
  // Each line is tried against all four keywords, and one that does not match leaves its value
  // alone, so their order is free and lines such as TUPLTYPE are passed over. If ENDHDR never
  // comes, the loop stops at the end of the file, where no samples are left and the size check
  // fails.
  while (ok && std::fgets(line, sizeof line, in) && std::strcmp(line, "ENDHDR\n") != 0) {
    std::sscanf(line, "WIDTH %d", width);
    std::sscanf(line, "HEIGHT %d", height);
    std::sscanf(line, "DEPTH %d", depth);
    std::sscanf(line, "MAXVAL %d", &maxval);
  }
  // With both sides below 65536 the sample count is at most about 17.2 billion, which a 64-bit
  // size_t holds.
  ok = ok && *width > 0 && *height > 0 && (*depth == 1 || *depth == 3 || *depth == 4) && maxval == 255 &&
       *width < 65536 && *height < 65536;
  if (!ok) {
    std::fclose(in);
    return "is not a PAM of depth 1, 3 or 4 with maxval 255";
  }
  const size_t claimed = size_t(*width) * size_t(*height) * size_t(*depth);
  const long headerEnd = std::ftell(in);
  const bool sized = headerEnd >= 0 && std::fseek(in, 0, SEEK_END) == 0;
  const long fileEnd = sized ? std::ftell(in) : -1;
  // A failed position query ends here as well: with headerEnd and fileEnd both -1 their difference
  // is 0, less than the one or more bytes claimed. Bytes beyond the claimed samples are allowed
  // and ignored.
  if (fileEnd < headerEnd || size_t(fileEnd - headerEnd) < claimed || std::fseek(in, headerEnd, SEEK_SET) != 0) {
    std::fclose(in);
    return "holds fewer samples than its header claims";
  }
  std::vector<uint8_t> samples(claimed);
  ok = std::fread(samples.data(), 1, samples.size(), in) == samples.size();
  std::fclose(in);
  if (!ok) return "cannot be read";
  pixels.resize(size_t(*width) * size_t(*height) * 4);
  for (size_t i = 0, j = 0; i < pixels.size(); i += 4, j += size_t(*depth)) {
    if (*depth == 1) {
      pixels[i] = pixels[i + 1] = pixels[i + 2] = samples[j];
    } else {
      pixels[i] = samples[j + 2], pixels[i + 1] = samples[j + 1], pixels[i + 2] = samples[j];
    }
    pixels[i + 3] = *depth == 4 ? samples[j + 3] : 255;
  }
  return "";
}

// A grey descriptor (8 bits) from a depth-1 PAM, else 24 bits, saved as BMP or JPEG.
int32_t SaveDescriptor(const char* path, Format format, const std::vector<uint8_t>& pixels, int width, int height,
                       bool grey, int32_t option) {
  ImgDescriptor d;
  int32_t code = ImgDescriptorAlloc(&d, width, height, grey ? 8 : 24);
  if (code) return code;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = ImgDescriptorRow(&d, y);
    const uint8_t* in = pixels.data() + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x) {
      // The three colour bytes of a grey pixel are equal, as ReadPam wrote them, so the first is
      // enough; otherwise three bytes are copied and alpha is dropped.
      if (grey)
        row[x] = in[4 * x];
      else
        std::memcpy(row + 3 * x, in + 4 * x, 3);
    }
  }
  // option is the run-length flag for a BMP and the quality for a JPEG.
  code = format == kBmp ? ImgBmpSave(path, &d, option) : ImgJpegSave(path, &d, option);
  ImgDescriptorFree(&d);
  return code;
}

// All switches are checked before the PAM is read, so a wrong one returns 2 without touching
// either file.
int Save(const char* pamPath, const char* path, Format format, int argc, char** argv) {
  bool rle = false, alpha = false;
  int32_t flags = IMG_PNG_DEFAULT_FLAGS, quality = 75;
  for (int i = 0; i < argc; ++i) {
    std::string s = argv[i];
    if (s == "--quality" && format == kJpeg && i + 1 < argc) {
      quality = std::atoi(argv[++i]);
    } else if (s == "--rle" && (format == kTga || format == kBmp)) {
      rle = true;
    } else if (s == "--alpha" && (format == kTga || format == kTiff)) {
      alpha = true;
    } else if (format == kPng && i == 0 && !s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) {
      // A flags number is taken only as the first switch and must start with a digit, so -1 is
      // refused like an unknown switch.
      flags = std::atoi(s.c_str());
    } else {
      std::fprintf(stderr, "switch %s does not apply to this format\n", s.c_str());
      return 2;
    }
  }
  std::vector<uint8_t> pixels;
  int width, height, depth;
  const std::string wrong = ReadPam(pamPath, pixels, &width, &height, &depth);
  if (!wrong.empty()) {
    std::fprintf(stderr, "%s %s\n", pamPath, wrong.c_str());
    return 1;
  }
  // For TIFF and TGA only --alpha asks for the alpha channel; PNG below goes by the PAM's depth of
  // 4 instead.
  if (format == kTiff) return Report(ImgTiffSaveBuffer(path, pixels.data(), width * 4, width, height, alpha));
  if (format == kTga) return Report(ImgTgaSaveBuffer(path, pixels.data(), width * 4, width, height, rle, alpha));
  if (format == kBmp || format == kJpeg)
    return Report(SaveDescriptor(path, format, pixels, width, height, depth == 1, format == kBmp ? rle : quality));
  return Report(ImgPngSaveBuffer(path, pixels.data(), width * 4, width, height, flags, depth == 4));
}

}  // namespace

int main(int argc, char** argv) {
  std::string word = argc > 1 ? argv[1] : "";
  // Saving takes the format from the output path, since its input is a PAM; info and load take it
  // from the file they read.
  Format format = argc > 3 && word == "save" ? FormatOf(argv[3]) : argc > 2 ? FormatOf(argv[2]) : kUnknown;
  if (format != kUnknown) {
    if (word == "info" && argc == 3) return Info(argv[2], format);
    if (word == "load" && argc >= 4) return Load(argv[2], argv[3], format, argc - 4, argv + 4);
    if (word == "save" && argc >= 4) return Save(argv[2], argv[3], format, argc - 4, argv + 4);
  }
  std::fprintf(stderr,
               "usage: stillimage_tool info file.(png|tga|bmp|jpg|tif)\n"
               "       stillimage_tool load file.(png|tga|bmp|jpg|tif) out.pam\n"
               "       stillimage_tool load file.tif out.pam [--page N] [--depth 1|8|24]\n"
               "       stillimage_tool save in.pam out.png [flags]\n"
               "       stillimage_tool save in.pam out.tga [--rle] [--alpha]\n"
               "       stillimage_tool save in.pam out.bmp [--rle]\n"
               "       stillimage_tool save in.pam out.jpg [--quality Q]\n"
               "       stillimage_tool save in.pam out.tif [--alpha]\n");
  // A usage error ends with 2, as a bad switch does, which keeps it apart from the 1 of a failed
  // operation.
  return 2;
}
