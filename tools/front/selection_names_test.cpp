/*
 * Checks the selection and naming helpers with tables of inputs and expected results, and the
 * joining of several picked names into one selection text. Most tests loop over a local table and
 * print the failing input beside the mismatch. Two tests touch state shared by the whole process,
 * the browser's folder and the scripted answers to message boxes, and each resets it at its end.
 * The batch test reads what the boxes would say from stderr, so it needs no one to press a button.
 */
#include "tools/front/selection_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/entry.h"
#include "tools/front/pickers.h"

namespace {

using Names = std::vector<std::string>;

// The rows cover the steps of ToolDlgOutputName together: "?" has no "." and becomes "?.kvo", then
// loses its "?" and ends as ".kvo". "clip." with the kind without an extension comes out
// unchanged, which counts as equal to the input and brings in "New_".
TEST(SelectionNames, OutputNamesTakeTheKindsExtension) {
  struct Case {
    const char* name;
    int32_t kind;
    const char* output;
  };
  const Case cases[] = {
      {"/v/clip.avi", TOOL_FILE_KVO, "/v/clip.kvo"},
      {"/v/clip.kvo", TOOL_FILE_KVO, "/v/New_clip.kvo"},
      {"/v/CLIP.KVO", TOOL_FILE_KVO, "/v/New_CLIP.kvo"},  // equal without regard to case
      {"shot???.png*1-240", TOOL_FILE_KVO, "shot.kvo"},
      {"take2/img0?.png*1-9", TOOL_FILE_KRV, "take2/img0.krv"},
      {"clip", TOOL_FILE_AVI, "clip.avi"},
      {"dir.v1/file", TOOL_FILE_KVO, "dir.v1/file.kvo"},
      {".hidden", TOOL_FILE_KVO, ".kvo"},
      {"?", TOOL_FILE_KVO, ".kvo"},
      {"clip 12:30.avi", TOOL_FILE_KVO, "clip 12:30.kvo"},  // ":" is part of the name
      {"clip.avi", TOOL_FILE_NONE, "clip."},
      {"clip.", TOOL_FILE_NONE, "New_clip."},
      {"clip.kvo", TOOL_FILE_KV2, "clip.kv2"},
      {"", TOOL_FILE_KVO, ".kvo"},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    // The returned length is checked apart from the text, since it must count the name after the
    // "?" are removed and "New_" is added.
    EXPECT_EQ(ToolDlgOutputName(&name, c.kind), int32_t(std::strlen(c.output))) << c.name;
    EXPECT_EQ(name, c.output) << c.name << " kind " << c.kind;
  }
  // Called directly, because here the name has no "." and the extension is empty: the "." is still
  // added.
  std::string name = "name";
  ToolDlgReplaceExtension(&name, "");
  EXPECT_EQ(name, "name.");
  // A name of any length keeps every character.
  std::string longName = "/v/" + std::string(32767, 'n') + ".avi";
  ToolDlgOutputName(&longName, TOOL_FILE_WAV);
  EXPECT_EQ(longName, "/v/" + std::string(32767, 'n') + ".wav");
}

// The expected values are spelled out by enum name, so a table row that slips out of the enum's
// order fails here. The kinds -1 and 16 lie just outside the valid range of 0 to 15 and must give
// an empty extension and no filters.
TEST(SelectionNames, EveryKindHasItsExtensionAndFilter) {
  struct Case {
    int32_t kind;
    const char* extension;
    const char* filterText;  // null: no filter list
    const char* patterns;
  };
  const Case cases[] = {
      {TOOL_FILE_KVO, "kvo", "Kivo Video files (*.kv2;*.kvo)", "*.kv2;*.kvo"},
      {TOOL_FILE_KRV, "krv", "Korvane Video files (*.krv)", "*.krv"},
      {TOOL_FILE_LST, "lst", "List files (*.lst)", "*.lst;*.list"},
      {TOOL_FILE_AVI, "avi", "AVI files (*.avi)", "*.avi"},
      {TOOL_FILE_WAV, "wav", "WAV files (*.wav)", "*.wav"},
      {TOOL_FILE_MP4, "mp4", "MP4 files (*.mp4)", "*.mp4"},
      {TOOL_FILE_BMP, "bmp", "BMP files (*.bmp)", "*.bmp"},
      {TOOL_FILE_JPG, "jpg", "JPG files (*.jpg)", "*.jpg"},
      {TOOL_FILE_TGA, "tga", "TGA files (*.tga)", "*.tga"},
      {TOOL_FILE_TIF, "tif", "TIFF files (*.tif*)", "*.tif;*.tiff"},
      {TOOL_FILE_EXR, "exr", "EXR files (*.exr)", "*.exr"},
      {TOOL_FILE_PNG, "png", "PNG files (*.png)", "*.png"},
      {TOOL_FILE_EXE, "exe", "EXE files (*.exe)", "*.exe"},
      {TOOL_FILE_SCR, "scr", "Screen savers (*.scr)", "*.scr"},
      {TOOL_FILE_NONE, "", nullptr, nullptr},
      {TOOL_FILE_KV2, "kv2", nullptr, nullptr},
      {-1, "", nullptr, nullptr},
      {16, "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ToolFileKindExtension(c.kind), c.extension) << c.kind;
    std::vector<UiFileFilter> filters = ToolFileKindFilters(c.kind);
    if (!c.filterText) {
      EXPECT_TRUE(filters.empty()) << c.kind;
      continue;
    }
    // Stops the test on a wrong size, because the lines below index both entries.
    ASSERT_EQ(filters.size(), 2u) << c.kind;
    EXPECT_EQ(filters[0].text, c.filterText);
    EXPECT_EQ(filters[0].patterns, c.patterns);
    EXPECT_EQ(filters[1].text, "All files (*.*)");
    EXPECT_EQ(filters[1].patterns, "*.*");
  }
  const std::vector<UiFileFilter>& browser = BrowserFilters();
  ASSERT_EQ(browser.size(), 6u);
  EXPECT_EQ(browser[2].text, "All sound files (*.wav;*.mp3;*.wma;*.aac;*.m4a;*.flac)");
  EXPECT_EQ(browser[3].text, "All ZEL files (*.kv2;*.kvo;*.krv;*.exe;*.scr;*.lst;*.zlst)");
  EXPECT_EQ(browser[4].patterns, "*.srt");
  EXPECT_EQ(browser[5].text, "All files (*.*)");
  // Each label must show its real patterns right after its first "(", so what the user reads
  // cannot drift from what is matched.
  for (const UiFileFilter& filter : browser) EXPECT_EQ(filter.text.find(filter.patterns), filter.text.find('(') + 1);
  EXPECT_EQ(browser[0].patterns, browser[1].patterns + ";" + browser[2].patterns);
  // "CLIP.QT5" matches through "*.qt*", which shows that case is ignored and that a star may stand
  // inside the extension.
  EXPECT_TRUE(UiFileNameMatches("CLIP.QT5", browser[1].patterns.c_str()));
  EXPECT_FALSE(UiFileNameMatches("clip.wav", browser[1].patterns.c_str()));
}

TEST(SelectionNames, NamesAreTakenQuotedFoundAndDropped) {
  struct Take {
    std::string text;
    Names names;
  };
  const std::string longName(32767, 'x');
  // An unquoted name keeps its blanks, so "my clip.avi" is one name, and a missing closing quote
  // lets the name run to the end. The characters \t and \x1F are skipped before a name, but \x7F
  // is not, so it comes back as a second name.
  const Take takes[] = {
      {"", {""}},
      {"    ", {""}},
      {"my clip.avi", {"my clip.avi"}},
      {"\"a.wav\" \"b.wav\" ", {"a.wav", "b.wav"}},
      {"\"a.wav\" \"unclosed b", {"a.wav", "unclosed b"}},
      {"\t\x1F\"a\"\x7F", {"a", "\x7F"}},
      {"\"" + longName + "\" \"" + longName + "\"", {longName, longName}},
  };
  for (const Take& t : takes) {
    Names names;
    const char* rest = t.text.c_str();
    // The body runs before the test for null, so an empty text still yields one empty name, as the
    // first two rows expect.
    do {
      std::string name;
      rest = ToolDlgTakeName(&name, rest);
      names.push_back(name);
    } while (rest);
    EXPECT_EQ(names, t.names) << t.text.substr(0, 40);
  }

  struct Find {
    const char* name;
    int32_t extension;  // index of the "." found, or the length
    int32_t nameOffset;
  };
  // In "/v/clip.kvo" the "." is at 7 and the name starts at 3. For "clip" and "dir.v1/file" no "."
  // counts, so the expected index is the length, 4 and 11.
  const Find finds[] = {{"/v/clip.kvo", 7, 3}, {"dir.v1/file", 11, 7}, {"clip", 4, 0}, {"a.b.c", 3, 0},
                        {"/", 1, 1},           {"x:12.kv2", 4, 0}};
  for (const Find& f : finds) {
    EXPECT_EQ(ToolDlgFindExtension(f.name) - f.name, f.extension) << f.name;
    EXPECT_EQ(ToolDlgNameOffset(f.name), f.nameOffset) << f.name;
  }

  struct Quote {
    const char* name;
    const char* quoted;
  };
  const Quote quotes[] = {{"my clip.avi", "\"my clip.avi\""}, {"clip.avi", "clip.avi"}, {"/v/clip.avi", "\"/v/clip.avi\""},
                          {"", ""}};
  for (const Quote& q : quotes) {
    std::string out;
    EXPECT_EQ(ToolDlgQuoteName(&out, q.name), std::strlen(q.quoted));
    EXPECT_EQ(out, q.quoted);
  }

  struct Drop {
    const char* name;
    const char* folder;
    const char* dropped;
  };
  // "/V/a.wav" stays whole because folders compare with case, and "/v/sub/a.wav" because only the
  // direct folder is dropped, not a parent of it.
  const Drop drops[] = {
      {"/v/a.wav", "/v", "a.wav"},       {"/v/a.wav", "/v/", "a.wav"},     {"/V/a.wav", "/v", "/V/a.wav"},
      {"/a.wav", "/", "a.wav"},          {"a.wav", "/v", "a.wav"},         {"/v/sub/a.wav", "/v", "/v/sub/a.wav"},
      {"/v/a.wav", "", "/v/a.wav"},
  };
  for (const Drop& d : drops) {
    std::string out;
    EXPECT_EQ(ToolDlgDropPathFolder(&out, d.name, d.folder), 0);
    EXPECT_EQ(out, d.dropped) << d.name << " in " << d.folder;
  }

  std::string out;
  // "|8192" and "|12" go with their digits. The bar before "x" and the one at the very end stay,
  // as no digit follows them.
  ToolDlgRemoveOffsets('|', &out, "\"player.exe|8192\" b|x c|12|");
  EXPECT_EQ(out, "\"player.exe\" b|x c|");
  std::string quoted = "\"a\"\"";
  ToolDlgStripClosingQuote(&quoted);
  EXPECT_EQ(quoted, "\"a\"");
  // The first of these two calls removes the quote after "a"; the second finds "a" at the end and
  // must change nothing.
  ToolDlgStripClosingQuote(&quoted);
  ToolDlgStripClosingQuote(&quoted);
  EXPECT_EQ(quoted, "\"a");
}

TEST(SelectionNames, SeveralPickedNamesBecomeQuotedNamesBareInPath) {
  // ToolDlgJoinMultiPick is expected to leave names bare when the picked folder is this one, so it
  // has to be set before the calls.
  std::strcpy(BrowserFolder, "/v/clips");
  std::string text;
  ToolDlgJoinMultiPick(&text, "/v/clips", {"a.wav", "b.wav"});
  EXPECT_EQ(text, "\"a.wav\" \"b.wav\" ");
  // The folder differs from the browser's only by case, so the name must carry its full path.
  ToolDlgJoinMultiPick(&text, "/v/Clips", {"a.wav"});
  EXPECT_EQ(text, "\"/v/Clips/a.wav\" ");
  // Joining with the root must not double the "/", and a name that is already absolute keeps its
  // own folder.
  ToolDlgJoinMultiPick(&text, "/", {"a.wav", "/w/b.wav"});
  EXPECT_EQ(text, "\"/a.wav\" \"/w/b.wav\" ");
  // Cleared so that later tests in this process do not see this folder.
  BrowserFolder[0] = 0;
}

TEST(SelectionNames, SingleOrBatchAsksWhenSeveralNamesMayBeABatch) {
  struct Case {
    const char* selection;
    bool batchAllowed;
    const char* answers;
    bool result;
    int32_t batch;
    const char* first;
    const char* printed;
  };
  const char* kQuestion =
      "Batch process?: You have selected multiple files, do you want to batch process them one by one into separate "
      "output files?\n";
  const char* kOnlyOne =
      "Notice...: You must only highlight a single file. If you want to process all of the selected files into one "
      "output file, then create a list file first.\n";
  // Must outlive the table below, which holds only a pointer to its characters.
  const std::string questionThenOnlyOne = std::string(kQuestion) + kOnlyOne;
  // No leads to two boxes in a row, the question and then the notice. The trailing blanks after
  // "my clip.avi" in quotes do not count as a second name, so no question comes.
  const Case cases[] = {
      {"\"a.avi\" \"b.avi\" ", true, "yes", true, 1, "a.avi", kQuestion},
      {"\"a.avi\" \"b.avi\" ", true, "cancel", false, 0, "a.avi", kQuestion},
      {"\"a.avi\" \"b.avi\" ", true, "no", false, 0, "a.avi", questionThenOnlyOne.c_str()},
      {"\"a.avi\" \"b.avi\"", false, "", false, 0, "a.avi", kOnlyOne},
      {"my clip.avi", true, "", true, 0, "my clip.avi", ""},
      {"\"my clip.avi\"  ", true, "", true, 0, "my clip.avi", ""},
      {"", true, "", false, 0, "", "Notice...: You haven't highlighted a file.\n"},
      {"   ", false, "", false, 0, "", "Notice...: You haven't highlighted a file.\n"},
  };
  for (const Case& c : cases) {
    // Each case brings its own script. The notices have only an OK button, and the cases list no
    // answer for them.
    ASSERT_TRUE(UiSetScriptedAnswers(c.answers));
    int32_t batch = 0;
    // A value no case expects, so a call that left the string untouched would show, also for the
    // empty selections.
    std::string first = "before";
    testing::internal::CaptureStderr();
    // A null flag stands for a caller that cannot batch: the question must be left out and only
    // the notice printed.
    EXPECT_EQ(ToolDlgAskSingleOrBatch(&first, c.selection, c.batchAllowed ? &batch : nullptr), c.result) << c.selection;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.selection;
    EXPECT_EQ(batch, c.batch);
    EXPECT_EQ(first, c.first);
  }
  // Takes the script away so that it does not reach later tests.
  UiSetScriptedAnswers(nullptr);
}

}  // namespace
