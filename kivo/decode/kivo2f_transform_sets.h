// The revision-f transform kernels of one processor variant as the filler takes them; a null entry
// keeps the entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "kivo/decode/kivo2f_transform.h"

// Transform constants (the float values of these bit patterns).
inline constexpr float kKivo2FC1 = 1.4142135f;  // 0x3FB504F3
inline constexpr float kKivo2FC2 = 1.847759f;   // 0x3FEC835E
inline constexpr float kKivo2FC3 = 1.0823922f;  // 0x3F8A8BD4
inline constexpr float kKivo2FC4 = 2.613126f;   // 0x40273D75

// Defined constinit: no code of a variant file runs before the filler has checked the feature word.
extern const Kivo2FTransformTable kKivo2FTransformC;
extern const Kivo2FTransformTable kKivo2FTransformSse2;
