// Block analysis of the first-generation encoder: before any bit is allocated, every 8x8 block and
// every 16x16 unit at half resolution gets a short list of ways to code it, each with its estimated
// cost (1/256 bit) and the distortion it leaves (sum of squared differences against the source). The
// lists are reduced to convex, cheapest-first chains that the allocator picks from.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo1_enc_records.h"

struct Kivo1EncCandidate {
  int32_t cost;
  int32_t distortion;
  uint16_t param;
  uint8_t kind;
};

// Most options an 8x8 block can have before reduction: skip, fill, pattern, 16 intra, 16 inter,
// motion, raw.
inline constexpr int kKivo1EncMaxCandidates = 40;

// Motion search of every block (not in key frames), then every block's options; both are parallel
// passes on the job pool whose tasks claim blocks with an atomic counter. Planes have the pitch `width`.
int Kivo1EncAnalysePlane(Kivo1EncBlockRecord* records, const uint8_t* source, const uint8_t* reference,
                         uint32_t width, uint32_t height, bool key, const Kivo1EncCostModel* model);
// The options of every whole 16x16 unit coded at half resolution.
int Kivo1EncAnalyseHighPlane(Kivo1EncBlockRecord* records, const uint8_t* source, const uint8_t* reference,
                             uint32_t width, uint32_t height, bool key, const Kivo1EncCostModel* model);

// The vector of the block at (bx, by) pixels: the displacement within 15 pixels, inside the plane,
// with the smallest SAD; ties keep the position visited first (offsets 0 and up, then the negative
// ones from the farthest), and the search ends at an exact match whose x offset is a multiple of 4.
void Kivo1EncMotionSearch(Kivo1EncBlockRecord* record, const uint8_t* source, const uint8_t* reference,
                          uint32_t width, uint32_t height, uint32_t bx, uint32_t by);

// The options of one 8x8 block (source, the reference at the same place and at the block's vector
// with the plane's pitch; both null in key frames) into the record.
void Kivo1EncBlockCandidates(Kivo1EncBlockRecord* record, const uint8_t* source, const uint8_t* sameRef,
                             const uint8_t* movedRef, int32_t pitch, const Kivo1EncCostModel& model);
// The options of one 16x16 unit (sameRef null in key frames) into the record.
void Kivo1EncScaledCandidates(Kivo1EncBlockRecord* record, const uint8_t* source, const uint8_t* sameRef,
                              int32_t pitch, const Kivo1EncCostModel& model);

// Option builders, each appending to `out` and returning how many it added.
// Intra DCT of an 8x8 block (pitch 8) at quantisers 0 up to the first without AC coefficients (not
// added); distortions against `target`, or with `target16` (pitch16) of the block shown at double size.
int Kivo1EncIntraCandidates(Kivo1EncCandidate* out, const uint8_t block[64], const Kivo1EncCostModel& model,
                            const uint8_t* target16, int32_t pitch16);
// Inter DCT of the residual against the displaced reference at quantisers 0 up to and including the
// first without AC coefficients.
int Kivo1EncInterCandidates(Kivo1EncCandidate* out, const uint8_t* source, const uint8_t* movedRef, int32_t pitch,
                            const Kivo1EncCostModel& model);
// The two-colour picture of sorted pixels: its parameter (high x 256 + low) and the picture of
// `block` (pitch 8) into picture (pitch 8). False when the pixels are all equal.
bool Kivo1EncPatternCandidate(const uint8_t sorted[64], const uint8_t block[64], uint16_t* param, uint8_t picture[64]);

// Sorts n bytes ascending.
void Kivo1EncSortBytes(uint8_t* bytes, int n);
// Squared error of 16x16 pixels against one colour.
uint32_t Kivo1EncFillSse16(const uint8_t* source, int32_t pitch, uint8_t colour);

// Reductions. Hull: the lower convex hull from the cheapest option; Pareto: the chain of ever dearer
// options of ever less distortion; Thin: at most m options spread over the list. Each returns the new
// count, the options at the front of the array.
int Kivo1EncHullCandidates(Kivo1EncCandidate* c, int n);
int Kivo1EncParetoCandidates(Kivo1EncCandidate* c, int n);
int Kivo1EncThinCandidates(Kivo1EncCandidate* c, int n, int m);

// Stores at most `limit` options in the record with `extraCost` added to each; the choice starts at 0.
void Kivo1EncBlockOptions(Kivo1EncBlockRecord* record, Kivo1EncCandidate* c, int n, int limit, int32_t extraCost);
