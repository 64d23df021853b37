// The filter switches of the tools that read video (/Crop, /Scale, /Denoise, /FlipH, ...): parsed out
// of the command text into FilterRecords in command-line order, so that later switch parsers of the
// tool never see them. The input reader applies the records to every frame in array order.
#pragma once

#include <cstdint>

#include "filters/filter_record.h"

// Parses and removes every filter switch of the command text (changed in place). Returns the number
// of records, with the array in *records (null when 0), or -1 on a syntax error or when memory runs
// out: then nothing is returned and nothing stays allocated; switches removed before the error stay
// removed. A switch whose value makes the filter do nothing is removed without a record.
int32_t FilterParseSwitches(char* commandText, FilterRecord** records);

// The value a filter switch reads from a number's text (a decimal or a fraction, as NumParseRational
// takes it), with the arithmetic of the switch parser; *end gets the position after the number, which
// is `text` when there is none.
float FilterReadValue(const char* text, const char** end);

// Frees the frame list of each of the first `count` records, then the array; null does nothing.
void FilterFreeList(FilterRecord* records, int32_t count);
