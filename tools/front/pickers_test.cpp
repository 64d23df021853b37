// The pickers, headless, driven through the dialog test hook.
#include "tools/front/pickers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "host/ui/file_dialog.h"
#include "shell/entry.h"
#include "shell/tool_runner.h"
#include "tools/front/selection_names.h"
#include "tools/front/testing/front_test_support.h"

namespace {

// a.wav, b.wav, c.kv2 and the folder sub in `Path`; the current folder is elsewhere meanwhile, so
// that the pickers show they put it back to `Path`.
struct PickFolder : FrontPathFolder {
  // Taken by the member initialiser, before the constructor's body moves to "/", so that the
  // destructor can go back to it.
  std::filesystem::path before = std::filesystem::current_path();
  PickFolder() {
    for (const char* name : {"a.wav", "b.wav", "c.kv2"}) Write(name, "x");
    mkdir(Name("sub").c_str(), 0700);
    Write("sub/d.wav", "x");
    std::filesystem::current_path("/");
  }
  ~PickFolder() { std::filesystem::current_path(before); }
};

TEST(Pickers, OpenTakesOneOrSeveralNames) {
  PickFolder folder;
  std::string picked = "kept";
  std::vector<std::string> shown;
  {
    // Each driver has a block of its own, so it is gone before the next one is made.
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      // Starts afresh, so that `shown` holds one listing even if the hook is called again.
      shown.clear();
      for (int32_t i = 0; i < UiListCount(dialog, UI_FILE_ID_LIST); ++i) shown.push_back(UiListItem(dialog, UI_FILE_ID_LIST, i));
      UiClickControl(dialog, UI_FILE_ID_LIST, 1);
      // Item 0 is the folder "sub/", so the plain click marks a.wav and the click with Shift
      // extends the range to b.wav. The injected modifier is put back to 0 before OK, so that it
      // does not affect later clicks.
      UiInjectModifierState(UI_MOD_SHIFT);
      UiClickControl(dialog, UI_FILE_ID_LIST, 2);
      UiInjectModifierState(0);
      UiClickControl(dialog, UI_FILE_ID_OK);
    });
    ASSERT_TRUE(ToolDlgPickOpenFiles(&picked, 3 | TOOL_PICK_MULTIPLE, "Choose the files to add...", UI_NO_WINDOW));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"sub/", "a.wav", "b.wav"}));  // filter 3: sound files
  // Both names are bare because the dialog stayed in `Path`; the blank at the end belongs to the
  // selection text's form.
  EXPECT_EQ(picked, "\"a.wav\" \"b.wav\" ");
  EXPECT_EQ(std::filesystem::current_path(), folder.path);

  {
    // One name in a folder below `Path` keeps that folder.
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      // The first double click enters "sub/". The messages have to be pumped before the second, so
      // that item 0 is then d.wav and no longer the folder.
      UiDoubleClickControl(dialog, UI_FILE_ID_LIST, 0);
      ToolPumpMessages();
      UiDoubleClickControl(dialog, UI_FILE_ID_LIST, 0);
    });
    ASSERT_TRUE(ToolDlgPickOpenFiles(&picked, 6, "One", UI_NO_WINDOW));
  }
  // Only `Path` itself is dropped from a single name, so a file in a folder below it keeps its
  // full path.
  EXPECT_EQ(picked, folder.Name("sub/d.wav"));
  {
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      UiSetControlText(dialog, UI_FILE_ID_NAME, "c.kv2");
      UiClickControl(dialog, UI_FILE_ID_OK);
    });
    ASSERT_TRUE(ToolDlgPickOpenFiles(&picked, 1, "One", UI_NO_WINDOW));
  }
  // A single pick carries no quotes and no trailing blank, unlike several.
  EXPECT_EQ(picked, "c.kv2");
  // Cancel keeps the text, and the current folder is `Path` again.
  std::filesystem::current_path("/");
  {
    FrontDialogDriver driver([&](UiWindow dialog, const char*) { UiClickControl(dialog, UI_FILE_ID_CANCEL); });
    EXPECT_FALSE(ToolDlgPickOpenFiles(&picked, 1, "One", UI_NO_WINDOW));
  }
  EXPECT_EQ(picked, "c.kv2");
  EXPECT_EQ(std::filesystem::current_path(), folder.path);
}

TEST(Pickers, SaveProposesTheKindsExtensionAndAsksBeforeReplacing) {
  PickFolder folder;
  std::string proposed, caption;
  std::vector<std::string> types;
  // There is no a.avi, but a.wav exists: the question about replacing can come up only if the
  // extension was changed before the dialog opened.
  std::string name = folder.Name("a.avi");
  {
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      proposed = UiGetControlText(dialog, UI_FILE_ID_NAME);
      caption = UiGetWindowText(dialog);
      for (int32_t i = 0; i < UiListCount(dialog, UI_FILE_ID_TYPE); ++i) types.push_back(UiListItem(dialog, UI_FILE_ID_TYPE, i));
      UiClickControl(dialog, UI_FILE_ID_OK);
    });
    // Must be set before the picker runs, because the overwrite question comes up inside it.
    UiSetScriptedAnswers("yes");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ToolDlgPickSaveFile(&name, TOOL_FILE_WAV, "Choose the output filename...", UI_NO_WINDOW));
    // Without a screen the question goes to stderr, so its exact text can be checked there.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Choose the output filename...: a.wav already exists.\nDo you want to replace it?\n");
    // Withdraws the scripted answer, so that it does not reply to a later box.
    UiSetScriptedAnswers(nullptr);
  }
  EXPECT_EQ(proposed, "a.wav");
  EXPECT_EQ(caption, "Choose the output filename...");
  EXPECT_EQ(types, (std::vector<std::string>{"WAV files (*.wav)", "All files (*.*)"}));
  EXPECT_EQ(name, folder.Name("a.wav"));
  {
    // A name typed without extension gets the kind's.
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      // Replaces the proposed name; "new name.lst" does not exist yet, so no question needs an
      // answer here.
      UiSetControlText(dialog, UI_FILE_ID_NAME, "new name");
      UiClickControl(dialog, UI_FILE_ID_OK);
    });
    ASSERT_TRUE(ToolDlgPickSaveFile(&name, TOOL_FILE_LST, "List", UI_NO_WINDOW));
  }
  EXPECT_EQ(name, folder.Name("new name.lst"));
  {
    // Closing the window counts as a cancel, like the button.
    FrontDialogDriver driver([&](UiWindow dialog, const char*) { UiPostMessage(dialog, UI_MSG_CLOSE, 0, 0); });
    EXPECT_FALSE(ToolDlgPickSaveFile(&name, TOOL_FILE_KVO, "Kivo", UI_NO_WINDOW));
  }
  // The .kvo extension was put on the picker's own copy, so the cancelled call leaves the .lst
  // name alone.
  EXPECT_EQ(name, folder.Name("new name.lst"));
}

TEST(Pickers, FolderPickerGivesTheChosenFolder) {
  PickFolder folder;
  // Empty, so the picker starts in `Path`, where item 0 is "sub".
  std::string path;
  {
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      // A single click only marks the folder; OK then takes the marked folder and not the one
      // being listed.
      UiClickControl(dialog, UI_FILE_ID_LIST, 0);
      UiClickControl(dialog, UI_FILE_ID_OK);
    });
    ASSERT_TRUE(ToolDlgPickFolder(&path, "Choose the output directory...", UI_NO_WINDOW));
  }
  EXPECT_EQ(path, folder.Name("sub"));
  EXPECT_EQ(std::filesystem::current_path(), folder.path);
  {
    // Escape is the keyboard's way to cancel, and the folder chosen before must survive it.
    FrontDialogDriver driver([&](UiWindow dialog, const char*) { UiPostMessage(dialog, UI_MSG_KEY_DOWN, UI_KEY_ESCAPE, 0); });
    EXPECT_FALSE(ToolDlgPickFolder(&path, "Choose the output directory...", UI_NO_WINDOW));
  }
  EXPECT_EQ(path, folder.Name("sub"));
}

}  // namespace
