// HDR transfer functions shared by the readers that turn 16-bit HDR signal values into linear light
// (QuickTime, the media reader's HDR path) and by the main-format HDR decode: the PQ curve as a
// constant table, HLG signal to scene light and the HLG display gain as process-wide tables built on
// first use, and the luma weights of a set of primaries. Results are in units of 80 nits, the scale of
// every float frame: 1.0 is 80 nits, 125.0 is 10,000 nits.
#pragma once

#include <cstdint>

constexpr int PQ_EOTF_TABLE_SIZE = 4096;
// Entry k: the SMPTE ST 2084 EOTF at signal k / 4096, 1.0 = 10,000 nits (entry 0 is 0, 4095 about 0.99767).
extern const float PqEotfTable[PQ_EOTF_TABLE_SIZE];

// The luma weights of R, G and B (out[0], out[1], out[2]) for a colour-primaries code of ISO/IEC 23001-8:
// 1 BT.709, 11 DCI-P3, 12 P3-D65; any other code BT.2020.
void MovLumaWeights(int32_t code, float out[3]);

// Fills the HLG and gain tables once per process (later and concurrent calls wait for the first).
void MovHdrTablesInit();
// Scene light 0 to 1 of a 16-bit HLG signal (the BT.2100 inverse OETF); values above 65535 count as 65535.
float MovHlgToLinear(uint32_t signal);
// The HLG OOTF gain for a 1000-nit display, 12.5 x Y^0.2, in units of 80 nits: multiplies each of
// R, G, B. 0 for luminances at or below 0 and NaN; 12.5 from 1.0 up.
float MovHlgOotfGain(float luminance);
// The same without building the tables: for callers that ran MovHdrTablesInit before.
float MovHlgGainLookup(float luminance);
// Linear light of a 16-bit PQ signal by the table with linear interpolation; from 0xFFF0 up the
// last entry (about 124.7).
float MovPqToLinear(uint32_t signal);
