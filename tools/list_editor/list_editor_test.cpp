// The list-file editor: entries as the fields build them, the names it sorts, and whole sessions of
// the dialog (headless) whose saved list the input reader then reads entry by entry.
#include "tools/list_editor/list_editor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/ui/file_dialog.h"
#include "host/ui/testing/dialog_input.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "media/input.h"
#include "media/input_read.h"
#include "media/list_names.h"
#include "media/testing/input_frames.h"
#include "resources/resources.h"
#include "shell/tool_runner.h"
#include "stillimage/png.h"
#include "tools/front/testing/front_test_support.h"

namespace {

TEST(ListEditEntries, FieldsBuildTheEntry) {
  const struct {
    const char *entry, *frames, *loop, *want;
  } cases[] = {
      {"clip.avi", "1-4 8 100-e", "", "clip.avi /i(1-4;8;100-e)"},
      {"clip.avi", "  1-4, 8;;100-e , ", "", "clip.avi /i(1-4;8;100-e)"},
      {"clip.avi /i(1-4;8)", "", "", "clip.avi"},
      {"clip.avi /i(1-4;8)", "2", "3", "clip.avi /i(2) /Loop3"},
      {"clip.avi  /Loop3 /I(5) ", "5", "", "clip.avi /i(5)"},
      {"/v/my clip.avi /L2", "t1.5-t3", "2", "/v/my clip.avi /i(t1.5-t3) /Loop2"},
      {"x.png", "", "", "x.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListEditBuildEntry(c.entry, c.frames, c.loop), c.want) << c.entry;
  // Frames that would make the entry reach 32,760 characters are left off.
  const std::string name(100, 'n');
  EXPECT_EQ(ListEditBuildEntry(name, std::string(32660, '1'), ""), name);
  EXPECT_EQ(ListEditBuildEntry(name, std::string(32660, '1'), "2"), name + " /Loop2");
  EXPECT_EQ(ListEditBuildEntry(name, std::string(32600, '1'), ""), name + " /i(" + std::string(32600, '1') + ")");

  std::string frames, loop;
  ListEditEntryFields("/v/my clip.avi /i(1-4;8;100-e) /Loop3", &frames, &loop);
  EXPECT_EQ(frames, "1-4 8 100-e");
  EXPECT_EQ(loop, "3");
  ListEditEntryFields("/images/i.png", &frames, &loop);  // a folder's "/i" is no switch
  EXPECT_EQ(frames, "");
  EXPECT_EQ(loop, "");
}

TEST(ListEditEntries, SortsThreeNamesOrMoreWithoutRegardToCase) {
  std::string sorted;
  ListEditSortNames(&sorted, "\"c.kv2\" \"B.png\" \"a b.kv2\"", 3);
  EXPECT_EQ(sorted, "\"a b.kv2\" \"B.png\" \"c.kv2\" ");
  ListEditSortNames(&sorted, "\"c.kv2\" \"B.png\"", 3);
  EXPECT_EQ(sorted, "\"c.kv2\" \"B.png\"");
  ListEditSortNames(&sorted, "   ", 3);
  EXPECT_EQ(sorted, "");
}

TEST(ListEditEntries, SeriesLinesCountUpOrDown) {
  for (const auto& [line, first, last] : {std::tuple{"shot???.png*1-240", "shot001.png", "shot240.png"},
                                          std::tuple{"shot???.png*240-1", "shot240.png", "shot001.png"},
                                          std::tuple{"shot???.png*999-1000", "shot999.png", "shot1000.png"}}) {
    ListNameState* names = ListNamesOpen(line);
    ASSERT_NE(names, nullptr);
    std::vector<std::string> seen;
    std::vector<char> name(LIST_NAME_SIZE);
    FrameRangeList include{};
    while (true) {
      InputListNextName(name.data(), names, &include);
      RangeListFree(&include);
      if (!name[0] || seen.size() > 300) break;
      seen.push_back(name.data());
    }
    ListNamesClose(names);
    ASSERT_FALSE(seen.empty()) << line;
    EXPECT_EQ(seen.front(), first) << line;
    EXPECT_EQ(seen.back(), last) << line;
  }
}

// ---- Sessions of the dialog ----

std::vector<std::string> Entries(UiWindow dialog) {
  std::vector<std::string> entries;
  for (int32_t i = 0; i < UiListCount(dialog, 300); ++i) entries.push_back(UiListItem(dialog, 300, i));
  return entries;
}

// Types into an edit as a user does: the text, then its change notification.
void Type(UiWindow dialog, int32_t id, const char* text) {
  UiSetControlText(dialog, id, text);
  UiPostMessage(dialog, UI_MSG_COMMAND, uint32_t(id) | UI_NOTIFY_CHANGED << 16, 0);
  ToolPumpMessages();
}

void Click(UiWindow dialog, int32_t id, int32_t index = -1) {
  UiClickControl(dialog, id, index);
  ToolPumpMessages();
}

std::vector<std::vector<uint8_t>> Frames(const std::string& name, const char* include = nullptr) {
  return InputTestAllFrames(name, include, nullptr);
}

void RegisterTemplates() {
  static bool registered = (ResourcesRegister(), true);
  (void)registered;
}

TEST(ListEditSession, MakeSaveReopenAndRead) {
  RegisterTemplates();
  KivoInstallDecoders();
  FrontPathFolder folder;
  for (const char* name : {"a.kv2", "c.kv2"}) {
    const KivoTestFile file = KivoTestMakeFile(32, 32, 5, 10, [&](int n) {
      return Kivo2TestMakePicture(32, 32, [&](int plane, int x, int y) { return 100 + 40 * std::sin(x * 0.2 + n + plane + y * 0.1 + name[0]); });
    });
    ASSERT_EQ(file.error, "");
    folder.Write(name, std::string(file.bytes.begin(), file.bytes.end()));
  }
  std::vector<uint8_t> rows(32 * 32 * 4, 77);
  ASSERT_EQ(ImgPngSaveBuffer(folder.Name("B.png").c_str(), rows.data(), 32 * 4, 32, 32, IMG_PNG_DEFAULT_FLAGS, 0), 0);
  const std::string list = folder.Name("made.lst");

  std::vector<std::string> opened, edited;
  std::string caption;
  FrontDialogDriver driver([&](UiWindow dialog, const char* name) {
    if (std::strcmp(name, "LISTFILE") != 0) {  // the save picker
      UiSetControlText(dialog, UI_FILE_ID_NAME, list.c_str());
      UiClickControl(dialog, UI_FILE_ID_OK);
      return;
    }
    opened = Entries(dialog);
    Click(dialog, 300, 0);
    Type(dialog, 500, "2-3");
    Click(dialog, 300, 1);
    Type(dialog, 502, "2");
    Click(dialog, 300, 2);
    Click(dialog, 604);  // duplicate c.kv2, then remove both copies
    Click(dialog, 603);
    Click(dialog, 603);
    Click(dialog, 300, 0);
    Click(dialog, 606);  // a.kv2 down and up again
    Click(dialog, 605);
    edited = Entries(dialog);
    Click(dialog, 600);
    caption = UiGetWindowText(dialog);
    Click(dialog, 1);
  });
  testing::internal::CaptureStderr();
  ListEditOpen(nullptr, UI_NO_WINDOW, "\"c.kv2\" \"B.png\" \"a.kv2\"");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened, (std::vector<std::string>{"a.kv2", "B.png", "c.kv2"}));
  EXPECT_EQ(edited, (std::vector<std::string>{"a.kv2 /i(2-3)", "B.png /Loop2"}));
  EXPECT_EQ(caption, "List file editor - " + list);
  const std::string base = folder.path.string() + "/";
  EXPECT_EQ(folder.Read("made.lst"), base + "a.kv2 /i(2-3)\r\n" + base + "B.png /Loop2\r\n");
  EXPECT_EQ(err.find("would you like to save it"), std::string::npos) << err;

  // Read through the input reader: each entry's frames in turn.
  std::vector<std::vector<uint8_t>> expected = Frames(folder.Name("a.kv2"), "2-3");
  for (int copy = 0; copy < 2; ++copy)
    for (auto& frame : Frames(folder.Name("B.png"))) expected.push_back(frame);
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(Frames(list), expected);

  // Loaded again: the bare names and the same switches; an entry with another folder as it stands.
  folder.Write("made.lst", folder.Read("made.lst") + "/elsewhere/x.png /Loop2\r\n\r\n");
  FrontDialogDriver reopen([&](UiWindow dialog, const char*) {
    opened = Entries(dialog);
    caption = UiGetWindowText(dialog);
    Click(dialog, 1);
  });
  testing::internal::CaptureStderr();
  ListEditOpen(nullptr, UI_NO_WINDOW, "made.lst");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened, (std::vector<std::string>{"a.kv2 /i(2-3)", "B.png /Loop2", "/elsewhere/x.png /Loop2", ""}));
  EXPECT_EQ(caption, "List file editor - " + list);
  EXPECT_EQ(err.find("would you like to save it"), std::string::npos) << err;
  InputStopDecodeThreads();
}

// A list that cannot be written (here its temporary name is taken by a folder) keeps the dialog
// open and changed, and leaves nothing under its name.
TEST(ListEditSession, UnwritableListStaysChanged) {
  RegisterTemplates();
  FrontPathFolder folder;
  mkdir(folder.Name("new.lst.tmp").c_str(), 0700);
  int closes = 0;
  FrontDialogDriver driver([&](UiWindow dialog, const char* name) {
    if (std::strcmp(name, "LISTFILE") != 0) {
      UiSetControlText(dialog, UI_FILE_ID_NAME, folder.Name("new.lst").c_str());
      UiClickControl(dialog, UI_FILE_ID_OK);
      return;
    }
    UiSetScriptedAnswers("yes,ok,no");  // save: the picker, then the failure's notice; then close without
    Click(dialog, 1);
    ++closes;
    Click(dialog, 1);
  });
  testing::internal::CaptureStderr();
  ListEditOpen(nullptr, UI_NO_WINDOW, "x.png");
  const std::string err = testing::internal::GetCapturedStderr();
  UiSetScriptedAnswers(nullptr);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(std::filesystem::exists(folder.path / "new.lst"));
  EXPECT_NE(err.find("Couldn't write the list file"), std::string::npos) << err;
}

// Selecting an entry shows its values in every field, also in the one that has the cursor after it
// was typed into for another entry; typing there then changes only the entry selected.
TEST(ListEditSession, FieldsFollowTheSelectedEntryWhicheverHasTheCursor) {
  RegisterTemplates();
  const struct {
    const char* what;
    int32_t field;
    const char* typedForSecond;
    const char* typedForFirst;
    std::vector<std::string> entries;
  } cases[] = {
      {"frames", 500, ";s10-e10", ";30", {"clip.kv2 /i(1-4;8;20-e;30)", "clip.kv2 /i(5-6;s10-e10) /Loop3"}},
      {"loop", 502, "0", "5", {"clip.kv2 /i(1-4;8;20-e) /Loop5", "clip.kv2 /i(5-6) /Loop30"}},
  };
  for (const auto& c : cases) {
    FrontPathFolder folder;
    folder.Write("two.lst", "clip.kv2 /i(1-4;8;20-e)\r\nclip.kv2 /i(5-6) /Loop3\r\n");
    std::string framesShown, loopShown;
    std::vector<std::string> entries;
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      Click(dialog, 300, 1);
      UiSetFocus(UiGetControl(dialog, c.field));
      UiSetEditSelection(dialog, c.field, 0x7FFF, 0x7FFF);
      Feed(dialog, {Typed(c.typedForSecond)});
      Click(dialog, 300, 0);
      framesShown = UiGetControlText(dialog, 500);
      loopShown = UiGetControlText(dialog, 502);
      UiSetFocus(UiGetControl(dialog, c.field));
      UiSetEditSelection(dialog, c.field, 0x7FFF, 0x7FFF);
      Feed(dialog, {Typed(c.typedForFirst)});
      entries = Entries(dialog);
      UiSetScriptedAnswers("no");  // close without saving
      Click(dialog, 1);
    });
    testing::internal::CaptureStderr();
    ListEditOpen(nullptr, UI_NO_WINDOW, "two.lst");
    testing::internal::GetCapturedStderr();
    UiSetScriptedAnswers(nullptr);
    EXPECT_EQ(framesShown, "1-4 8 20-e") << c.what;  // the field shows the ranges apart by blanks
    EXPECT_EQ(loopShown, "") << c.what;
    EXPECT_EQ(entries, c.entries) << c.what;
  }
}

// The reader takes at most 700 ranges in an entry's frames: the editor says so once, as an entry's
// frames pass the limit, and keeps what was typed.
TEST(ListEditSession, WarnsWhenAnEntryPassesTheRangesTheReaderTakes) {
  RegisterTemplates();
  FrontPathFolder folder;
  folder.Write("one.lst", "clip.kv2\r\n");
  auto ranges = [](int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += std::to_string(i) + " ";
    return text;
  };
  std::vector<std::string> entries;
  FrontDialogDriver driver([&](UiWindow dialog, const char*) {
    Click(dialog, 300, 0);
    for (int n : {700, 701, 720, 700, 701}) Type(dialog, 500, ranges(n).c_str());
    entries = Entries(dialog);
    UiSetScriptedAnswers("no");  // close without saving
    Click(dialog, 1);
  });
  testing::internal::CaptureStderr();
  ListEditOpen(nullptr, UI_NO_WINDOW, "one.lst");
  const std::string err = testing::internal::GetCapturedStderr();
  UiSetScriptedAnswers(nullptr);
  const std::string warning = "List file editor: The frames to include of this entry are 701 ranges, and a list holds "
                              "at most 700: reading the list file will fail until they are fewer.\n";
  size_t said = 0;
  for (size_t at = err.find(warning); at != std::string::npos; at = err.find(warning, at + 1)) ++said;
  EXPECT_EQ(said, 2u) << err;  // at each passing, not at 720 after 701
  EXPECT_EQ(err.find("720 ranges"), std::string::npos) << err;
  ASSERT_EQ(entries.size(), 1u);
  std::string kept = ranges(701);
  kept.pop_back();
  std::replace(kept.begin(), kept.end(), ' ', ';');
  EXPECT_EQ(entries[0], "clip.kv2 /i(" + kept + ")");
}

}  // namespace
