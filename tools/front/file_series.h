// Numbered series of still images: whether a selected file is one frame of a series that should be
// treated as one animation, and its series text "pattern*first-last", the name with "?" in each
// digit place of the frame number (the form list files and the input reader take). Member names are
// built from the pattern as the input reader builds them (InputFormatSeriesName): the number's
// digits fill the "?" places from the right, zero-filled, and digits left over go in front of the
// leftmost one.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"

// The byte the list editor's series detection puts before the names of selected series members.
constexpr char BROWSER_SERIES_MARK = '\xFF';

// Whether a member name (relative to `Path` as the selection names it, or absolute) exists: by
// default a readable regular file. Tests may put another check in; null restores the default.
typedef bool (*BrowserSeriesExistsFn)(const char* name);
void BrowserSetSeriesExistsCheck(BrowserSeriesExistsFn check);

// The tools' detection: the leftmost digits of the whole name (the folder's too, at most 18) are the
// frame number; when no neighbour exists one digit fewer is tried, keeping the rightmost ones fixed.
// The range found is narrowed to the digits that vary, and numbering without leading zeros is
// followed (f1.png to f120.png give "f?.png*1-120"). False without a series, or when first or last
// does not fit in 31 bits. first and last may be null.
bool BrowserFindSeries(std::string* series, int32_t* first, int32_t* last, const char* name);
// BrowserFindSeries, and when a series is found the question "Treat as sequence?" over the browser's
// frame; Yes replaces the name by the series text. The answer, or 0 when there was no question.
int32_t BrowserAskSeries(std::string* name);

// The list editor's detection: the first run of digits of the name is the frame number, zero-padded
// to the run's width. Every selected name (selection may be null) that is a member found on the way
// gets BROWSER_SERIES_MARK in front of it. False without a neighbour.
bool BrowserFindFirstRunSeries(std::string* series, int32_t* first, int32_t* last, const char* name,
                               std::string* selection);
// BrowserFindFirstRunSeries and the same question; on Yes the name becomes the series text and every
// marked member leaves the selection text (overwritten with blanks; a marked last entry cuts it).
void BrowserAskFirstRunSeries(std::string* name, std::string* selection);
