// The file dialogs, headless: listing, the selection text, the checks before names are taken, and
// the browser's panel and hook; driven by control id through the test hook.
#include "host/ui/file_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/test_temp_folder.h"

namespace {

using Names = std::vector<std::string>;

// Runs drive with each dialog that shows.
struct Driver {
  std::function<void(UiWindow)> drive;
  explicit Driver(std::function<void(UiWindow)> f) : drive(std::move(f)) {
    UiSetDialogTestHook([](UiWindow dialog, const char*, void* user) { static_cast<Driver*>(user)->drive(dialog); }, this);
  }
  ~Driver() { UiSetDialogTestHook(nullptr, nullptr); }
};

// a.wav, B.WAV, c.kv2, .hidden.wav and the folders sub and Zed.wav.
struct Fixture {
  TestTempFolder folder;
  Fixture() {
    for (const char* name : {"a.wav", "B.WAV", "c.kv2", ".hidden.wav", "take.Tiff"}) folder.Write(name, "x");
    mkdir(folder.Name("sub").c_str(), 0700);
    mkdir(folder.Name("Zed.wav").c_str(), 0700);
    folder.Write("sub/inner.wav", "x");
  }
  std::string Path() const { return folder.path.string(); }
  std::string Name(const std::string& name) const { return folder.Name(name); }
};

const std::vector<UiFileFilter> kFilters = {{"Sound (*.wav)", "*.wav"}, {"Stills (*.tif*;*.png)", "*.tif*;*.png"},
                                            {"All files (*.*)", "*.*"}};

// Clicks post their commands: the dialog handles them here, as its loop would.
void Settle() {
  UiMessage message;
  while (UiPeekMessage(&message)) UiDispatchMessage(&message);
}

Names ListItems(UiWindow dialog) {
  Settle();
  Names items;
  for (int32_t i = 0; i < UiListCount(dialog, UI_FILE_ID_LIST); ++i) items.push_back(UiListItem(dialog, UI_FILE_ID_LIST, i));
  return items;
}

TEST(UiFileDialog, MatchesPatternsWithoutCaseAndTakesSelectionNames) {
  struct Match {
    const char* name;
    const char* patterns;
    bool matches;
  };
  const Match matches[] = {
      {"a.WAV", "*.wav", true},      {"a.wav.bak", "*.wav", false}, {"take.tiff", "*.png;*.tif*", true},
      {"README", "*.*", true},       {"clip.qt5", "*.qt*", true},   {"wav", "*.wav", false},
      {".wav", "*.wav", true},       {"a.wav", "", false},          {"a.wav", ";;*.wav", true},
  };
  for (const Match& m : matches) EXPECT_EQ(UiFileNameMatches(m.name, m.patterns), m.matches) << m.name << " " << m.patterns;

  struct Take {
    const char* text;
    Names names;
  };
  const Take takes[] = {
      {"", {""}},
      {"   \t ", {""}},
      {"my clip.avi", {"my clip.avi"}},
      {"\"a.wav\" \"b.wav\" ", {"a.wav", "b.wav"}},
      {" \"unclosed", {"unclosed"}},
      {"\x01\x02\"a\"\x03 b c", {"a", "b c"}},
  };
  for (const Take& t : takes) {
    Names names;
    const char* rest = t.text;
    do {
      std::string name;
      rest = UiTakeSelectionName(rest, &name);
      names.push_back(name);
    } while (rest);
    EXPECT_EQ(names, t.names) << t.text;
  }
}

TEST(UiFileDialog, ListsFoldersFirstThenMatchingFilesSortedWithoutCase) {
  Fixture f;
  Names folders, files;
  ASSERT_TRUE(UiFileDialogListFolder(f.Path().c_str(), "*.wav", false, &folders, &files));
  EXPECT_EQ(folders, (Names{"sub", "Zed.wav"}));
  EXPECT_EQ(files, (Names{"a.wav", "B.WAV"}));
  ASSERT_TRUE(UiFileDialogListFolder(f.Path().c_str(), "*.wav", true, &folders, &files));
  EXPECT_TRUE(files.empty());
  EXPECT_FALSE(UiFileDialogListFolder(f.Name("c.kv2").c_str(), "", false, &folders, &files));
  EXPECT_FALSE(UiFileDialogListFolder(f.Name("missing").c_str(), "", false, &folders, &files));
}

TEST(UiFileDialog, OpenTakesSeveralSelectedFilesAsQuotedNames) {
  Fixture f;
  UiFileDialogDesc desc;
  desc.folder = f.Path();
  desc.filters = kFilters;
  desc.flags = UI_FILE_MULTIPLE | UI_FILE_MUST_EXIST | UI_FILE_PATH_MUST_EXIST;
  desc.title = "Pick";
  Names shown;
  std::string text;
  Driver driver([&](UiWindow dialog) {
    shown = ListItems(dialog);
    EXPECT_EQ(UiGetControlText(dialog, UI_FILE_ID_FOLDER), f.Path());
    EXPECT_EQ(UiGetWindowText(dialog), "Pick");
    UiClickControl(dialog, UI_FILE_ID_LIST, 2);
    UiInjectModifierState(UI_MOD_CTRL);
    UiClickControl(dialog, UI_FILE_ID_LIST, 3);
    UiClickControl(dialog, UI_FILE_ID_LIST, 0);  // a folder among them writes no name
    UiInjectModifierState(0);
    UiClickControl(dialog, UI_FILE_ID_OK);
  });
  UiFileDialogResult result;
  ASSERT_TRUE(UiFileDialogRun(desc, &result));
  EXPECT_EQ(shown, (Names{"sub/", "Zed.wav/", "a.wav", "B.WAV"}));
  EXPECT_EQ(result.text, "\"a.wav\" \"B.WAV\"");
  EXPECT_EQ(result.names, (Names{"a.wav", "B.WAV"}));
  EXPECT_EQ(result.folder, f.Path());
  EXPECT_EQ(result.filterIndex, 1);
}

TEST(UiFileDialog, OpenWalksFoldersAndRefusesMissingFiles) {
  Fixture f;
  UiFileDialogDesc desc;
  desc.folder = f.Path();
  desc.filters = kFilters;
  desc.filterIndex = 2;
  desc.defaultExtension = "kv2";
  desc.flags = UI_FILE_MUST_EXIST | UI_FILE_PATH_MUST_EXIST;
  Names inSub, afterUp, stills;
  Driver driver([&](UiWindow dialog) {
    stills = ListItems(dialog);
    UiDoubleClickControl(dialog, UI_FILE_ID_LIST, 0);  // into sub
    UiClickControl(dialog, UI_FILE_ID_TYPE, 0);
    inSub = ListItems(dialog);
    UiClickControl(dialog, UI_FILE_ID_UP);
    afterUp = ListItems(dialog);
    // A missing file is refused with the box, and the dialog stays; a name without extension finds
    // the file with the default one.
    UiSetControlText(dialog, UI_FILE_ID_NAME, "missing.wav");
    UiClickControl(dialog, UI_FILE_ID_OK);
    Settle();
    UiSetControlText(dialog, UI_FILE_ID_NAME, "c");
    UiClickControl(dialog, UI_FILE_ID_OK);
  });
  UiFileDialogResult result;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(UiFileDialogRun(desc, &result));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Open: missing.wav\nFile not found.\nCheck the file name and try again.\n");
  EXPECT_EQ(stills, (Names{"sub/", "Zed.wav/", "take.Tiff"}));
  EXPECT_EQ(inSub, (Names{"inner.wav"}));
  EXPECT_EQ(afterUp, (Names{"sub/", "Zed.wav/", "a.wav", "B.WAV"}));
  EXPECT_EQ(result.names, Names{"c.kv2"});
  EXPECT_EQ(result.filterIndex, 1);
}

TEST(UiFileDialog, SaveAsksBeforeReplacingAndCancelTakesNothing) {
  Fixture f;
  UiFileDialogDesc desc;
  desc.kind = UI_FILE_SAVE;
  desc.fileName = f.Name("a");  // a proposed name with a folder opens there
  desc.defaultExtension = "wav";
  desc.filters = kFilters;
  desc.flags = UI_FILE_OVERWRITE_PROMPT | UI_FILE_PATH_MUST_EXIST;
  desc.okCaption = "&Keep";
  std::string ok, name;
  Driver driver([&](UiWindow dialog) {
    ok = UiGetControlText(dialog, UI_FILE_ID_OK);
    name = UiGetControlText(dialog, UI_FILE_ID_NAME);
    UiClickControl(dialog, UI_FILE_ID_OK);  // "a.wav" exists: the first answer, No, keeps the dialog
    Settle();
    UiClickControl(dialog, UI_FILE_ID_OK);  // Yes
  });
  UiSetScriptedAnswers("no,yes");
  testing::internal::CaptureStderr();
  UiFileDialogResult result;
  ASSERT_TRUE(UiFileDialogRun(desc, &result));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Save As: a.wav already exists.\nDo you want to replace it?\n"
            "Save As: a.wav already exists.\nDo you want to replace it?\n");
  EXPECT_EQ(ok, "&Keep");
  EXPECT_EQ(name, "a");
  EXPECT_EQ(result.names, Names{"a.wav"});
  EXPECT_EQ(result.folder, f.Path());

  Driver cancel([&](UiWindow dialog) { UiClickControl(dialog, UI_FILE_ID_CANCEL); });
  UiFileDialogResult untouched;
  untouched.text = "kept";
  EXPECT_FALSE(UiFileDialogRun(desc, &untouched));
  EXPECT_EQ(untouched.text, "kept");
}

TEST(UiFileDialog, FolderDialogGivesTheChosenFolder) {
  Fixture f;
  UiFileDialogDesc desc;
  desc.kind = UI_FILE_FOLDER;
  desc.folder = f.Path();
  Names shown;
  Driver driver([&](UiWindow dialog) {
    shown = ListItems(dialog);
    UiClickControl(dialog, UI_FILE_ID_LIST, 1);
    UiClickControl(dialog, UI_FILE_ID_OK);
  });
  UiFileDialogResult result;
  ASSERT_TRUE(UiFileDialogRun(desc, &result));
  EXPECT_EQ(shown, (Names{"sub/", "Zed.wav/"}));
  EXPECT_EQ(result.names, Names{f.Name("Zed.wav")});
}

// The browser's way: a panel of its own, and a hook that refuses the first file-OK.
const char kPanel[] = R"(
dialog "testpanel" "" 300 30
  button 149 "&Kivo" 7 5 50 14
end
)";

struct HookLog {
  std::vector<std::string> events;
  int refusals = 1;
};

intptr_t PanelHook(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t) {
  HookLog* log = static_cast<HookLog*>(UiFileDialogHookData(dialog));
  switch (message) {
    case UI_MSG_CREATE: log->events.push_back("create"); break;
    case UI_MSG_COMMAND: log->events.push_back("command " + std::to_string(first & 0xFFFF)); break;
    case UI_FILE_MSG_FOLDER_CHANGE: log->events.push_back("folder " + UiFileDialogGetFolder(dialog)); break;
    case UI_FILE_MSG_FILE_OK:
      log->events.push_back("ok " + UiFileDialogGetSpec(dialog));
      return log->refusals-- > 0;
    default: break;
  }
  return 0;
}

TEST(UiFileDialog, PanelHookGetsItsCommandsFolderChangesAndMayRefuseTheFile) {
  Fixture f;
  UiAddTemplates(kPanel);
  HookLog log;
  UiFileDialogDesc desc;
  desc.folder = f.Path();
  desc.filters = kFilters;
  desc.panelTemplate = "testpanel";
  desc.hook = PanelHook;
  desc.hookData = &log;
  desc.okCaption = "&Play";
  desc.cancelCaption = "Close";
  UiRect panelButton = {}, okButton = {};
  Driver driver([&](UiWindow dialog) {
    UiGetWindowRect(UiGetControl(dialog, 149), &panelButton);
    UiGetWindowRect(UiGetControl(dialog, UI_FILE_ID_OK), &okButton);
    UiClickControl(dialog, 149);
    UiSetControlText(dialog, UI_FILE_ID_NAME, "a.wav");
    UiClickControl(dialog, UI_FILE_ID_OK);
    Settle();
    EXPECT_TRUE(UiFileDialogSetFolder(dialog, "sub"));
    UiSetControlText(dialog, UI_FILE_ID_NAME, "inner.wav");
    UiClickControl(dialog, UI_FILE_ID_OK);
  });
  UiFileDialogResult result;
  ASSERT_TRUE(UiFileDialogRun(desc, &result));
  EXPECT_EQ(log.events, (Names{"folder " + f.Path(), "create", "command 149", "ok a.wav", "folder " + f.Name("sub"),
                               "ok inner.wav"}));
  EXPECT_GT(panelButton.y, okButton.y + okButton.h);
  EXPECT_EQ(result.folder, f.Name("sub"));
  EXPECT_EQ(result.names, Names{"inner.wav"});
}

}  // namespace
