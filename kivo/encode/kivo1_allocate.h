// Bandwidth allocation of the first-generation encoder: every block starts at its cheapest option and
// upgrades are bought in order of distortion saved per extra bit, until the byte budget is spent
// (byte-target mode) or an upgrade is no longer worth lambda (quality mode). The resolution merge then
// lets every 16x16 unit either keep its four 8x8 choices or become one unit coded at half resolution.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo1_enc_records.h"

// Allocates over `count` consecutive records; afterwards every record holds its chosen option in its
// chosen fields. A target of 1,048,576 bytes or more, or a lambda above 0, sets no byte limit.
void Kivo1EncAllocate(Kivo1EncBlockRecord* records, uint32_t count, uint32_t target, double lambda);

// Reduces a record's options to their lower convex hull.
void Kivo1EncHullOptions(Kivo1EncBlockRecord* record);

// The planes a merge covers: Y, then Cr and Cb with kKivo1EncMergeChroma, then alpha with
// kKivo1EncMergeAlpha; each plane's 8x8 records and 16x16 records follow each other in that order.
inline constexpr uint32_t kKivo1EncMergeChroma = 1;
inline constexpr uint32_t kKivo1EncMergeAlpha = 2;

// Gives every 16x16 unit the option of keeping its four 8x8 choices (kind 15), allocates over the
// units with what the uncovered blocks leave of the target, and turns every unit that chose otherwise
// into a scaled unit of the 8x8 records (kind 1 at its top-left with the unit's parameter, the sub-kind
// at its top-right, kind 1 below).
void Kivo1EncMergeResolutions(Kivo1EncBlockRecord* blocks, Kivo1EncBlockRecord* units, uint32_t lumaWidth,
                              uint32_t lumaHeight, uint32_t chromaWidth, uint32_t chromaHeight, uint32_t planes,
                              uint32_t target, double lambda);
