/*
 * Checks both outcomes of running a tool's line, and the loop switches chosen for various saved
 * settings. Started lines run "touch" on a marker file, so the file's presence tells whether a
 * process ran. Message boxes are read back from stderr, where the headless back end prints them.
 */
#include "shell/tool_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "host/registry/registry.h"
#include "host/registry/testing/temp_config_dir.h"
#include "host/ui/ui.h"
#include "shell/settings.h"

namespace {

namespace fs = std::filesystem;

struct ScratchFolder {
  fs::path path;
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zel-toolstart-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string.
    path = mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Polls, because the process is started without waiting for it; false once the limit has passed.
bool AppearsWithin(const fs::path& file, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ToolStart, ShiftOrCtrlShowsAndCopiesTheLineWithoutItsOwnerAndStartsNothing) {
  ScratchFolder scratch;
  for (int32_t mods : {UI_MOD_SHIFT, UI_MOD_CTRL}) {
    // Each modifier has its own marker, so the two rounds can't be confused.
    fs::path marker = scratch.path / ("marker" + std::to_string(mods));
    std::string line = "touch " + marker.string() + " /#1234";
    // Emptied so that text from an earlier round can't satisfy the check below.
    UiSetClipboardText("");
    UiInjectModifierState(mods);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ToolDlgRunCommand("Analyze...", line.c_str()), 1);
    std::string shown = testing::internal::GetCapturedStderr();
    // Reset before the ASSERT below, which may leave the test early and would leave the key held
    // for later tests.
    UiInjectModifierState(0);
    std::string expected = "touch " + marker.string();
    EXPECT_EQ(shown, "Analyze... command:: " + expected + "\n");  // headless: "caption: text"
    std::string clip;
    ASSERT_TRUE(UiGetClipboardText(&clip));
    EXPECT_EQ(clip, expected);
    // Gives a process started by mistake time to create the marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST(ToolStart, StartsTheLineOrSaysTheToolCouldNotBeLoaded) {
  ScratchFolder scratch;
  fs::path marker = scratch.path / "started";
  std::string line = "touch " + marker.string();
  EXPECT_EQ(ToolDlgRunCommand("Kivo Player", line.c_str()), 1);
  EXPECT_TRUE(AppearsWithin(marker, std::chrono::seconds(30)));

  testing::internal::CaptureStderr();
  EXPECT_EQ(ToolDlgRunCommand("Analyze...", "\"/nonexistent/zel tools/ZELVideo64\" ZELAna \"x.kv2\""), 0);
  // The title's own three dots and the sentence's full stop make four.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Notice...: Error loading the Analyze....\n");
}

TEST(ToolStart, QuickPlaySwitchLoopsUnlessTheSavedSwitchesDo) {
  TempConfigDir config;
  struct Case {
    const char* saved;
    const char* expected;
  } cases[] = {
      {nullptr, "/! /L"}, {"", "/! /L"},           {"/L3", "/!"},     {"/fs /Loop", "/!"},
      {"/l", "/!"},       {"/LightVAQ", "/! /L"}, {"/F30", "/! /L"}, {"\"/L\" name", "/! /L"},
  };
  // The unsaved case must come first, since each saved value stays for the following cases.
  for (const Case& c : cases) {
    if (c.saved) {
      ASSERT_TRUE(SettingsSetString(SETTINGS_SECTION, "KivoQuickPlaySwitches", c.saved, false));
    }
    EXPECT_EQ(BrowserQuickPlayLoopSwitch(SETTINGS_SECTION), c.expected) << (c.saved ? c.saved : "(none)");
  }
}

}  // namespace
