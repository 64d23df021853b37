/*
 * Supplies JPEG tests with pictures and with a second opinion on decoding. Test photos are made
 * from an installed wallpaper with command-line tools and kept in the caller's folder for reuse. A
 * JPEG can then be decoded by djpeg or by the library, and both ways end in the same layout,
 * tightly packed grey or RGB rows from the top, so that two results can be compared sample by
 * sample.
 */
#include "stillimage/testing/jpeg_test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

const char kPhoto[] = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";

}  // namespace

// Returns the name of the first tool or file that is not available, or an empty string when all
// are there, so a caller can say what it lacks.
std::string JpegToolsMissing() {
  for (const char* tool : {"cjpeg", "djpeg", "jpegtran", "convert"})
    if (JpegTestRun(std::string("command -v ") + tool + " >/dev/null") != 0) return tool;
  if (JpegTestRun(std::string("test -r ") + kPhoto) != 0) return kPhoto;
  return "";
}

std::string JpegTestPhoto(const std::string& folder, int32_t width, int32_t height, bool grey) {
  const std::string path =
      folder + "/photo_" + std::to_string(width) + "x" + std::to_string(height) + (grey ? ".pgm" : ".ppm");
  if (std::ifstream(path).good()) return path;
  // The photo decoded once (ImageMagick reads that faster than the JPEG); small sizes from a
  // medium one.
  std::string source = folder + "/photo_source.ppm";
  if (!std::ifstream(source).good() && JpegTestRun(std::string("djpeg -outfile ") + source + " " + kPhoto) != 0)
    return "";
  // The recursion ends after one step, since a width of 1000 fails the condition. The medium
  // picture is always made in colour, so grey and colour requests share it.
  if (width < 1000 && height < 562) source = JpegTestPhoto(folder, 1000, 562, false);
  // The exclamation mark makes ImageMagick ignore the aspect ratio and hit the requested size
  // exactly.
  const std::string command = "convert " + source + " -resize " + std::to_string(width) + "x" +
                              std::to_string(height) + "! " + (grey ? "-colorspace Gray -depth 8 pgm:" : "-depth 8 ppm:") +
                              path;
  return JpegTestRun(command) == 0 ? path : "";
}

// Zero means success. Other values are the raw status from std::system, not an exit code, so
// compare them only with 0.
int JpegTestRun(const std::string& command) { return std::system(command.c_str()); }

JpegTestImage JpegTestReadPnm(const std::string& path) {
  const Bytes file = ReadFile(path);
  JpegTestImage image;
  if (file.size() < 2 || file[0] != 'P' || (file[1] != '5' && file[1] != '6')) return image;
  // Header: magic, width, height, maxval, one whitespace byte.
  size_t at = 2;
  int32_t fields[3] = {};
  // Comment lines are not understood: a field that does not start with a digit stays 0, and so do
  // those after it, which fails the maxval check below.
  for (int32_t& field : fields) {
    while (at < file.size() && std::isspace(file[at])) ++at;
    while (at < file.size() && std::isdigit(file[at])) field = field * 10 + (file[at++] - '0');
  }
  // Skips exactly one byte, because a first sample of, say, 32 or 10 would itself look like
  // whitespace.
  ++at;
  image.width = fields[0], image.height = fields[1], image.channels = file[1] == '5' ? 1 : 3;
  const size_t bytes = size_t(image.width) * size_t(image.height) * size_t(image.channels);
  // Returns a fresh image, since the sizes were already filled in. Bytes after the last sample are
  // ignored.
  if (fields[2] != 255 || at + bytes > file.size()) return {};
  image.pixels.assign(file.begin() + long(at), file.begin() + long(at + bytes));
  return image;
}

JpegTestImage JpegTestDjpeg(const std::string& jpeg) {
  const std::string out = jpeg + ".pnm";
  // The options fix how djpeg calculates: the accurate integer transform and plain repetition of
  // chroma samples instead of smoothing.
  if (JpegTestRun("djpeg -dct int -nosmooth -pnm -outfile " + out + " " + jpeg) != 0) return {};
  JpegTestImage image = JpegTestReadPnm(out);
  std::remove(out.c_str());
  return image;
}

int32_t JpegTestLoad(const ImgSource& source, JpegTestImage* image) {
  ImgJpegInfo info;
  int32_t code = ImgJpegReadInfo(source, &info);
  if (code) return code;
  const int32_t depth = info.components == 1 ? 8 : 24;
  ImgDescriptor d;
  if ((code = ImgDescriptorAlloc(&d, info.width, info.height, depth))) return code;
  // A failed decode skips the copy but still reaches the release below, and leaves the caller's
  // image as it was.
  if ((code = ImgJpegDecode(source, &d, 0, 0)) == IMG_OK) {
    image->width = info.width, image->height = info.height, image->channels = depth / 8;
    image->pixels.resize(size_t(info.width) * size_t(info.height) * size_t(image->channels));
    uint8_t* out = image->pixels.data();
    for (int32_t y = 0; y < info.height; ++y) {
      // Fetching each row by number keeps any row padding or storage order out of the result.
      // Colour rows are stored blue first and turned into RGB.
      const uint8_t* row = ImgDescriptorRow(&d, y);
      if (depth == 8) {
        std::memcpy(out, row, size_t(info.width));
        out += info.width;
      } else {
        for (int32_t x = 0; x < info.width; ++x, out += 3) out[0] = row[3 * x + 2], out[1] = row[3 * x + 1], out[2] = row[3 * x];
      }
    }
  }
  ImgDescriptorFree(&d);
  return code;
}

// A mismatch in shape gives 256, one more than two bytes can differ, so it exceeds every real
// tolerance. Two images of equal shape without pixels give 0, so check first that loading worked.
int JpegTestMaxDifference(const JpegTestImage& a, const JpegTestImage& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.pixels.size() != b.pixels.size())
    return 256;
  int most = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return most;
}
