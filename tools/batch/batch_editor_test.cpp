// The batch editor in process (headless): lists run line by line with the built tools program and
// with small scripts, each line marked from its exit status; the buttons; Save As; and hand-offs
// from this process and from another.
#include "tools/batch/batch_editor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/sys/batch_handoff.h"
#include "host/sys/testing/refused_folder.h"
#include "host/ui/display_name.h"
#include "host/ui/edit_text.h"
#include "host/ui/file_dialog.h"
#include "host/ui/testing/character_table.h"
#include "host/ui/ui_backend.h"
#include "platform/testing/scoped_variable.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "stillimage/png.h"
#include "tools/front/batch_send.h"
#include "tools/front/testing/front_test_support.h"

namespace {

// ---- Text steps ----

struct Str {
  StrObject s = StrEmpty();
  explicit Str(const std::string& text = "") { StrSetText(&s, text.c_str(), STR_TO_END); }
  ~Str() { StrClear(&s); }
  std::string Text() { return StrGetText(&s); }
};

TEST(BatchText, WaitTimes) {
  constexpr int32_t kAt1400 = 14 * 60;
  const struct {
    const char* argument;
    uint32_t ms;
  } cases[] = {
      {"3 m", 180000},
      {"3 minutes", 180000},
      {"3", 3000},
      {"3 s", 3000},
      {"3m", 3000},  // a unit on the number itself does not count
      {"2 h", 7200000},
      {"3 x", 0},
      {"", 0},
      {"soon", 0},
      {"0", 0},
      {"99999999999 h", UINT32_MAX},
      {"until 1:30 pm", (23 * 60 + 30) * 60000u},
      {"UNTIL 14:00", 0},  // now
      {"until 2:00 PM", 0},
      {"until 14:01", 60000},
      {"until 12:15am", (10 * 60 + 15) * 60000u},  // 00:15 tomorrow, not noon
      {"until 12:15 pm", (22 * 60 + 15) * 60000u},
      {"until 12:15", (22 * 60 + 15) * 60000u},
      {"until", 0},
      {"until noon", 0},
      {"until 25:99", 0},
      {"until 9:75", 0},
  };
  for (const auto& c : cases) {
    Str argument(c.argument);
    EXPECT_EQ(BatchWaitMs(&argument.s, kAt1400), c.ms) << c.argument;
  }
  StrTempFreeAll();
}

TEST(BatchText, FlagsLinesFolderChangesAndStatuses) {
  Str command("\"/r/x.zlst\" /r /D");
  EXPECT_TRUE(BatchTakeFlag(&command.s, 'd'));
  EXPECT_FALSE(BatchTakeFlag(&command.s, 'D'));
  EXPECT_TRUE(BatchTakeFlag(&command.s, 'R'));
  EXPECT_EQ(command.Text(), "\"/r/x.zlst\"  ");
  Str word("a /Rx /R1 /R");
  EXPECT_TRUE(BatchTakeFlag(&word.s, 'r'));
  EXPECT_EQ(word.Text(), "a /Rx /R1 ");

  Str text("\r\n  # Done: Kivoc a b\r\n\t\r\n  Wait 2\r\nPause\r\n");
  Str line;
  EXPECT_EQ(BatchFindNextLine(&text.s, &line.s), 26);
  EXPECT_EQ(line.Text(), "Wait 2");
  Str none("# a\n\n#b");
  EXPECT_EQ(BatchFindNextLine(&none.s, &line.s), -1);

  Str list("cd /a\r\nKivoc x y\r\nCD /A\r\nkivoc z w\r\ncd /b\r\ncd /a\r\nWait 1\r\ncd /a");
  BatchDropRepeatedCd(&list.s);
  EXPECT_EQ(list.Text(), "cd /a\r\nKivoc x y\r\nkivoc z w\r\ncd /b\r\ncd /a\r\nWait 1\r\n");

  const struct {
    int32_t status, index;
  } statuses[] = {{0, 0}, {-1, 0}, {65, 4}, {66, 5}, {71, 10}, {72, 2}, {74, 2}, {1, 2}, {137, 2}, {64, 2}};
  for (const auto& s : statuses) EXPECT_EQ(BatchStatusIndex(s.status), s.index) << s.status;
  StrTempFreeAll();
}

// ---- Runs ----

template <typename Predicate>
bool Await(Predicate predicate, int seconds = 60) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
    BatchSetToolsProgram(ZEL_VIDEO64_BINARY);
  }
  void TearDown() override {
    BatchSetToolsProgram(nullptr);
    UiSetScriptedAnswers(nullptr);
    unsetenv("XDG_RUNTIME_DIR");
  }

  // Runs the editor on the command while drive works its dialog from another thread; the exit code.
  int32_t Run(const std::string& arguments, const std::function<void(UiWindow)>& drive) {
    std::atomic<bool> ended = false;
    std::thread driver([&] {
      UiWindow dialog = UI_NO_WINDOW;
      Await([&] { return (dialog = BatchEditorDialog()) != UI_NO_WINDOW || ended; });
      if (!dialog) return;
      drive(dialog);
      // A drive that stopped early (a failed assertion) leaves the dialog open: close it without saving,
      // so that the failure shows instead of a run that never ends.
      if (!Await([&] { return ended.load(); }, 120)) {
        ADD_FAILURE() << "the editor was still open after its drive";
        UiSetScriptedAnswers("no");
        UiClickControl(dialog, 2);
      }
    });
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "%s", arguments.c_str());
    // The drive presses the buttons: the editor waits for them as it does for a user.
    UiSetHeadlessPresser(true);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int32_t code = BatchCommand(nullptr, text.data(), 0);
    err = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    UiSetHeadlessPresser(false);
    ended = true;
    driver.join();
    return code;
  }
  // Runs the editor on the command with nobody to press its buttons; the exit code.
  int32_t RunUnattended(const std::string& arguments) {
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "%s", arguments.c_str());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int32_t code = BatchCommand(nullptr, text.data(), 0);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return code;
  }
  std::string List() const { return "\"" + folder.Name("jobs.zlst") + "\""; }
  static std::string Control(UiWindow dialog, int32_t id) { return UiGetControlText(dialog, id); }
  // Waits until the batch has run out of lines, returns the text and closes without saving.
  static std::string FinishAndClose(UiWindow dialog) {
    EXPECT_TRUE(Await([&] { return Control(dialog, 604) == "&Reset" && Control(dialog, 600) == "&Start"; }));
    const std::string text = Control(dialog, 300);
    UiSetScriptedAnswers("no");
    UiClickControl(dialog, 2);
    return text;
  }

  TestCurrentTempFolder folder;
  std::string err, out;
};

TEST_F(BatchRun, CdToolLineWaitAndCommentRunInTheFolder) {
  mkdir(folder.Name("out").c_str(), 0700);
  std::vector<uint8_t> rows(32 * 24 * 4, 90);
  for (int n = 1; n <= 3; ++n) {
    const std::string name = folder.Name("shot00" + std::to_string(n) + ".png");
    ASSERT_EQ(ImgPngSaveBuffer(name.c_str(), rows.data(), 32 * 4, 32, 24, IMG_PNG_DEFAULT_FLAGS, 0), 0);
  }
  folder.Write("jobs.zlst", "Cd \"" + folder.Name("out") + "\"\r\nKivo2c \"" + folder.Name("shot???.png") +
                                "*1-3\" clip.kv2 /KeyRate1\r\n  Wait 2\r\n# a comment\r\n");
  std::string text;
  std::chrono::steady_clock::time_point start;
  EXPECT_EQ(Run(List() + " /R", [&](UiWindow dialog) {
              start = std::chrono::steady_clock::now();
              text = FinishAndClose(dialog);
            }),
            1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(text, "# Done: Cd \"" + folder.Name("out") + "\"\r\n# Done: Kivo2c \"" + folder.Name("shot???.png") +
                      "*1-3\" clip.kv2 /KeyRate1\r\n# Done:   Wait 2\r\n# a comment\r\n");
  EXPECT_TRUE(std::filesystem::exists(folder.path / "out" / "clip.kv2"));
  EXPECT_EQ(folder.Read("jobs.zlst").substr(0, 3), "Cd ");  // closed without saving
}

TEST_F(BatchRun, EachLineIsMarkedFromItsExitStatus) {
  folder.Write("exists.kv2", "old");
  std::vector<uint8_t> rows(16 * 16 * 4, 50);
  ASSERT_EQ(ImgPngSaveBuffer(folder.Name("in.png").c_str(), rows.data(), 16 * 4, 16, 16, IMG_PNG_DEFAULT_FLAGS, 0), 0);
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Kivo2c missing.png a.kv2", "# Input file error: "},
      {"Kivo2c in.png exists.kv2", "# No overwrite: "},
      {"Kivo2c in.png b.kv2 /Foo", "# Bad switches: "},
      {"Kivo2c in.png \"no/such/folder/c.kv2\"", "# Output file error: "},
      {"sh -c \"exit 72\"", "# Error returned: "},
      {"sh -c \"kill -9 $$\"", "# Error returned: "},
      {"zel-no-such-program x", "# Error running: "},
      {"Wait 3 x", "# Error running: "},
      {"Cd \"" + folder.Name("in.png") + "\"", "# Error running: "},
      {"Pause", "# Done: "},
      {"sh -c \"exit 0\"", "# Done: "},
  };
  std::string list, want;
  for (const auto& [line, prefix] : lines) {
    list += line + "\r\n";
    want += prefix + line + "\r\n";
  }
  folder.Write("jobs.zlst", list);
  std::string text;
  Run(List() + " /R", [&](UiWindow dialog) { text = FinishAndClose(dialog); });
  EXPECT_EQ(text, want);
  EXPECT_EQ(folder.Read("exists.kv2"), "old");
}

// The started line: this program in quotes, the word, the rest, and "/# /#" with the dialog.
TEST_F(BatchRun, ToolLinesStartTheToolsProgramOwnedByTheDialog) {
  FrontRecordingTools tools;
  BatchSetToolsProgram((std::string(ProgramFolder) + "ZELVideo64").c_str());
  folder.Write("jobs.zlst", "kivoc \"a b.png\" out.kv2 /O\r\n");
  std::string text, handle;
  Run(List() + " /R", [&](UiWindow dialog) {
    handle = std::to_string(uintptr_t(dialog));
    text = FinishAndClose(dialog);
  });
  const auto calls = tools.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"ZELVideo64", "kivoc", "\"a b.png\"", "out.kv2", "/O", "/#", "/#" + handle}));
  EXPECT_EQ(text, "# Done: kivoc \"a b.png\" out.kv2 /O\r\n");
}

// Stop while a line runs marks it and leaves the process; Continue waits for it, then goes on; Reset
// takes every prefix away so that Start runs everything again.
TEST_F(BatchRun, StopContinueResetAndClear) {
  folder.Write("jobs.zlst", "sh -c \"sleep 1; touch first\"\r\nsh -c \"touch second\"\r\n");
  std::string stopped, finished, reset;
  bool secondBeforeFirst = false;
  Run(List(), [&](UiWindow dialog) {
    EXPECT_EQ(Control(dialog, 600), "&Start");
    UiClickControl(dialog, 600);
    EXPECT_TRUE(Await([&] { return Control(dialog, 300).rfind("# Running: ", 0) == 0; }));
    UiClickControl(dialog, 600);
    EXPECT_TRUE(Await([&] { return Control(dialog, 600) == "C&ontinue"; }));
    stopped = Control(dialog, 300);
    EXPECT_EQ(Control(dialog, 604), "&Reset");
    UiClickControl(dialog, 600);
    EXPECT_TRUE(Await([&] { return Control(dialog, 600) == "&Start"; }));
    secondBeforeFirst = !std::filesystem::exists(folder.path / "first");
    finished = Control(dialog, 300);
    UiClickControl(dialog, 604);
    EXPECT_TRUE(Await([&] { return Control(dialog, 604) == "Clea&r"; }));
    reset = Control(dialog, 300);
    UiSetScriptedAnswers("yes,no");  // clear the list; then do not save
    UiClickControl(dialog, 604);
    EXPECT_TRUE(Await([&] { return Control(dialog, 300).empty(); }));
    UiClickControl(dialog, 2);
  });
  EXPECT_EQ(stopped, "# Error returned: sh -c \"sleep 1; touch first\"\r\nsh -c \"touch second\"\r\n");
  EXPECT_FALSE(secondBeforeFirst);
  EXPECT_EQ(finished, "# Error returned: sh -c \"sleep 1; touch first\"\r\n# Done: sh -c \"touch second\"\r\n");
  EXPECT_EQ(reset, "sh -c \"sleep 1; touch first\"\r\nsh -c \"touch second\"\r\n");
}

// A long wait counts down until End Wait.
TEST_F(BatchRun, EndWait) {
  folder.Write("jobs.zlst", "Wait 2 h\r\n");
  std::string text;
  Run(List() + " /R", [&](UiWindow dialog) {
    EXPECT_TRUE(Await([&] { return Control(dialog, 600) == "End &Wait"; }));
    UiClickControl(dialog, 600);
    text = FinishAndClose(dialog);
  });
  EXPECT_EQ(text, "# Done: Wait 2 h\r\n");
}

// The list's text steps over characters as a reader sees them, line by line: the arrows, Shift,
// Up and Down, Delete, BackSpace and clicks never stop inside a letter with marks or a syllable of
// jamo.
TEST_F(BatchRun, TheTextStepsOverWholeCharacters) {
  const std::vector<CharacterCase>& cases = CharacterCases();
  std::string list = "ab\r\n";
  std::vector<int32_t> starts;
  for (const CharacterCase& c : cases) {
    starts.push_back(static_cast<int32_t>(list.size()));
    list += std::string(c.text) + "\r\n";
  }
  folder.Write("jobs.zlst", list);
  Run(List(), [&](UiWindow dialog) {
    const UiWindow edit = UiGetControl(dialog, 300);
    UiSetFocus(edit);
    ASSERT_TRUE(Await([&] { return Control(dialog, 300) == list; }, 10)) << Control(dialog, 300);
    const auto selection = [&] {
      int32_t anchor = 0, caret = 0;
      UiGetEditSelection(dialog, 300, &anchor, &caret);
      return std::pair{anchor, caret};
    };
    const auto press = [&](int32_t key, int32_t mods = 0) { UiPostMessage(dialog, UI_MSG_KEY_DOWN, static_cast<uintptr_t>(key), mods); };
    const auto reaches = [&](int32_t anchor, int32_t caret) {
      return Await([&] { return selection() == std::pair{anchor, caret}; }, 10);
    };
    UiRect rect;
    UiGetWindowRect(edit, &rect);
    const UiRect area = UiEditTextArea(rect, UiGetControlFlags(edit));
    for (size_t i = 0; i < cases.size(); ++i) {
      const CharacterCase& c = cases[i];
      SCOPED_TRACE(c.what);
      const std::string line = c.text;
      const int32_t start = starts[i], end = start + static_cast<int32_t>(line.size());
      // Right from the end of the line before: over its break in one step, then over each character.
      UiSetEditSelection(dialog, 300, start - 2, start - 2);
      press(UI_KEY_RIGHT);
      EXPECT_TRUE(reaches(start, start)) << selection().second;
      for (size_t stop = 1; stop < c.stops.size(); ++stop) {
        press(UI_KEY_RIGHT);
        EXPECT_TRUE(reaches(start + c.stops[stop], start + c.stops[stop])) << "Right " << stop << ": " << selection().second;
      }
      for (size_t stop = c.stops.size() - 1; stop-- > 0;) {
        press(UI_KEY_LEFT);
        EXPECT_TRUE(reaches(start + c.stops[stop], start + c.stops[stop])) << "Left " << stop << ": " << selection().second;
      }
      UiSetEditSelection(dialog, 300, end, end);
      press(UI_KEY_LEFT, UI_MOD_SHIFT);
      EXPECT_TRUE(reaches(end, start + c.stops[c.stops.size() - 2])) << "Shift+Left: " << selection().second;
      // Down from the end of the line above, and clicks along the line, land on characters' edges. A
      // click leaves no selection: the one set before it shows that it came.
      const auto onStop = [&](int32_t at) { return std::count(c.stops.begin(), c.stops.end(), at - start) == 1; };
      UiSetEditSelection(dialog, 300, start - 2, start - 2);
      press(UI_KEY_DOWN);
      EXPECT_TRUE(Await([&] { return selection().second >= start; }, 10) && onStop(selection().second)) << selection().second;
      const int32_t y = area.y + static_cast<int32_t>(i + 1) * UiLineHeight() + UiLineHeight() / 2;
      for (int32_t x = -1; x <= UiTextWidth(c.text, line.size(), false) + 1; ++x) {
        UiSetEditSelection(dialog, 300, 0, 1);
        UiModelPostControlPointer(edit, UI_POINTER_PRESS, 0, area.x + x, y);
        EXPECT_TRUE(Await([&] { return selection().first == selection().second; }, 10));
        EXPECT_TRUE(onStop(selection().second)) << "a click at " << x << ": " << selection().second;
      }
      // BackSpace after the character of several code points, Delete before it.
      const std::string before = list.substr(0, static_cast<size_t>(start)), after = list.substr(static_cast<size_t>(end));
      UiSetEditSelection(dialog, 300, start + c.at, start + c.at);
      press(UI_KEY_BACKSPACE);
      EXPECT_TRUE(Await([&] { return Control(dialog, 300) == before + c.backspaced + after; }, 10)) << Control(dialog, 300);
      UiSetControlText(dialog, 300, list.c_str());
      const int32_t character = start + *(std::find(c.stops.begin(), c.stops.end(), c.at) - 1);
      UiSetEditSelection(dialog, 300, character, character);
      press(UI_KEY_DELETE);
      EXPECT_TRUE(Await([&] { return Control(dialog, 300) == before + c.deleted + after; }, 10)) << Control(dialog, 300);
      UiSetControlText(dialog, 300, list.c_str());
    }
    UiSetScriptedAnswers("no");
    UiClickControl(dialog, 2);
  });
}

// Close with changes: Cancel keeps the window, No closes without saving, Yes saves through Save As,
// whose failure (a missing folder) keeps the window and the old file.
TEST_F(BatchRun, CloseWithChangesAndSaveAs) {
  folder.Write("jobs.zlst", "Pause one\r\n");
  std::string savedName = folder.Name("saved.zlst");
  std::string missing = folder.Name("missing/x.zlst");
  std::string target;
  FrontDialogDriver files([&](UiWindow dialog, const char*) {
    UiSetControlText(dialog, UI_FILE_ID_NAME, target.c_str());
    UiClickControl(dialog, UI_FILE_ID_OK);
  });
  Run(List(), [&](UiWindow dialog) {
    // The editor loads the list after its window shows: an edit made before would be overwritten.
    ASSERT_TRUE(Await([&] { return Control(dialog, 300).find("Pause one") != std::string::npos; }));
    // Lines typed into the control end with a bare line feed; the file ends every line with CR LF.
    UiSetControlText(dialog, 300, "Pause two\nPause three\r\n\nPause four\n");
    UiSetScriptedAnswers("cancel");
    UiClickControl(dialog, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(UiIsWindow(dialog));
    target = missing;
    UiSetScriptedAnswers("yes");
    UiClickControl(dialog, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(UiIsWindow(dialog));
    target = savedName;
    UiSetScriptedAnswers("yes");
    UiClickControl(dialog, 2);
  });
  EXPECT_EQ(folder.Read("saved.zlst"), "Pause two\r\nPause three\r\n\r\nPause four");
  EXPECT_EQ(folder.Read("jobs.zlst"), "Pause one\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path / "missing"));
  EXPECT_NE(err.find("Couldn't save the batch list"), std::string::npos) << err;
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// With nobody to press a button: "/?" shows the syntax; with /R the list runs and the editor ends,
// under /AutoClose with the list's result (the first failed line's status, 0 when every line is
// done); without /R it closes at once, as Close would, and says why.
TEST_F(BatchRun, UnattendedTheListRunsAndTheEditorEnds) {
  EXPECT_EQ(RunUnattended("/?"), 1);
  EXPECT_NE(out.find("Syntax:  ZELBatch <Batch[.ZLST]>"), std::string::npos) << out;

  struct Case {
    std::string list, switches;
    int32_t code;
    std::string marked;
  };
  const Case cases[] = {
      {"sh -c \"touch ran\"\r\nsh -c \"exit 0\"\r\n", " /R /AutoClose", 0,
       "# Done: sh -c \"touch ran\"\r\n# Done: sh -c \"exit 0\"\r\n"},
      {"sh -c \"touch ran\"\r\nsh -c \"exit 3\"\r\nzel-no-such-program\r\n", " /R /AutoClose", 3,
       "# Done: sh -c \"touch ran\"\r\n# Error returned: sh -c \"exit 3\"\r\n# Error running: zel-no-such-program\r\n"},
      {"zel-no-such-program\r\nsh -c \"touch ran\"\r\n", " /AutoClose /R", 1,
       "# Error running: zel-no-such-program\r\n# Done: sh -c \"touch ran\"\r\n"},
      {"sh -c \"touch ran\"\r\n", " /R", 1, "# Done: sh -c \"touch ran\"\r\n"},
      {"sh -c \"touch ran\"\r\n", "", 1, ""},
      {"sh -c \"touch ran\"\r\n", " /AutoClose", 1, ""},
  };
  for (const Case& c : cases) {
    folder.Write("jobs.zlst", c.list);
    std::filesystem::remove(folder.path / "ran");
    EXPECT_EQ(RunUnattended(List() + c.switches), c.code) << c.switches << "\n" << err;
    EXPECT_EQ(std::filesystem::exists(folder.path / "ran"), !c.marked.empty()) << c.switches;
    if (c.marked.empty())
      EXPECT_NE(err.find("ZEL Batch Editor: nobody can press Start"), std::string::npos) << err;
    else
      EXPECT_NE(err.find("ZEL Batch Editor: the list has run:\n" + WithoutCarriageReturns(c.marked)), std::string::npos)
          << err;
    EXPECT_EQ(folder.Read("jobs.zlst"), c.list) << "the list is left as it was";
  }
}

// A list longer than a string holds is not read; a list that does not exist is a new empty one.
TEST_F(BatchRun, ListsTooLargeOrMissing) {
  {
    std::ofstream(folder.Name("huge.zlst"));
  }
  std::filesystem::resize_file(folder.path / "huge.zlst", 3ull << 30);
  EXPECT_EQ(Run("\"" + folder.Name("huge.zlst") + "\"", [](UiWindow) {}), 1);
  EXPECT_NE(err.find("Couldn't open batch list."), std::string::npos) << err;
  std::string text = "unset";
  Run("\"" + folder.Name("new.zlst") + "\"", [&](UiWindow dialog) {
    text = Control(dialog, 300);
    UiClickControl(dialog, 2);
  });
  EXPECT_EQ(text, "");
  EXPECT_FALSE(std::filesystem::exists(folder.path / "new.zlst"));
  EXPECT_EQ(Run("", [](UiWindow) {}), 1);
  EXPECT_NE(err.find("Syntax:  ZELBatch <Batch[.ZLST]>"), std::string::npos) << err;
}

// The times the editor's window was asked to come to the front.
uint32_t Activations(UiWindow dialog) {
  UiWindowView view;
  return UiModelWindowView(dialog, &view) ? view.activations : 0;
}

// Hand-offs: an editor started with /D takes texts, from this process and from another, and comes to
// the front for each sender that finds it; a repeated folder change goes; without /D the probe is
// answered 0.
TEST_F(BatchRun, HandOffs) {
  folder.Write("jobs.zlst", "");
  std::string text, withoutD;
  uint32_t unanswered = 1;
  Run(List() + " /D", [&](UiWindow dialog) {
    EXPECT_EQ(Activations(dialog), 0u);
    // The editor answers once its hand-off socket is up, which a loaded machine may take a while to see.
    std::string editor;
    ASSERT_TRUE(Await([&] { return !(editor = BatchHandoffFindEditor(UiDisplayName())).empty(); }));
    EXPECT_GE(Activations(dialog), 1u);
    EXPECT_TRUE(BatchHandoffSendText(editor.c_str(), "cd /clips", 1000));
    EXPECT_TRUE(BatchHandoffSendText(editor.c_str(), "Kivoc a.png a.kv2", 1000));
    EXPECT_TRUE(Await([&] { return Control(dialog, 300).find("a.kv2") != std::string::npos; }));
    EXPECT_TRUE(BatchHandoffSendText(editor.c_str(), "CD /clips", 1000));
    const pid_t child = fork();
    if (child == 0) {
      const std::string found = BatchHandoffFindEditor(UiDisplayName());
      _exit(!found.empty() && BatchHandoffSendText(found.c_str(), "Kivoc b.png b.kv2", 1000) ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Await([&] { return Control(dialog, 300).find("b.kv2") != std::string::npos; }));
    text = Control(dialog, 300);
    UiSetScriptedAnswers("no");
    UiClickControl(dialog, 2);
  });
  EXPECT_EQ(text, "cd /clips\r\nKivoc a.png a.kv2\r\nKivoc b.png b.kv2\r\n");

  Run(List(), [&](UiWindow dialog) {
    withoutD = BatchHandoffFindEditor(UiDisplayName());
    unanswered = Activations(dialog);
    UiSetScriptedAnswers("no");
    UiClickControl(dialog, 2);
  });
  EXPECT_EQ(withoutD, "");
  EXPECT_EQ(unanswered, 0u) << "an editor that takes no hand-offs stays where it is";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1) << "the sockets are gone";
}

// A hand-off folder that others could use is named in the Batch button's box, with what is wrong
// with it and what it must be; no editor is started.
TEST(BatchSend, TheBoxNamesARefusedFolderAndWhy) {
  TestTempFolder temp, linked;
  FrontRecordingTools tools;
  ScopedVariable tmpdir("TMPDIR", temp.path.string());
  const std::string userFolder = temp.Name("zel-video-" + std::to_string(geteuid()));
  const std::string runtime = temp.Name("runtime");
  const uid_t me = geteuid();
  struct Case {
    const char* what;
    std::string at;     // the folder made (or the link), and XDG_RUNTIME_DIR when it is runtime
    mode_t mode;
    uid_t owner;
    std::string link;
    std::string reason;
  };
  const Case cases[] = {
      {"open to others", userFolder, 0755, me, "", userFolder + " is open to other users (mode 755)"},
      {"a link", userFolder, 0, me, linked.path.string(), userFolder + " is a link to " + linked.path.string()},
      {"another user's", userFolder, 0700, 65534, "", userFolder + " is owned by another user (nobody)"},
      {"a runtime folder open to others", runtime, 0755, me, "", runtime + " is open to other users (mode 755)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != me && me != 0) continue;  // only root can make a folder of another user
    const RefusedFolder refused(c.at, c.mode, c.owner, c.link);
    ASSERT_TRUE(refused.made);
    ScopedVariable runtimeSet("XDG_RUNTIME_DIR", c.at == runtime ? std::optional<std::string>(runtime) : std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(BatchFindOrStart(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Notice...: Error loading the ZEL scheduler.\n\n" + c.reason +
                  ". The batch editor takes hand-offs only in a folder of your own that no one else may use (mode 700).\n");
  }
  EXPECT_TRUE(tools.Calls().empty());
}

// The front end's sender: a running editor with /D takes the line; without one the tools folder's
// program is started with "Default.zlst" and /D, and the line is dropped when no editor answers.
TEST_F(BatchRun, TheFrontEndQueuesLinesOrStartsAnEditor) {
  folder.Write("jobs.zlst", "");
  int32_t sent = -1;
  std::string text;
  Run(List() + " /D", [&](UiWindow dialog) {
    // The editor answers once its hand-off socket is up, which a loaded machine may take a while to see.
    EXPECT_TRUE(Await([&] { return !BatchHandoffFindEditor(UiDisplayName()).empty(); }));
    sent = BatchSendLine("Kivoc \"a b.png\" out.kv2");
    EXPECT_TRUE(Await([&] { return !Control(dialog, 300).empty(); }));
    text = Control(dialog, 300);
    UiSetScriptedAnswers("no");
    UiClickControl(dialog, 2);
  });
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(text, "Kivoc \"a b.png\" out.kv2\r\n");

  FrontRecordingTools tools;
  testing::internal::CaptureStderr();
  EXPECT_EQ(BatchSendLine("Kivoc a.png a.kv2"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error loading the ZEL scheduler."), std::string::npos);
  const auto calls = tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"ZELVideo64", "ZELBatch", "\"" + tools.Name("Default.zlst") + "\"",
                                                "/#0", "/D"}));
}

// A text that does not fit the inbox before the worker has taken the earlier one is answered 0 and
// taken on a retry once the worker drained it (while a wait counts down the worker takes nothing).
TEST_F(BatchRun, AFullInboxAnswersZeroUntilDrained) {
  folder.Write("jobs.zlst", "Wait 1 h\r\n");
  std::string text;
  Run(List() + " /D /R", [&](UiWindow dialog) {
    EXPECT_TRUE(Await([&] { return Control(dialog, 600) == "End &Wait"; }));
    const std::string editor = BatchHandoffFindEditor(UiDisplayName());
    const std::string large = "#" + std::string(BATCH_INBOX_SIZE - 8, 'x');
    EXPECT_EQ(BatchHandoffRequest(editor.c_str(), BATCH_MSG_COPY_DATA, 1, large.c_str(), uint32_t(large.size() + 1)), 1);
    EXPECT_EQ(BatchHandoffRequest(editor.c_str(), BATCH_MSG_COPY_DATA, 1, "# later", 8), 0);
    const std::string tooLarge(200000, 'y');
    EXPECT_EQ(BatchHandoffRequest(editor.c_str(), BATCH_MSG_COPY_DATA, 1, tooLarge.c_str(), uint32_t(tooLarge.size() + 1)), 0);
    UiClickControl(dialog, 600);
    EXPECT_TRUE(BatchHandoffSendText(editor.c_str(), "# later", 2000));
    EXPECT_TRUE(Await([&] { return Control(dialog, 300).find("# later") != std::string::npos; }));
    text = FinishAndClose(dialog);
  });
  EXPECT_EQ(text, "# Done: Wait 1 h\r\n#" + std::string(BATCH_INBOX_SIZE - 8, 'x') + "\r\n# later\r\n");
}

}  // namespace
