// Constants of the second-generation video syntax that the decoder and the encoder share.
#pragma once

#include <cstdint>

// Planes of a macroblock in coding order: luma, the first chroma plane (cR), the second (cB), alpha
// and the fifth (HDR) plane. Luma, alpha and the fifth plane have 16 blocks per macroblock, chroma 4.
inline constexpr int kKivo2PlaneLuma = 0;
inline constexpr int kKivo2PlaneU = 1;
inline constexpr int kKivo2PlaneV = 2;
inline constexpr int kKivo2PlaneAlpha = 3;
inline constexpr int kKivo2PlaneHdr = 4;
inline constexpr int kKivo2Planes = 5;
inline constexpr bool Kivo2PlaneIsChroma(int plane) { return plane == kKivo2PlaneU || plane == kKivo2PlaneV; }

// Most slices a frame can have.
inline constexpr int kKivo2MaxSlices = 13;

// Frame word bits.
inline constexpr uint32_t kKivo2FrameThreshold = 0xFF;  // smooth-fill threshold in eighths
inline constexpr uint32_t kKivo2FrameMarker = 0x2000;   // must be set
inline constexpr uint32_t kKivo2FrameVerticalOff = 0x4000;
inline constexpr uint32_t kKivo2FrameHorizontalOff = 0x8000;
inline constexpr uint32_t kKivo2FrameEdgeBitmaps = 0x10000;
inline constexpr uint32_t kKivo2FrameRevisedClamp = 0x20000;
inline constexpr uint32_t kKivo2FrameExtended = 0x40000;
inline constexpr uint32_t kKivo2FrameConstantAlpha = 0x80000;  // alpha value in bits 24-31

// Macroblock kinds.
inline constexpr uint8_t kKivo2MbIntra = 0;
inline constexpr uint8_t kKivo2MbCopy = 1;
inline constexpr uint8_t kKivo2MbMotion = 2;          // motion without residual
inline constexpr uint8_t kKivo2MbMotionResidual = 3;  // motion with residual
