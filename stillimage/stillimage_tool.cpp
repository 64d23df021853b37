// A command-line tool to try the still-image library by hand (tests only, not a command word):
//   stillimage_tool info  file.png
//   stillimage_tool load  file.png out.pam        (RGB_ALPHA PAM)
//   stillimage_tool save  in.pam out.png [flags]  (RGB or RGB_ALPHA PAM, maxval 255; flags default 42)
// Each prints the library's result code ("result N", with the PNG detail code when there is one).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stillimage/png.h"

namespace {

// Turns a library code into both output and exit status: negative codes give 1, zero and positive
// ones give 0. The detail is printed whenever the thread's last error is set, and for two codes
// even when it is 0.
int Report(int32_t code) {
  if (code == IMG_PNG_FAULT || code == IMG_PNG_DEFLATE_EMPTY || ImgThread().lastError)
    std::printf("result %d (detail %d)\n", code, ImgThread().lastError);
  else
    std::printf("result %d\n", code);
  return code < 0 ? 1 : 0;
}

int Info(const char* path) {
  ImgPngInfo info;
  int32_t code = ImgPngGetInfo(path, &info);
  if (code == IMG_OK) {
    std::printf("size %dx%d, bit depth %d, colour type %d, layout %d, interlaced %d, bits per pixel %d\n", info.width,
                info.height, info.bitDepth, info.colourType, info.layout, info.interlaced, info.bitsPerPixel);
    if (info.trnsPresent) std::printf("tRNS %d %d %d (count %d)\n", info.trnsValues[0], info.trnsValues[1], info.trnsValues[2], info.trnsCount);
    // With both the unit and the horizontal value at 0 nothing is printed.
    if (info.physUnit || info.physX) std::printf("pHYs %u x %u, unit %d\n", info.physX, info.physY, info.physUnit);
    if (info.gamma) std::printf("gAMA %u\n", info.gamma);
    // Room for 256 entries of four bytes. A result of zero or less merely omits the palette line;
    // the code passed to Report is still the one from reading the info.
    uint8_t palette[1024];
    int32_t entries = ImgPngGetPalette(path, palette);
    if (entries > 0) std::printf("palette %d entries\n", entries);
  }
  return Report(code);
}

// Reads the size first, because the caller of ImgPngLoad supplies the pixel buffer. The output
// file is created only after decoding succeeded, so a bad PNG leaves an existing PAM alone.
int Load(const char* path, const char* pamPath) {
  ImgPngInfo info;
  int32_t code = ImgPngGetInfo(path, &info);
  if (code != IMG_OK) return Report(code);
  // Widening each factor first keeps the product from overflowing int for large pictures.
  std::vector<uint8_t> pixels(size_t(info.width) * size_t(info.height) * 4);
  code = ImgPngLoad(path, pixels.data(), info.width * 4, info.width, info.height);
  if (code != IMG_OK) return Report(code);
  FILE* out = std::fopen(pamPath, "wb");
  if (!out) {
    std::fprintf(stderr, "cannot create %s\n", pamPath);
    return 1;
  }
  std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", info.width, info.height);
  // The library delivers blue first and PAM wants red first, so bytes 0 and 2 of each pixel change
  // places; green and alpha stay.
  for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  std::fwrite(pixels.data(), 1, pixels.size(), out);
  std::fclose(out);
  return Report(code);
}

// Reads a PAM of depth 3 or 4 and maxval 255 as BGRA rows; returns what is wrong with the file, or "".
// The samples the header claims are checked against the file's size before any is allocated.
std::string ReadPam(const char* path, std::vector<uint8_t>& pixels, int* width, int* height, int* depth) {
  FILE* in = std::fopen(path, "rb");
  if (!in) return "cannot be opened";
  char line[256];
  int maxval = 0;
  *width = *height = *depth = 0;
  // fgets keeps the newline, so the first line must be exactly P7.
  bool ok = std::fgets(line, sizeof line, in) && std::strcmp(line, "P7\n") == 0;
  // Each line is tried against all four patterns, and sscanf stores a number only when the keyword
  // matches. Fields may thus come in any order, and other lines such as TUPLTYPE are passed over.
  // If ENDHDR is absent the loop stops at the end of the file, where no samples remain, and the
  // size check refuses it.
  while (ok && std::fgets(line, sizeof line, in) && std::strcmp(line, "ENDHDR\n") != 0) {
    std::sscanf(line, "WIDTH %d", width);
    std::sscanf(line, "HEIGHT %d", height);
    std::sscanf(line, "DEPTH %d", depth);
    std::sscanf(line, "MAXVAL %d", &maxval);
  }
  // Sides below 65536 keep the claimed size at no more than about 17 GB, which a 64-bit size_t
  // holds easily.
  ok = ok && *width > 0 && *height > 0 && (*depth == 3 || *depth == 4) && maxval == 255 && *width < 65536 && *height < 65536;
  if (!ok) {
    std::fclose(in);
    return "is not a PAM of depth 3 or 4 with maxval 255";
  }
  const size_t claimed = size_t(*width) * size_t(*height) * size_t(*depth);
  const long headerEnd = std::ftell(in);
  const bool sized = headerEnd >= 0 && std::fseek(in, 0, SEEK_END) == 0;
  const long fileEnd = sized ? std::ftell(in) : -1;
  // Input that cannot seek is refused here too. If ftell failed, both positions are -1 and their
  // difference 0 is below the claim, which is at least 3. Extra bytes after the samples are
  // accepted. A 2 x 2 picture of depth 3 claims 12 bytes, so 11 are refused.
  if (fileEnd < headerEnd || size_t(fileEnd - headerEnd) < claimed || std::fseek(in, headerEnd, SEEK_SET) != 0) {
    std::fclose(in);
    return "holds fewer samples than its header claims";
  }
  std::vector<uint8_t> samples(claimed);
  ok = std::fread(samples.data(), 1, samples.size(), in) == samples.size();
  std::fclose(in);
  if (!ok) return "cannot be read";
  pixels.resize(size_t(*width) * size_t(*height) * 4);
  // i steps through four-byte output pixels while j steps by the input depth. Red and blue trade
  // places, and depth 3 gets alpha 255.
  for (size_t i = 0, j = 0; i < pixels.size(); i += 4, j += size_t(*depth)) {
    pixels[i] = samples[j + 2], pixels[i + 1] = samples[j + 1], pixels[i + 2] = samples[j];
    pixels[i + 3] = *depth == 4 ? samples[j + 3] : 255;
  }
  return "";
}

int Save(const char* pamPath, const char* path, int32_t flags) {
  std::vector<uint8_t> pixels;
  int width, height, depth;
  // An empty string means success. If the file cannot be opened, the three sizes are never set, so
  // they must not be used before this result is checked.
  const std::string wrong = ReadPam(pamPath, pixels, &width, &height, &depth);
  if (!wrong.empty()) {
    std::fprintf(stderr, "%s %s\n", pamPath, wrong.c_str());
    return 1;
  }
  // The PAM's depth decides whether the PNG keeps alpha: depth 3 is saved as plain RGB.
  return Report(ImgPngSaveBuffer(path, pixels.data(), width * 4, width, height, flags, depth == 4));
}

}  // namespace

int main(int argc, char** argv) {
  std::string word = argc > 1 ? argv[1] : "";
  if (word == "info" && argc == 3) return Info(argv[2]);
  if (word == "load" && argc == 4) return Load(argv[2], argv[3]);
  // atoi turns text that is not a number into 0, which is a valid flag value and not the default.
  if (word == "save" && (argc == 4 || argc == 5)) return Save(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : IMG_PNG_DEFAULT_FLAGS);
  std::fprintf(stderr,
               "usage: stillimage_tool info file.png\n"
               "       stillimage_tool load file.png out.pam\n"
               "       stillimage_tool save in.pam out.png [flags]\n");
  // Status 2 marks a wrong command line, apart from the 1 of an operation that failed.
  return 2;
}
