// The back end without a display: message boxes go to stderr as "caption: text" and answer with
// their default button; text boxes print their text to stdout.
#include <cstdio>
#include <cstring>

#include "host/ui/ui_backend.h"

namespace {

bool HeadlessAvailable() { return true; }

UiButton HeadlessMessageBox(UiWindow, const char* caption, const char* text, UiIcon, UiButtons buttons,
                            int32_t defaultButton) {
  if (*caption)
    std::fprintf(stderr, "%s: %s\n", caption, text);
  else
    std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  return UiButtonAt(buttons, defaultButton);
}

// The text as it is, then a line feed when it does not end with one, so the terminal's next line
// starts clean.
void HeadlessTextBox(UiWindow, const char*, const char* text) {
  size_t length = std::strlen(text);
  std::fwrite(text, 1, length, stdout);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

const UiBackend headless = {"headless", HeadlessAvailable, HeadlessMessageBox, HeadlessTextBox};

}  // namespace

const UiBackend* UiHeadlessBackend() { return &headless; }
