// Feeds up to eight frame-size blocks (any rates, 0 to 3 frames or more, huge sizes) and a script of
// view operations to the analyzer's view maths: positions and scales stay finite and every loop ends;
// then paints the series picture of the final view.
// Byte 0: the file count (low 3 bits + 1); then per file its rate numerator, denominator and frame
// count (one byte each) and one 32-bit size per frame; the rest is the script, two bytes a step.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analyzer/ana_main.h"
#include "analyzer/ana_raster.h"
#include "analyzer/ana_view.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= uint32_t{Byte()} << (8 * i);
    return w;
  }
};

void CheckFinite(const AnaSettings& view) {
  if (!std::isfinite(view.horizontalScale) || !std::isfinite(view.horizontalOffset) ||
      !std::isfinite(view.scrollVelocity))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const int32_t files = (in.Byte() & 7) + 1;
  std::vector<std::vector<uint32_t>> blocks;
  AnaData anaFiles = {};
  // The series and names are the caller's to free.
  struct Release {
    AnaData& data;
    ~Release() {
      for (int32_t f = 0; f < data.fileCount; ++f) {
        std::free(data.series[f].points);
        std::free(data.series[f].averages);
        std::free(const_cast<char*>(data.files[f].name));
      }
    }
  } release{anaFiles};
  for (int32_t f = 0; f < files; ++f) {
    const uint32_t numerator = in.Byte(), denominator = in.Byte(), frames = in.Byte();
    std::vector<uint32_t> block = {64, 48, frames, numerator * 1000 + 1, denominator + 1, 0, 0, 0};
    for (uint32_t i = 0; i < frames; ++i) block.push_back(in.Word());
    blocks.push_back(block);
    if (!AnaAddFile(&anaFiles, blocks.back().data(), "clip.kv2")) std::abort();
  }
  AnaBuildAverages(&anaFiles);
  anaFiles.widestName = 9 * 8;
  if (anaFiles.files[0].frameCount < 2) return 0;  // the program ends before its first graph
  AnaSettings view;
  const int32_t width = 200 + in.Byte() * 8, height = 150 + in.Byte() * 4;
  AnaFinishLoading(&anaFiles, &view, width);
  const AnaLayout layout = AnaComputeLayout(anaFiles, width, height);
  const float plotWidth = static_cast<float>(std::max(layout.PlotWidth(), 1));
  AnaClampZoom(anaFiles, &view, plotWidth);
  AnaClampScroll(anaFiles, &view, plotWidth);
  while (in.at < in.size) {
    const uint8_t op = in.Byte(), arg = in.Byte();
    switch (op % 8) {
      case 0: AnaKeyScroll(anaFiles, &view, plotWidth, arg & 1, arg & 2, arg & 4, arg & 8); break;
      case 1:
        for (int32_t frame = 0; frame < 4; ++frame) AnaSmoothScroll(anaFiles, &view, plotWidth, arg / 255.0f, false);
        break;
      case 2: AnaDragZoom(anaFiles, &view, layout, layout.x0 + arg * 4, layout.x0 + (255 - arg) * 4); break;
      case 3: AnaWheelZoom(anaFiles, &view, layout, arg * 5, static_cast<int8_t>(arg) / 4.0f); break;
      case 4:
        for (int32_t f = 0; f < anaFiles.fileCount; ++f) {
          const int32_t frame = AnaHoverFrame(anaFiles, view, layout, f, arg * 5);
          if (frame >= anaFiles.files[f].frameCount) std::abort();
        }
        break;
      case 5: {
        int32_t every = 0, mantissa = 0;
        const double step = AnaTimeStep((plotWidth - view.horizontalOffset) / view.horizontalScale, &every);
        const double grid = AnaGridStep(AnaNiceCeiling(anaFiles.largestRate), layout.PlotHeight(), &mantissa);
        if (!(step > 0) || every < 1 || !(grid > 0)) std::abort();
        break;
      }
      case 6:
        (void)AnaFormatTime(view.horizontalOffset / -view.horizontalScale, arg % 3, anaFiles.longestTime, arg & 4);
        (void)AnaFormatCommas(AnaClampedCount(static_cast<double>(anaFiles.largestRate) * arg));
        break;
      default: AnaSmoothScroll(anaFiles, &view, plotWidth, 1 / 60.0f, true); break;
    }
    CheckFinite(view);
  }
  // The series picture of the final view (its plot cut to a small one; the painting stays inside it).
  const float top = AnaNiceCeiling(anaFiles.largestFrame);
  view.verticalScale = top > 0 ? layout.PlotHeight() / top : 0.001f;
  AnaRasterImage image;
  const int32_t pictureWidth = std::min(layout.PlotWidth(), 256), pictureHeight = std::min(layout.PlotHeight(), 128);
  (void)AnaSeriesDense(anaFiles, view, pictureWidth);
  AnaRasterSeries(anaFiles, view, pictureWidth, pictureHeight, &image);
  if (image.rgba.size() != static_cast<size_t>(std::max(pictureWidth, 0)) * std::max(pictureHeight, 0)) std::abort();
  return 0;
}
