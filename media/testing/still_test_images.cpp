/*
 * Patterned frames go out as PAM files, external tools convert them through the shell, and the
 * results come back as frames to be compared byte by byte. The functions share no state and meet
 * only in TestImage and in the files named by the caller. Pixels stay in B, G, R, A order in
 * memory and are swapped to R, G, B only when written or read. A read that fails gives an empty
 * image, which the comparison then reports as a size mismatch against any non-empty frame.
 */
#include "media/testing/still_test_images.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// A file that cannot be opened reads as an empty string, so callers treat missing and empty files
// alike.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TestImage TestPattern(int32_t width, int32_t height, uint32_t seed, bool alpha, bool grey) {
  TestImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  // Unsigned arithmetic wraps by definition, so equal arguments give the same bytes on every
  // platform.
  uint32_t state = seed * 2654435761u + 12345;
  for (size_t i = 0; i < image.bgra.size(); i += 4) {
    state = state * 1664525u + 1013904223u;
    // The byte offset is turned into a pixel position: with width 5, offset 28 is pixel 7, at x =
    // 2, y = 1.
    const uint32_t x = uint32_t(i / 4) % uint32_t(width), y = uint32_t(i / 4) / uint32_t(width);
    // Smooth ramps with some noise, so that the savers' filters and run lengths all take part.
    image.bgra[i] = uint8_t(x * 7 + seed + (state >> 29));
    image.bgra[i + 1] = grey ? image.bgra[i] : uint8_t(y * 5 + (x & 8 ? 40 : 0));
    image.bgra[i + 2] = grey ? image.bgra[i] : uint8_t(state >> 24);
    // The sum wraps at 256, so alpha jumps within a row: x = 9, y = 0 gives 279, stored as 23.
    image.bgra[i + 3] = alpha ? uint8_t(x * 31 + y * 3) : 255;
  }
  return image;
}

void TestWritePam(const std::string& path, const TestImage& image, bool alpha) {
  // Greyness is found from the pixels, so a single coloured pixel makes the whole file RGB.
  bool grey = true;
  for (size_t i = 0; i < image.bgra.size(); i += 4)
    grey = grey && image.bgra[i] == image.bgra[i + 1] && image.bgra[i] == image.bgra[i + 2];
  const int depth = (grey ? 1 : 3) + (alpha ? 1 : 0);
  const char* tuple = grey ? (alpha ? "GRAYSCALE_ALPHA" : "GRAYSCALE") : (alpha ? "RGB_ALPHA" : "RGB");
  std::string out = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height) +
                    "\nDEPTH " + std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n";
  for (size_t i = 0; i < image.bgra.size(); i += 4) {
    if (grey) {
      out += char(image.bgra[i]);
    } else {
      // PAM stores red first, so the three colour bytes are written in reverse.
      out += char(image.bgra[i + 2]);
      out += char(image.bgra[i + 1]);
      out += char(image.bgra[i]);
    }
    if (alpha) out += char(image.bgra[i + 3]);
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a tool opens it.
  std::ofstream(path, std::ios::binary) << out;
}

bool TestRun(const std::string& command, bool quiet) {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char errors[] = "/tmp/zel-tool-errors-XXXXXX";
  const int fd = mkstemp(errors);
  if (fd < 0) return false;
  // The parentheses run the command in a subshell, so the redirections cover every part of a chain
  // such as "a && b", not just the last.
  const int status = std::system(("(" + command + ") >/dev/null 2>" + errors).c_str());
  const std::string text = ReadAll(errors);
  std::remove(errors);
  close(fd);
  // With `quiet`, stderr text fails the run even at status 0, and is echoed so that the log shows
  // the cause.
  if (!text.empty() && quiet) std::fprintf(stderr, "%s: %s", command.c_str(), text.c_str());
  return status == 0 && (!quiet || text.empty());
}

bool TestHaveStillTools() {
  // "command -v" looks a program up without running it, and the && chain fails at the first one
  // that is not found.
  return TestRun("command -v convert && command -v pngtopam && command -v tgatoppm && command -v bmptopnm && "
                 "command -v ppmtobmp && command -v tifftopnm && command -v tiffinfo && command -v tiff2rgba && "
                 "command -v djpeg && command -v cjpeg && command -v pamtotga");
}

TestImage TestReadPnm(const std::string& path, const std::string& alphaPath) {
  const std::string f = ReadAll(path);
  TestImage image;
  if (f.size() < 3 || f[0] != 'P') return image;
  size_t at = 2;
  // `maxval` stays 0 for a magic number handled by neither branch below, and the later check for
  // 255 then rejects the file.
  int depth = f[1] == '6' ? 3 : 1, maxval = 0;
  // Skips white space and # comments, then reads decimal digits; `at` is left on the first
  // character after them.
  auto number = [&] {
    while (at < f.size() && (std::isspace(uint8_t(f[at])) || f[at] == '#')) {
      if (f[at] == '#')
        while (at < f.size() && f[at] != '\n') ++at;
      else
        ++at;
    }
    int v = 0;
    while (at < f.size() && std::isdigit(uint8_t(f[at]))) v = v * 10 + (f[at++] - '0');
    return v;
  };
  if (f[1] == '7') {
    const size_t end = f.find("ENDHDR\n");
    if (end == std::string::npos) return {};
    std::sscanf(f.c_str() + f.find("WIDTH"), "WIDTH %d", &image.width);
    std::sscanf(f.c_str() + f.find("HEIGHT"), "HEIGHT %d", &image.height);
    std::sscanf(f.c_str() + f.find("DEPTH"), "DEPTH %d", &depth);
    std::sscanf(f.c_str() + f.find("MAXVAL"), "MAXVAL %d", &maxval);
    // 7 is the length of "ENDHDR\n", so `at` lands on the first sample.
    at = end + 7;
  } else if (f[1] == '5' || f[1] == '6') {
    image.width = number(), image.height = number(), maxval = number();
    // Exactly one white space byte ends the header. Skipping more could eat samples whose values
    // happen to be white space characters.
    ++at;
  }
  const size_t pixels = size_t(image.width) * size_t(image.height);
  // Refuses truncated data before any pixel is read: 4 x 2 pixels of depth 3 need 24 bytes after
  // the header.
  if (maxval != 255 || depth < 1 || depth > 4 || f.size() < at + pixels * depth) return {};
  image.bgra.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(f.data()) + at + i * depth;
    const bool colour = depth >= 3;
    image.bgra[4 * i] = colour ? p[2] : p[0];
    image.bgra[4 * i + 1] = colour ? p[1] : p[0];
    image.bgra[4 * i + 2] = p[0];
    // Alpha is the last sample of a pixel: p[1] at depth 2, p[3] at depth 4.
    image.bgra[4 * i + 3] = depth == 2 || depth == 4 ? p[depth - 1] : 255;
  }
  if (!alphaPath.empty()) {
    // The inner call passes no alpha path, so the recursion ends after one level.
    const TestImage alpha = TestReadPnm(alphaPath);
    if (alpha.bgra.size() != image.bgra.size()) return {};
    for (size_t i = 0; i < pixels; ++i) image.bgra[4 * i + 3] = alpha.bgra[4 * i];
  }
  return image;
}

std::string TestCompare(const TestImage& expected, const TestImage& actual) {
  if (expected.width != actual.width || expected.height != actual.height || expected.bgra.size() != actual.bgra.size())
    return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
           std::to_string(expected.width) + "x" + std::to_string(expected.height);
  for (size_t i = 0; i < expected.bgra.size(); ++i)
    if (expected.bgra[i] != actual.bgra[i]) {
      // With width 10, offset 93 is pixel 23, reported as (3, 2) byte 1, the green one.
      const size_t pixel = i / 4;
      return "pixel (" + std::to_string(pixel % size_t(expected.width)) + ", " +
             std::to_string(pixel / size_t(expected.width)) + ") byte " + std::to_string(i % 4) + ": " +
             std::to_string(actual.bgra[i]) + ", expected " + std::to_string(expected.bgra[i]);
    }
  return "";
}
