// Tests of the option dialogs only: `Path` with file heads of each kind, a tools folder of recorders,
// the batch editor's hand-off recorded, a browser frame, every saved switch text empty, and the
// dialog templates registered.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/registry/testing/temp_config_dir.h"
#include "resources/resources.h"
#include "shell/entry.h"
#include "shell/testing/self_play_test_file.h"
#include "tools/browser.h"
#include "tools/front/front_state.h"
#include "tools/front/testing/front_test_support.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

// The lines handed to the batch editor.
std::vector<std::string> queuedLines;

struct OptionDialogFixture {
  FrontPathFolder folder;
  FrontRecordingTools tools;
  TempConfigDir config;
  std::filesystem::path previousFolder = std::filesystem::current_path();
  BrowserEntryTable previousEntries = BrowserEntries();
  UiWindow previousFrame = BrowserFrame;
  UiWindow frame = UI_NO_WINDOW;

  OptionDialogFixture() {
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    folder.Write("clip.kv2", std::string("VK2n") + std::string(60, '\0'));
    folder.Write("old1.kvo", std::string("KVOf") + std::string(60, '\0'));
    folder.Write("clip.krv", std::string("KRV2") + std::string(60, '\0'));
    folder.Write("c.wav", "RIFF....WAVE");
    folder.Write("clip.avi", "RIFF....AVI ");
    folder.Write("x.exe", SelfPlayTestPlayer(SELF_PLAY_NARROW, ":8192 /L /S", 8192) + "VK2n" + std::string(60, '\0'));
    UiWindowDesc desc = {"frame", UiDefWindowProc, UI_NO_WINDOW, {0, 0, 10, 10}, 0, nullptr};
    BrowserFrame = frame = UiCreateWindow(&desc);
    BrowserEntryTable table = {};
    table.batchSendLine = [](const char* line) {
      queuedLines.push_back(line);
      return int32_t{1};
    };
    BrowserSetEntries(table);
    queuedLines.clear();
    for (auto& saved : BrowserSwitches) saved[0] = 0;
  }
  ~OptionDialogFixture() {
    std::filesystem::current_path(previousFolder);
    UiDestroyWindow(frame);
    BrowserFrame = previousFrame;
    BrowserSetEntries(previousEntries);
    UiSetScriptedAnswers(nullptr);
    UiInjectModifierState(0);
    for (auto& saved : BrowserSwitches) saved[0] = 0;
  }
  std::string Owner() const { return "/#" + std::to_string(frame); }
};

// Runs action with the boxes it shows captured; the boxes' lines.
template <class Action>
std::string Boxes(Action action) {
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

// A dialog made from its template over no owner (its procedure fills it), destroyed at the end.
struct TestDialog {
  UiWindow dialog;
  TestDialog(const char* name, UiWindowProc proc) : dialog(UiCreateDialog(name, UI_NO_WINDOW, proc, nullptr)) {}
  ~TestDialog() { UiDestroyWindow(dialog); }
  operator UiWindow() const { return dialog; }
};

}  // namespace
