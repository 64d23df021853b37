// Test frame writer: turns a picture into a legal second-generation frame (intra, or a delta frame of
// planned macroblock kinds and vectors against a reference picture) with the encoder's transform and
// quantiser, and rebuilds on the encoder side what a player must decode from it. It makes no coding
// choice beyond keeping every non-zero quantised coefficient; the real encoder decides far more.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kivo/encode/kivo2_frame_fields.h"
#include "kivo/encode/kivo2_transform.h"

// Y, Cr and Cb planes of a picture covering whole macroblock rows, and optionally alpha and the fifth
// (HDR) plane (empty when absent): luma, alpha and fifth plane lumaWidth x rows x 32 with pitch
// lumaWidth, chroma half that in each direction.
struct Kivo2TestPicture {
  int lumaWidth = 0, lumaHeight = 0;
  std::vector<uint8_t> planes[kKivo2Planes];

  int Width(int plane) const { return Kivo2PlaneIsChroma(plane) ? lumaWidth / 2 : lumaWidth; }
  int Height(int plane) const { return Kivo2PlaneIsChroma(plane) ? lumaHeight / 2 : lumaHeight; }
  bool Has(int plane) const { return !planes[plane].empty(); }
  uint8_t* Row(int plane, int y) { return planes[plane].data() + size_t(y) * size_t(Width(plane)); }
  const uint8_t* Row(int plane, int y) const { return planes[plane].data() + size_t(y) * size_t(Width(plane)); }
};

// A picture for a frame of the visible size; Y, Cr, Cb (and alpha and the fifth plane when asked) come
// from the function of (plane, x, y) over the visible area and the last visible row and column repeat
// beyond it.
template <class Sample>
Kivo2TestPicture Kivo2TestMakePicture(int width, int height, Sample sample, bool alpha = false, bool fifth = false) {
  const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(width, height);
  Kivo2TestPicture pic;
  pic.lumaWidth = grid.lumaWidth;
  pic.lumaHeight = grid.rows * 32;
  for (int p = 0; p < kKivo2Planes; ++p) {
    if ((p == kKivo2PlaneAlpha && !alpha) || (p == kKivo2PlaneHdr && !fifth)) continue;
    pic.planes[p].resize(size_t(pic.Width(p)) * size_t(pic.Height(p)));
    const bool chroma = Kivo2PlaneIsChroma(p);
    const int w = chroma ? (width + 1) / 2 : width, h = chroma ? (height + 1) / 2 : height;
    for (int y = 0; y < pic.Height(p); ++y) {
      for (int x = 0; x < pic.Width(p); ++x) pic.Row(p, y)[x] = uint8_t(sample(p, x < w ? x : w - 1, y < h ? y : h - 1));
    }
  }
  return pic;
}

// What one macroblock of a delta frame is: its kind and (motion kinds) its four vectors.
struct Kivo2TestMbPlan {
  uint8_t kind = 0;
  Kivo2EncVector vectors[4] = {};
};

struct Kivo2TestFrameOptions {
  int width = 0, height = 0;        // visible size
  int quantiser = 8;                // 0..36
  bool key = true;                  // key frame; otherwise plan gives every macroblock
  std::vector<Kivo2TestMbPlan> plan;
  std::vector<int> sliceStartRows;
  uint8_t strength = 0;             // smooth-fill threshold (0: level-only blocks stay flat)
  bool edgeFilters = false;         // filter block edges (both directions)
  // Decides which nonzero quantised coefficients of an area of a plane are written (kept masks by
  // block, a subset of qa.nonzero); without it every nonzero coefficient is. tableSet is the run code
  // set every coded plane uses.
  std::function<void(int plane, const Kivo2EncQuantArea& qa, const Kivo2EncFloatArea& area, uint64_t kept[4])>
      chooseCoefs;
  uint8_t tableSet = 0;
};

// Writes a frame of source (predicting from reference in a delta frame) into out and the encoder-side
// reconstruction into recon (same shape as source). Without smoothing and edge filters the frame
// decodes to exactly recon. Returns an empty string or what is wrong.
std::string Kivo2TestWriteFrame(const Kivo2TestPicture& source, const Kivo2TestPicture* reference,
                                const Kivo2TestFrameOptions& options, Kivo2EncFrameOutput* out,
                                Kivo2TestPicture* recon);
