// The input switches of the tools that read video: the included frames, the forced and adjusted frame
// rates, the alpha switches and "ForceRec709Input", turned into the arguments of InputOpen.
//
// The alpha switches also travel as one packed decimal code, which the dialogs and the filter parser
// use: 20000 NoAlphaWeight + 10000 NoAlphaWarn + 1000 x (1 Alpha + 2 AlphaPremulIn + 4 AlphaPremulOut)
// + 200 PointSample.
#pragma once

#include <cstdint>

#include "shell/frame_ranges.h"

// Reads and removes the input switches of cmd. Each output may be null, and that part is skipped
// (the rates need both terms). Rates come back normalised (negative values are frame durations);
// both 0 when absent. Returns false only for a bad or second include switch; the first list stays in
// includeOut (the caller frees it).
bool InputParseSwitches(char* cmd, uint32_t* flagsOut, uint32_t* forcedNumeratorOut, uint32_t* forcedDenominatorOut,
                        uint32_t* adjustNumeratorOut, uint32_t* adjustDenominatorOut, FrameRangeList* includeOut);

// Reads and removes "Z" and the named alpha switches and returns their code.
uint32_t InputParseAlphaSwitches(char* cmd);
// The same code computed on a copy; the text is unchanged (0 when the copy cannot be made).
uint32_t InputPeekAlphaSwitches(const char* text);
// Appends the switch text of a code (" /alpha /pointsample ...") at text; returns the new end.
char* InputFormatAlphaSwitches(uint32_t code, char* text);

// A rate as given (a negative numerator is a frame duration: below -1500 per second in units of 10
// microseconds, else in milliseconds) as a non-negative, reduced rate. A zero denominator changes
// nothing.
void InputNormaliseRate(int32_t numerator, uint32_t denominator, uint32_t* numeratorOut, uint32_t* denominatorOut);
