// The player's texts: the statistics line shown above the picture while it plays, and the playback
// summary shown when the run ends. Plain functions of the run-time library's records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivo/runtime/kivo_frame_clock.h"

// Room for the statistics line with every field at its largest.
constexpr size_t PLAYER_STATS_LINE_SIZE = 256;

// The statistics line of one shown frame; hdr appends the exposure as a power of two. A window of
// 0 ms shows rates and percentages of 0.
void PlayerFormatStatsLine(char* text, size_t size, const KivoRealtimeStats& rates, bool hdr, int32_t exposureSteps);
// Decimal digits with a comma before every group of three counted from the right. Returns buffer.
char* PlayerFormatThousands(char* buffer, uint64_t value);
// The text with ": " wherever it has ":\t" (the stand-alone player's message-box form), in place.
void PlayerSummaryWithoutTabs(char* text);
// The playback summary of the record; false (and an empty text) when no frame was played. A
// playback time or frame-rate denominator of 0 shows rates and percentages of 0.0. blitStyle names
// the presenter that drew the frames ("Blitting style").
bool PlayerFormatSummary(char* text, size_t size, const KivoSummary& summary, const char* blitStyle,
                         int32_t screenWidth, int32_t screenHeight);
