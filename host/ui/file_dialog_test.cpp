// The file dialogs, headless: listing, the selection text, the checks before names are taken, the
// list following its folder, and the browser's panel and hook; driven by control id through the test
// hook.
#include "host/ui/file_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/sys/testing/inotify_count.h"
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

Names SelectedItems(UiWindow dialog) {
  Names names;
  for (int32_t index : UiListSelectedItems(dialog, UI_FILE_ID_LIST)) names.push_back(UiListItem(dialog, UI_FILE_ID_LIST, index));
  return names;
}

// Serves the dialog's messages, the timer that looks at its folder among them, as its loop would,
// until done() holds or far longer than a change takes to show has passed; each() runs after every
// message. Whether done() held in the end.
// A driver of a dialog that cancels it in the end, also after an assertion stopped the checks.
std::function<void(UiWindow)> ThenCancel(std::function<void(UiWindow)> checks) {
  return [checks](UiWindow dialog) {
    checks(dialog);
    UiClickControl(dialog, UI_FILE_ID_CANCEL);
  };
}

bool ServeUntil(const std::function<bool()>& done, const std::function<void()>& each = [] {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    UiMessage message;
    if (UiPeekMessage(&message)) {
      UiDispatchMessage(&message);
      each();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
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

// Enter with the list's focus on a folder row opens the folder, as a double click does; on a file
// row it is the default button, which takes the file.
TEST(UiFileDialog, EnterOnAFolderRowOpensItAndOnAFileRowTakesTheFile) {
  Fixture f;
  UiFileDialogDesc desc;
  desc.folder = f.Path();
  desc.filters = kFilters;
  desc.filterIndex = 1;
  Names inSub;
  Driver driver([&](UiWindow dialog) {
    const auto enter = [dialog] {
      Settle();  // the click before the key is handled first, as the dialog's loop would
      const UiMessage key = {dialog, UI_MSG_KEY_DOWN, UI_KEY_ENTER, 0};
      EXPECT_TRUE(UiIsDialogMessage(dialog, &key));
      Settle();
    };
    UiSetFocus(UiGetControl(dialog, UI_FILE_ID_LIST));
    UiClickControl(dialog, UI_FILE_ID_LIST, 0);  // sub/
    enter();
    inSub = ListItems(dialog);
    UiClickControl(dialog, UI_FILE_ID_LIST, 0);  // inner.wav
    enter();
  });
  UiFileDialogResult result;
  ASSERT_TRUE(UiFileDialogRun(desc, &result));
  EXPECT_EQ(inSub, (Names{"inner.wav"}));
  EXPECT_EQ(result.folder, f.Name("sub"));
  EXPECT_EQ(result.names, Names{"inner.wav"});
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

// Files that a tool writes into the folder shown (a new video, a program, a burst of stills) show in
// the list without a step of the user's; the rows selected stay selected, and the removed one goes.
// The folder is watched by one inotify instance while the dialog runs, whatever folders it went
// through, and by none afterwards.
TEST(UiFileDialog, ListFollowsItsFolderAndKeepsTheSelection) {
  Fixture f;
  UiFileDialogDesc desc;
  desc.folder = f.Path();
  desc.filters = {{"All files (*.*)", "*.*"}};
  desc.flags = UI_FILE_MULTIPLE;
  const int instancesBefore = OpenInotifyInstances();
  Driver driver(ThenCancel([&](UiWindow dialog) {
    ASSERT_EQ(ListItems(dialog), (Names{"sub/", "Zed.wav/", "a.wav", "B.WAV", "c.kv2", "take.Tiff"}));
    ASSERT_TRUE(UiFileDialogSetFolder(dialog, "sub"));
    ASSERT_TRUE(UiFileDialogSetFolder(dialog, ".."));
    EXPECT_EQ(OpenInotifyInstances(), instancesBefore + 1);
    UiClickControl(dialog, UI_FILE_ID_LIST, 3);
    UiInjectModifierState(UI_MOD_CTRL);
    UiClickControl(dialog, UI_FILE_ID_LIST, 2);
    UiInjectModifierState(0);
    Settle();

    f.folder.Write("New_pan.kv2", "x");
    f.folder.Write("pan.exe", "x");
    std::filesystem::remove(f.Name("B.WAV"));
    const Names expected = {"sub/", "Zed.wav/", "a.wav", "c.kv2", "New_pan.kv2", "pan.exe", "take.Tiff"};
    EXPECT_TRUE(ServeUntil([&] { return ListItems(dialog) == expected; })) << testing::PrintToString(ListItems(dialog));
    EXPECT_EQ(SelectedItems(dialog), Names{"a.wav"});
    EXPECT_EQ(UiListItem(dialog, UI_FILE_ID_LIST, UiListGetSelection(dialog, UI_FILE_ID_LIST)), "a.wav");

    // Thousands of files at once: the list is made again a few times a second at most.
    constexpr int kBurst = 3000;
    int rowsChanged = 0;
    int32_t rows = UiListCount(dialog, UI_FILE_ID_LIST);
    const int32_t rowsAfter = rows + kBurst;
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
      for (int i = 0; i < kBurst; ++i) f.folder.Write("still_" + std::to_string(10000 + i) + ".png", "");
    });
    const bool all = ServeUntil([&] { return UiListCount(dialog, UI_FILE_ID_LIST) == rowsAfter; },
                                [&] {
                                  const int32_t now = UiListCount(dialog, UI_FILE_ID_LIST);
                                  rowsChanged += now != rows;
                                  rows = now;
                                });
    writer.join();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(all);
    EXPECT_LE(rowsChanged, elapsedMs / 250 + 2) << elapsedMs << " ms";
    EXPECT_EQ(SelectedItems(dialog), Names{"a.wav"});
  }));
  UiFileDialogResult result;
  EXPECT_FALSE(UiFileDialogRun(desc, &result));
  EXPECT_EQ(OpenInotifyInstances(), instancesBefore);
}

// A folder removed while it shows empties the list, which says why, and the dialog goes on: Up
// leaves it, and F5 lists a folder of that name made again.
TEST(UiFileDialog, RemovedFolderEmptiesTheListWithTheReasonAndIsFollowedWhenMadeAgain) {
  Fixture f;
  UiFileDialogDesc desc;
  desc.folder = f.Name("sub");
  desc.filters = kFilters;
  Driver driver(ThenCancel([&](UiWindow dialog) {
    ASSERT_EQ(ListItems(dialog), Names{"inner.wav"});
    UiClickControl(dialog, UI_FILE_ID_LIST, 0);
    std::filesystem::remove_all(f.Name("sub"));
    const Names gone = {std::strerror(ENOENT)};
    EXPECT_TRUE(ServeUntil([&] { return ListItems(dialog) == gone; })) << testing::PrintToString(ListItems(dialog));
    // The reason's row names no file: clicked or double-clicked it writes and takes nothing.
    UiDoubleClickControl(dialog, UI_FILE_ID_LIST, 0);
    EXPECT_EQ(ListItems(dialog), gone);
    EXPECT_EQ(UiGetControlText(dialog, UI_FILE_ID_NAME), "inner.wav");

    std::filesystem::create_directory(f.Name("sub"));
    f.folder.Write("sub/again.wav", "x");
    UiPostMessage(dialog, UI_MSG_KEY_DOWN, UI_KEY_F5, 0);
    EXPECT_EQ(ListItems(dialog), Names{"again.wav"});
    f.folder.Write("sub/watched.wav", "x");  // watched again since F5
    EXPECT_TRUE(ServeUntil([&] { return ListItems(dialog) == Names{"again.wav", "watched.wav"}; }));

    std::filesystem::remove_all(f.Name("sub"));
    EXPECT_TRUE(ServeUntil([&] { return ListItems(dialog) == gone; }));
    // Made again without F5: the list finds it by itself, and follows it from then on.
    std::filesystem::create_directory(f.Name("sub"));
    f.folder.Write("sub/back.wav", "x");
    EXPECT_TRUE(ServeUntil([&] { return ListItems(dialog) == Names{"back.wav"}; }));
    f.folder.Write("sub/later.wav", "x");
    EXPECT_TRUE(ServeUntil([&] { return ListItems(dialog) == Names{"back.wav", "later.wav"}; }));
    UiClickControl(dialog, UI_FILE_ID_UP);
    EXPECT_EQ(ListItems(dialog), (Names{"sub/", "Zed.wav/", "a.wav", "B.WAV"}));
  }));
  UiFileDialogResult result;
  EXPECT_FALSE(UiFileDialogRun(desc, &result));
}

// A folder without read permission is entered with an empty list that says why; one that loses it
// while shown empties the list, and gets its rows back with it. Root reads every folder, so as root
// the dialog runs in a child that is nobody.
void UnreadableFolderCase(const Fixture& f) {
  UiFileDialogDesc desc;
  desc.folder = f.Path();
  desc.filters = kFilters;
  Driver driver(ThenCancel([&](UiWindow dialog) {
    const Names denied = {std::strerror(EACCES)};
    ASSERT_TRUE(UiFileDialogSetFolder(dialog, "locked"));
    EXPECT_EQ(ListItems(dialog), denied);
    EXPECT_EQ(UiGetControlText(dialog, UI_FILE_ID_FOLDER), f.Name("locked"));
    UiClickControl(dialog, UI_FILE_ID_UP);
    Settle();
    ASSERT_TRUE(UiFileDialogSetFolder(dialog, "sub"));
    ASSERT_EQ(ListItems(dialog), Names{"inner.wav"});
    chmod(f.Name("sub").c_str(), 0);
    EXPECT_TRUE(ServeUntil([&] { return ListItems(dialog) == denied; }));
    chmod(f.Name("sub").c_str(), 0700);
    EXPECT_TRUE(ServeUntil([&] { return ListItems(dialog) == Names{"inner.wav"}; }));
  }));
  UiFileDialogResult result;
  EXPECT_FALSE(UiFileDialogRun(desc, &result));
}

TEST(UiFileDialog, UnreadableFolderEmptiesTheListWithTheReason) {
  Fixture f;
  mkdir(f.Name("locked").c_str(), 0);
  if (geteuid() != 0) {
    UnreadableFolderCase(f);
    return;
  }
  constexpr uid_t kNobody = 65534;
  // Nobody passes through the folder of the run (only) and reads the fixture.
  const std::filesystem::path run = f.folder.path.parent_path();
  std::filesystem::permissions(run, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  chmod(f.Path().c_str(), 0755);
  ASSERT_EQ(chown(f.Name("sub").c_str(), kNobody, kNobody), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) std::exit(2);
        UnreadableFolderCase(f);
        std::exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
