// Tests of the front end only: a dialog of a test child on an X server of the test's own, found by
// its title, its controls measured from their template, clicked by id with xdotool and photographed.
// A test that includes this names ZEL_BUILD_DIR (where the photographs stay).
#pragma once

#include <string>

#include "host/ui/dialog_template.h"
#include "host/ui/testing/xvfb_test_server.h"

namespace {

// Why a dialog cannot be driven on an X server here (an X tool or xdotool missing); empty when it can.
[[maybe_unused]] std::string FrontXvfbMissingTools() {
  std::string missing;
  if (ToolsForXvfb(&missing) && !OnPath("xdotool")) missing = "xdotool is not installed";
  return missing;
}

struct FrontXvfbDialog {
  XServer server;
  Child child;
  Geometry window;

  // Starts the named test of this program on the display (environment: NAME=value pairs) and waits
  // for its window of that title.
  bool Start(const char* childTest, const std::string& title, const std::vector<std::string>& environment) {
    if (server.pid <= 0) return false;
    StartOnDisplay(&child, server.display, ThisTest(childTest), environment);
    if (child.pid <= 0) return false;
    window = AwaitWindow(server.display, title);
    return !window.id.empty();
  }

  // A control's rectangle in the window's client pixels, from the registered template.
  static UiRect ControlRect(const char* templateName, int32_t id) {
    UiTemplate found;
    if (!UiFindTemplate(templateName, &found)) return {};
    for (const UiTemplateControl& control : found.controls)
      if (control.id == id) return UiDialogRectToPixels(control.rect);
    return {};
  }
  // The box of a check box or the circle of a radio button, as the dialog draws it.
  static UiRect MarkRect(const char* templateName, int32_t id) {
    return UiLayOutControl(UI_CONTROL_CHECK, 0, ControlRect(templateName, id), "").mark;
  }

  // A left click at a point of the window, with keys held ("ctrl", "shift" or "").
  void Click(int32_t x, int32_t y, const std::string& keys = "") const {
    std::string command = "DISPLAY=" + server.display + " xdotool";
    // Keys held for a while on each side of the click, so that the dialog draws a frame with them down
    // before the button comes and the click is not read without them.
    if (!keys.empty()) command += " keydown " + keys + " sleep 0.3";
    command += " mousemove --window " + window.id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    if (!keys.empty()) command += " sleep 0.3 keyup " + keys;
    std::system((command + " >/dev/null 2>&1").c_str());
    Sleep(400);  // apart enough not to be taken as a double click
  }
  void ClickControl(const char* templateName, int32_t id, const std::string& keys = "") const {
    const UiRect r = ControlRect(templateName, id);
    Click(r.x + r.w / 2, r.y + r.h / 2, keys);
  }
  // Whether the window has the keyboard (a window manager gives it), awaited as a user waits to see
  // it before typing.
  bool HasTheKeyboard() const {
    return Eventually([&] {
      const std::string focus = Output("DISPLAY=" + server.display + " xdotool getwindowfocus 2>/dev/null");
      return !focus.empty() && std::stoul(focus) == std::stoul(window.id, nullptr, 16);
    });
  }
  void MoveAway() const {
    std::system(("DISPLAY=" + server.display + " xdotool mousemove --window " + window.id + " 1 1 >/dev/null 2>&1").c_str());
  }
};

}  // namespace
