// Decoding the video part of a Korvane frame chunk into the caller's 8-bit picture, which holds the
// previous frame: skipped blocks keep its pixels. The stream is a series of block type words (tree 3),
// each starting a run of 4 x 4 blocks in raster order that continues across block rows; the frame
// ends with the last block of the grid, whatever bits remain. Pixels outside the block grid are never
// written. No allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane/korva_format.h"
#include "korvane/korva_trees.h"

// `isVersion4`: a "KRV4" stream, whose full runs start with their mode bits.
void KorvaDecodeVideo(const uint8_t* data, size_t bytes, const KorvaTreeBlock* trees, const KorvaBlitTarget* target,
                      bool isVersion4);

// The fewest bits the video of one frame of `blocks` 4 x 4 blocks can take with these trees: every
// run costs at least the code of its type word (tree 3) and the shortest codes of the data its
// blocks carry, so a frame costs at least the cheapest bits per block times its blocks.
uint64_t KorvaLeastFrameBits(const KorvaTreeBlock* trees, uint64_t blocks, bool isVersion4);
