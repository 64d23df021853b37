// Block distortion of the second-generation encoder: how far a rebuilt 16x16 area is from its source.
// One-level steps in smooth gradients are not counted (the step SAD), and a texture term penalises
// reconstructions whose Hadamard activity differs from the source's, so that flat rebuilds of textured
// source cost more than their plain error says.
#pragma once

#include <cstdint>

// What the distortion of a macroblock's areas is measured against.
struct Kivo2EncDistortionSource {
  const uint8_t* src[5];  // source planes at the macroblock: luma, two chroma, alpha, fifth plane
  const uint8_t* vis[5];  // visibility masks with the source's pitch (null: none); never used for alpha
  uint8_t edgeFlags;      // bit k: luma 16x16 quarter k lies outside the picture or is ignored
  // Per plane, 16x16 sub-area and 8x8 block: SATD of the source block against zero minus its pixel sum.
  int32_t activity[5][4][4];
};

// Fills the source activity of one plane: four sub-areas for luma-sized planes (0, 3, 4), one for chroma.
void Kivo2EncSourceActivity(Kivo2EncDistortionSource* mb, int plane, int32_t srcPitch);

// The activities of a reconstruction's four 8x8 blocks, as the texture term takes them: filled by a
// measure that works them out, or set by a caller that knows them (when it measures a reconstruction
// that shares blocks with one measured before).
struct Kivo2EncReconActivity {
  bool known;
  int32_t block[4];
};

// Step SAD plus the largest counted difference, plus the texture term once the SAD reaches 200. With
// an activity record, its blocks when known, else it receives the ones worked out.
float Kivo2EncTextureTerm(uint32_t sad, uint32_t maxDiff, const uint8_t* recon, int32_t reconPitch,
                          const Kivo2EncDistortionSource& mb, int plane, int subArea,
                          Kivo2EncReconActivity* activity = nullptr);

// Distortion of the 16x16 reconstruction of sub-area subArea (0..3 in luma-sized planes, 0 in chroma)
// of a plane. Luma ignores a quarter flagged outside, chroma the 8x8 parts of flagged quarters. The
// activity record (or null) is that of Kivo2EncTextureTerm.
float Kivo2EncDistortion(const uint8_t* recon, int32_t reconPitch, const Kivo2EncDistortionSource& mb, int plane,
                         int32_t srcPitch, int subArea, Kivo2EncReconActivity* activity = nullptr);
// The same, weighing each pixel by the plane's visibility mask when it has one.
float Kivo2EncDistortionMasked(const uint8_t* recon, int32_t reconPitch, const Kivo2EncDistortionSource& mb,
                               int plane, int32_t srcPitch, int subArea, Kivo2EncReconActivity* activity = nullptr);
