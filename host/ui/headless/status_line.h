// A tool window as text: its status line and its summary, and when the headless back end shows the
// line. Fields are the window's statics in dialog order, each with the label just before it (a
// static whose text ends in ":"); the fields marked UI_CONTROL_STATUS and the progress bar so
// marked make up the status line.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui_backend.h"

// Where the line goes: a terminal, where it is redrawn in place; a file or pipe, where it is a line
// of its own; or nowhere (stderr is closed).
enum UiStatusForm : int32_t { UI_STATUS_TERMINAL, UI_STATUS_LINES, UI_STATUS_NONE };

// Terminals narrower than this get the lines of a pipe.
constexpr int32_t UI_STATUS_MIN_COLUMNS = 20;
constexpr int32_t UI_STATUS_BAR_CELLS = 20;
// A terminal's line is redrawn at most this often; a pipe's line is written at most this often,
// and at every tenth of the progress.
constexpr int64_t UI_STATUS_TERMINAL_MS = 200;
constexpr int64_t UI_STATUS_LINES_MS = 5000;

// True when the window has fields of a status line.
bool UiStatusWindow(const UiWindowView& window);

// The window's status line: the bar of characters and its percent, then each status field with a
// text as "label value". Empty when the window shows no progress yet.
std::string UiStatusLine(const UiWindowView& window);

// The tenth of its range that the window's status bar has reached, 0 to 10; 0 without a bar.
int32_t UiStatusStep(const UiWindowView& window);

// The window's fields that have a text, one "label value" line each (the value alone without a
// label), in dialog order; a value that an earlier line showed is not repeated.
std::string UiStatusSummary(const UiWindowView& window);

// The first characters of line that take at most columns columns.
std::string UiStatusCut(const std::string& line, int32_t columns);

// The form of stderr now; a terminal's width in columns goes to columns.
UiStatusForm UiStatusFormOfStderr(int32_t* columns);

// Whether a new line is shown now, given when (ms, -1 never) and at which step the last line was.
bool UiStatusDue(UiStatusForm form, int64_t shownMs, int32_t shownStep, int64_t nowMs, int32_t step);
