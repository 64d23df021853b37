/*
 * Makes source pictures by piping ImageMagick's convert, by computing ramps, or by reading PAM and
 * PPM files. ProResTestPhotoFrame joins the pieces: photo pixels become planes through
 * ProResTestImageFromRgb16, an empty photo falls back to the gradient, an alpha plane is added on
 * request, and ProResWriteTestFrame encodes the result. Failure shows as an empty vector or false,
 * never as an exception thrown here. Two-byte samples arrive high byte first and are assembled by
 * shifts, so the host's byte order does not matter.
 */
#include "prores/testing/prores_test_images.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

const char kProResTestPhotoPath[] = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";

std::vector<uint16_t> ProResTestPhoto16(int32_t width, int32_t height) {
  if (!std::ifstream(kProResTestPhotoPath).good()) return {};
  // The "!" makes convert ignore the aspect ratio, so the output has exactly the requested size
  // that the header check below demands.
  const std::string command = std::string("convert ") + kProResTestPhotoPath + " -resize " + std::to_string(width) + "x" +
                              std::to_string(height) + "! -depth 16 ppm:- 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  // Magic, width, height, maxval (comments from '#' to the end of a line), then one whitespace byte.
  std::string header;
  int fields = 0, c;
  bool inField = false, inComment = false;
  // The loop must stop on the single whitespace byte after the fourth field, because fread
  // continues from there. For "P6\n640 360\n65535\n" the count reaches 1, 2, 3 and 4 at the four
  // separators. Adding inField counts a separator just when it ends a token, so repeated
  // whitespace does not advance it.
  while (fields < 4 && (c = std::fgetc(pipe)) != EOF) {
    if (inComment) {
      inComment = c != '\n';
      continue;
    }
    if (c == '#') {
      inComment = true;
      continue;
    }
    header.push_back(char(c));
    if (std::isspace(c)) {
      fields += inField;
      inField = false;
    } else {
      inField = true;
    }
  }
  std::vector<uint8_t> raw(size_t(width) * size_t(height) * 6);
  const size_t got = std::fread(raw.data(), 1, raw.size(), pipe);
  // The exit status is not consulted: a failed convert shows up as a bad header or a short read,
  // both tested after the pipe is closed.
  pclose(pipe);
  std::istringstream in(header);
  std::string magic;
  int32_t w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  if (magic != "P6" || w != width || h != height || maxval != 65535 || got != raw.size()) return {};
  std::vector<uint16_t> rgb(raw.size() / 2);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]);
  return rgb;
}

std::vector<uint16_t> ProResTestSoftMask16(int32_t width, int32_t height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Centre, then radii of three eighths of each side. At 640 x 360 this is "320,180 240,135
  // 0,360", with a blur sigma of 16; the 0 before the "x" lets ImageMagick derive the blur radius
  // from sigma.
  const std::string ellipse = std::to_string(width / 2) + "," + std::to_string(height / 2) + " " +
                              std::to_string(width * 3 / 8) + "," + std::to_string(height * 3 / 8) + " 0,360";
  const std::string command = "convert -size " + size + " xc:black -fill white -draw 'ellipse " + ellipse +
                              "' -blur 0x" + std::to_string(std::max(1, width / 40)) +
                              " -depth 16 -endian MSB gray:- 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::vector<uint8_t> raw(size_t(width) * size_t(height) * 2);
  // The gray: stream has no header, so the byte count is the one sign of success.
  const size_t got = std::fread(raw.data(), 1, raw.size(), pipe);
  pclose(pipe);
  if (got != raw.size()) return {};
  std::vector<uint16_t> mask(raw.size() / 2);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]);
  return mask;
}

ProResTestImage ProResTestGradient(int32_t width, int32_t height, int32_t chromaFormat) {
  ProResTestImage image;
  image.width = width;
  image.height = height;
  image.chromaFormat = chromaFormat;
  const int32_t cw = image.ChromaWidth();
  // Maps 0..n-1 onto 0..8191, rounding down: n = 5 gives 0, 2047, 4095, 6143, 8191. A single
  // sample has no slope and would divide by zero, so it gets the middle level.
  const auto ramp = [](int32_t i, int32_t n) { return n > 1 ? 8191 * i / (n - 1) : 4096; };
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.y.push_back((ramp(x, width) + ramp(y, height)) / 2);
    for (int32_t x = 0; x < cw; ++x) {
      image.cb.push_back(ramp(cw - 1 - x, cw));
      image.cr.push_back(ramp(y, height));
    }
  }
  return image;
}

bool ProResTestReadPam(const std::string& path, int32_t* width, int32_t* height, std::vector<uint16_t>* rgb,
                       std::vector<uint16_t>* alpha) {
  std::ifstream file(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int32_t w = 0, h = 0, depth = 3, maxval = 0;
  size_t at = 0;
  if (data.compare(0, 3, "P7\n") == 0) {
    std::istringstream lines(data);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "WIDTH") words >> w;
      if (key == "HEIGHT") words >> h;
      if (key == "DEPTH") words >> depth;
      if (key == "MAXVAL") words >> maxval;
      if (key == "ENDHDR") break;
    }
    at = size_t(lines.tellg());
  } else if (data.compare(0, 2, "P6") == 0) {
    // Width, height, maxval, skipping comments from '#' to the end of a line; then one whitespace byte.
    at = 2;
    int32_t* fields[3] = {&w, &h, &maxval};
    // A field takes no more digits once it reaches 1000000, so it stays below 10000000 and the
    // multiplication cannot overflow.
    for (int32_t* field : fields) {
      while (at < data.size() && (std::isspace(uint8_t(data[at])) || data[at] == '#'))
        if (data[at] == '#') {
          while (at < data.size() && data[at] != '\n') ++at;
        } else {
          ++at;
        }
      while (at < data.size() && std::isdigit(uint8_t(data[at])) && *field < 1000000) *field = *field * 10 + (data[at++] - '0');
    }
    // Exactly one byte is skipped, since the first samples may themselves look like whitespace.
    ++at;
  }
  const int32_t bytes = maxval == 65535 ? 2 : 1;
  // A file that could not be opened leaves w at 0 and fails here too. The outputs are untouched
  // until every test has passed; surplus bytes after the samples are ignored.
  if (w <= 0 || h <= 0 || (depth != 3 && depth != 4) || (maxval != 255 && maxval != 65535) ||
      data.size() < at + size_t(w) * size_t(h) * size_t(depth * bytes))
    return false;
  *width = w;
  *height = h;
  rgb->clear();
  alpha->clear();
  for (size_t i = 0; i < size_t(w) * size_t(h) * size_t(depth); ++i) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + at + i * size_t(bytes);
    // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes
    // 32896.
    const uint16_t v = bytes == 2 ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] * 257);
    (int32_t(i % size_t(depth)) == 3 ? alpha : rgb)->push_back(v);
  }
  return true;
}

ProResTestFrame ProResTestPhotoFrame(int32_t width, int32_t height, const ProResTestOptions& o) {
  std::vector<uint16_t> rgb = ProResTestPhoto16(width, height);
  ProResTestImage image = rgb.empty() ? ProResTestGradient(width, height, o.chromaFormat)
                                      : ProResTestImageFromRgb16(rgb.data(), width, height, o.matrixCode, o.chromaFormat);
  if (o.alphaType) {
    image.alpha = ProResTestSoftMask16(width, height);
    // The fallback ramp wraps at 16 bits: pixel 1771 gets 65527 and pixel 1772 gets 28.
    if (image.alpha.empty())
      for (int32_t i = 0; i < width * height; ++i) image.alpha.push_back(uint16_t(i * 37));
    // Rounds to the nearest 8-bit value, still held in 16-bit elements: 128 gives 0, 129 gives 1,
    // 65535 gives 255.
    if (o.alphaType == 1)
      for (uint16_t& a : image.alpha) a = uint16_t((a + 128) / 257);
  }
  return ProResWriteTestFrame(image, o);
}
