/*
 * Turns a snapshot of a window's controls into status text, and decides where and how often that
 * text may be shown. FieldsOf pairs the statics with their labels, and both the status line and
 * the summary are built from its result; the line keeps just the status fields and puts the bar in
 * front. Nothing is remembered between calls: the caller holds the time and step of the last line
 * shown and hands them to UiStatusDue.
 */
#include "host/ui/headless/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

namespace {

struct Field {
  std::string label, value;
  bool status;
};

// A text on one line: control characters become blanks, blanks at the ends go.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
  size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

bool IsLabel(const UiWindowView& control) {
  // A static marked as status is a value even when its text ends in a colon.
  if (control.kind != UI_CONTROL_STATIC || (control.flags & UI_CONTROL_STATUS)) return false;
  std::string text = OneLine(control.text);
  return !text.empty() && text.back() == ':';
}

// The statics that are not labels, with their labels, in dialog order.
std::vector<Field> FieldsOf(const UiWindowView& window) {
  std::vector<Field> fields;
  const UiWindowView* label = nullptr;
  for (const UiWindowView& control : window.controls) {
    if (IsLabel(control)) {
      label = &control;
      continue;
    }
    if (control.kind == UI_CONTROL_STATIC)
      fields.push_back({label ? OneLine(label->text) : "", OneLine(control.text), (control.flags & UI_CONTROL_STATUS) != 0});
    // Whatever follows a label uses it up, so a button between a label and a static leaves that
    // static unlabelled. Of two labels in a row the later one counts.
    label = nullptr;
  }
  return fields;
}

// The result points into window.controls, so it lasts no longer than the window passed in.
const UiWindowView* StatusBar(const UiWindowView& window) {
  for (const UiWindowView& control : window.controls)
    if (control.kind == UI_CONTROL_PROGRESS && (control.flags & UI_CONTROL_STATUS)) return &control;
  return nullptr;
}

std::string Labelled(const Field& field) { return field.label.empty() ? field.value : field.label + " " + field.value; }

}  // namespace

bool UiStatusWindow(const UiWindowView& window) {
  for (const UiWindowView& control : window.controls)
    if (control.flags & UI_CONTROL_STATUS) return true;
  return false;
}

std::string UiStatusLine(const UiWindowView& window) {
  std::string fields;
  for (const Field& field : FieldsOf(window))
    if (field.status && !field.value.empty()) fields += (fields.empty() ? "" : "  ") + Labelled(field);
  const UiWindowView* bar = StatusBar(window);
  if (!bar) return fields;
  if (fields.empty() && bar->progressPosition == bar->progressLow) return {};
  const double fraction = UiProgressFraction(*bar);
  // Both figures round down, so a full bar and 100% wait for the very end: 18 of 60 gives 6 cells
  // and 30%, 59 of 60 gives 19 cells and 98%.
  const int32_t cells = static_cast<int32_t>(std::floor(fraction * UI_STATUS_BAR_CELLS));
  const int32_t percent = static_cast<int32_t>(std::floor(fraction * 100));
  std::string line = "[" + std::string(cells, '#') + std::string(UI_STATUS_BAR_CELLS - cells, '.') + "] ";
  std::string number = std::to_string(percent) + "%";
  // Padding to four characters keeps the fields from shifting as 9% becomes 10%. A longer number
  // would wrap the unsigned subtraction.
  line += std::string(4 - number.size(), ' ') + number;
  return fields.empty() ? line : line + "  " + fields;
}

int32_t UiStatusStep(const UiWindowView& window) {
  const UiWindowView* bar = StatusBar(window);
  return bar ? static_cast<int32_t>(std::floor(UiProgressFraction(*bar) * 10)) : 0;
}

std::string UiStatusSummary(const UiWindowView& window) {
  std::string summary;
  std::vector<std::string> shown;
  for (const Field& field : FieldsOf(window)) {
    // Values are compared without their labels, so a second "Done!" is dropped even under another
    // label.
    if (field.value.empty() || std::find(shown.begin(), shown.end(), field.value) != shown.end()) continue;
    shown.push_back(field.value);
    summary += Labelled(field) + "\n";
  }
  return summary;
}

std::string UiStatusCut(const std::string& line, int32_t columns) { return UiTextPrefix(line, columns); }

UiStatusForm UiStatusFormOfStderr(int32_t* columns) {
  *columns = 0;
  // isatty sets EBADF for a closed descriptor; other errors mean an open one that is no terminal.
  if (!isatty(STDERR_FILENO)) return errno == EBADF ? UI_STATUS_NONE : UI_STATUS_LINES;
  struct winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < UI_STATUS_MIN_COLUMNS) return UI_STATUS_LINES;
  *columns = size.ws_col;
  return UI_STATUS_TERMINAL;
}

bool UiStatusDue(UiStatusForm form, int64_t shownMs, int32_t shownStep, int64_t nowMs, int32_t step) {
  if (form == UI_STATUS_NONE) return false;
  if (shownMs < 0) return true;
  if (form == UI_STATUS_TERMINAL) return nowMs - shownMs >= UI_STATUS_TERMINAL_MS;
  // Any difference in step counts, so a bar that falls back from 3 to 0 is shown at once.
  return step != shownStep || nowMs - shownMs >= UI_STATUS_LINES_MS;
}
