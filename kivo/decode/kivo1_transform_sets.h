// The first-generation transform kernels of one processor variant as the filler takes them; a null
// entry keeps the entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "kivo/decode/kivo1_transform.h"

// Defined constinit: no code of a variant file runs before the filler has checked the feature word.
extern const Kivo1TransformTable kKivo1TransformC;
extern const Kivo1TransformTable kKivo1TransformSse2;
