// The file browser headless: its buttons and "&Play" on selections of real file heads in `Path`,
// with a tools folder of recorders, recorders in the table of entries, and the panel's dialog driven
// by control id.
#include "tools/browser.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/registry/testing/temp_config_dir.h"
#include "host/ui/file_dialog.h"
#include "host/ui/window_icon.h"
#include "kivo/runtime/kivo_logo.h"
#include "korvane/korva_logo.h"
#include "resources/resources.h"
#include "shell/settings.h"
#include "shell/testing/self_play_test_file.h"
#include "shell/tool_runner.h"
#include "tools/browser_icons.h"
#include "tools/front/front_state.h"
#include "tools/front/help_pages.h"
#include "tools/front/testing/front_test_support.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

// What the entries of the table were called with, one "entry|selection" each.
std::vector<std::string> entryCalls;

BrowserEntryTable RecordingEntries() {
  BrowserEntryTable table = {};
  table.kivoComp = [](UiWindow, const char* s) { entryCalls.push_back(std::string("kivoComp|") + s); };
  table.korvaComp = [](UiWindow, const char* s) { entryCalls.push_back(std::string("korvaComp|") + s); };
  table.kivoMix = [](UiWindow, const char* s) { entryCalls.push_back(std::string("kivoMix|") + s); };
  table.korvaMix = [](UiWindow, const char* s) { entryCalls.push_back(std::string("korvaMix|") + s); };
  table.conv = [](UiWindow, const char* s) { entryCalls.push_back(std::string("conv|") + s); };
  table.kivoPlayOptions = [](UiWindow, const char* s) {
    entryCalls.push_back(std::string("kivoPlay|") + s + "|" + BrowserSwitches[0]);
  };
  table.korvaPlayOptions = [](UiWindow, const char* s) {
    entryCalls.push_back(std::string("korvaPlay|") + s + "|" + BrowserSwitches[1]);
  };
  table.listEditOpen = [](UiWindow, const char* s) { entryCalls.push_back(std::string("listEdit|") + s); };
  table.batchFindOrStart = [] {
    entryCalls.push_back("batchFindOrStart");
    return true;
  };
  table.batchSendLine = [](const char* s) {
    entryCalls.push_back(std::string("batchSendLine|") + s);
    return int32_t{1};
  };
  return table;
}

// `Path` with a file of every kind, a tools folder of recorders, the entries recorded and a frame
// whose number the lines carry.
struct BrowserFixture {
  FrontPathFolder folder;
  FrontRecordingTools tools;
  TempConfigDir config;
  std::filesystem::path previousFolder = std::filesystem::current_path();
  BrowserEntryTable previousEntries = BrowserEntries();
  UiWindow previousFrame = BrowserFrame;
  UiWindow frame = UI_NO_WINDOW;
  std::string frameNumber;

  BrowserFixture() {
    folder.Write("a.kv2", std::string("VK2n") + std::string(60, '\0'));
    folder.Write("my d.kvo", std::string("KVOf") + std::string(60, '\0'));
    folder.Write("b.krv", std::string("KRV2") + std::string(60, '\0'));
    folder.Write("e.krv", std::string("KRV4") + std::string(60, '\0'));
    folder.Write("old.kvo", "KVOz and more");
    folder.Write("c.wav", "RIFF....WAVE");
    folder.Write("x.exe", SelfPlayTestPlayer(SELF_PLAY_NARROW, ":8192 /L /S", 8192) + "VK2n" + std::string(60, '\0'));
    UiWindowDesc desc = {"frame", UiDefWindowProc, UI_NO_WINDOW, {0, 0, 10, 10}, 0, nullptr};
    BrowserFrame = frame = UiCreateWindow(&desc);
    frameNumber = "/#" + std::to_string(BrowserFrame);
    entryCalls.clear();
    BrowserSetEntries(RecordingEntries());
  }
  ~BrowserFixture() {
    std::filesystem::current_path(previousFolder);
    UiDestroyWindow(frame);
    BrowserFrame = previousFrame;
    BrowserSetEntries(previousEntries);
    UiSetScriptedAnswers(nullptr);
  }
  // The recorded starts, in a fixed order (detached starts may record in any order).
  Calls SortedCalls(size_t count) const {
    Calls calls = tools.AwaitCalls(count);
    std::sort(calls.begin(), calls.end());
    return calls;
  }
};

// Runs action with the boxes it shows captured; the boxes' lines.
template <class Action>
std::string Boxes(Action action) {
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

TEST(Browser, PlayStartsOnePlayerPerFormatAndGivesOtherFilesToTheDesktop) {
  BrowserFixture f;
  const std::string P = std::string(ProgramFolder);
  EXPECT_EQ(Boxes([] { BrowserPlaySelection("\"a.kv2\" \"b.krv\" \"c.wav\" \"my d.kvo\""); }), "");
  EXPECT_EQ(f.SortedCalls(3), (Calls{
                                  {"ZELVideo64", "KivoPlay", "\"a.kv2\"", "\"my d.kvo\"", "/!", f.frameNumber},
                                  {"ZELVideo64", "KorvaPlay", "\"b.krv\"", "/!", f.frameNumber},
                                  {"xdg-open", "c.wav"},
                              }));
  EXPECT_EQ(std::filesystem::current_path(), f.folder.path);
}

TEST(Browser, PlayTakesOneNameWithBlanksWholeAndListsGoToTheListEditor) {
  struct Case {
    const char* selection;
    Calls calls;
    std::vector<std::string> entries;
  };
  BrowserFixture f;
  const Case cases[] = {
      {"my d.kvo", {{"ZELVideo64", "KivoPlay", "\"my d.kvo\"", "/!", f.frameNumber}}, {}},
      {"shots.lst", {}, {"listEdit|\"shots.lst\""}},
      {"\"a.kv2\" \"Shots.LIST\"", {}, {"listEdit|\"a.kv2\" \"Shots.LIST\""}},
  };
  for (const Case& c : cases) {
    std::remove(f.tools.Name("calls.txt").c_str());
    entryCalls.clear();
    BrowserPlaySelection(c.selection);
    EXPECT_EQ(f.SortedCalls(c.calls.size()), c.calls) << c.selection;
    EXPECT_EQ(entryCalls, c.entries) << c.selection;
  }
}

// Every button that starts a tool, with its line, and the notices of empty selections and of starts
// that fail.
TEST(Browser, ToolButtonsStartTheirLinesOrSayWhyNot) {
  BrowserFixture f;
  struct Case {
    void (*action)(const char*);
    const char* selection;
    Calls calls;
    const char* boxes;
  };
  const std::string noSelection = "Notice...: You haven't highlighted a file.\n";
  const Case cases[] = {
      {BrowserFileInfo, "\"a.kv2\" \"my d.kvo\"",
       {{"ZELVideo64", "ZELInfo", f.frameNumber, "\"a.kv2\""}, {"ZELVideo64", "ZELInfo", f.frameNumber, "\"my d.kvo\""}},
       ""},
      {BrowserFileInfo, "", {}, noSelection.c_str()},
      // Several names stay several arguments; one bare name is quoted.
      {BrowserAnalyze, "\"a.kv2\" \"my d.kvo\"", {{"ZELVideo64", "ZELAna", "\"a.kv2\"", "\"my d.kvo\""}}, ""},
      {BrowserAnalyze, "my d.kvo", {{"ZELVideo64", "ZELAna", "\"my d.kvo\""}}, ""},
      {BrowserAnalyze, "  ", {}, noSelection.c_str()},
      {[](const char*) { BrowserSystemInfo(); }, "", {{"ZELVideo64", "ZELSI", f.frameNumber}}, ""},
      {BrowserBatch, "jobs.ZLST", {{"ZELVideo64", "ZELBatch", "\"jobs.ZLST\"", f.frameNumber}}, ""},
      {BrowserBatch, "\"a.zlst\" \"b.zlst\"", {{"ZELVideo64", "ZELBatch", "\"a.zlst\"", "\"b.zlst\"", f.frameNumber}},
       ""},
  };
  for (const Case& c : cases) {
    std::remove(f.tools.Name("calls.txt").c_str());
    EXPECT_EQ(Boxes([&] { c.action(c.selection); }), c.boxes) << c.selection;
    EXPECT_EQ(f.SortedCalls(c.calls.size()), c.calls) << c.selection;
  }
  // Any other batch selection brings the batch editor forward.
  entryCalls.clear();
  BrowserBatch("a.kv2");
  EXPECT_EQ(entryCalls, std::vector<std::string>{"batchFindOrStart"});

  // A tools folder without the program: every start says so, and file information stops at once.
  std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s/", f.folder.Name("nothing-here").c_str());
  const struct {
    void (*action)();
    const char* boxes;
  } failures[] = {
      {[] { BrowserPlaySelection("\"a.kv2\" \"b.krv\""); },
       "Notice...: Error loading the Kivo player.\nNotice...: Error loading the Korvane player.\n"},
      {[] { BrowserFileInfo("\"a.kv2\" \"b.krv\""); }, "Notice...: Error loading ZELInfo.\n"},
      {[] { BrowserAnalyze("a.kv2"); }, "Notice...: Error loading ZELAna.\n"},
      {[] { BrowserSystemInfo(); }, "Notice...: Error loading ZEL system info.\n"},
      {[] { BrowserBatch("a.zlst"); }, "Notice...: Error loading the ZEL scheduler.\n"},
      {[] { ToolDlgShowToolHelp("Kivoc"); }, "Error: Couldn't start the tool for its switch help.\n"},
  };
  for (const auto& failure : failures) EXPECT_EQ(Boxes(failure.action), failure.boxes);
  // A file the desktop cannot open.
  setenv("PATH", f.folder.Name("no-bin").c_str(), 1);
  EXPECT_EQ(Boxes([] { BrowserPlaySelection("c.wav"); }), "Notice...: Error opening the file.\n");
}

TEST(Browser, AdvancedPlayOpensTheFormatsPlayerOptionsWithItsList) {
  BrowserFixture f;
  std::snprintf(BrowserSwitches[0], SWITCH_TEXT_SIZE, "%s", " /saved");
  struct Case {
    const char* selection;
    std::vector<std::string> entries;
    const char* boxes;
  };
  const Case cases[] = {
      {"\"a.kv2\" \"my d.kvo\"", {"kivoPlay| \"a.kv2\" \"my d.kvo\"| /saved"}, ""},
      {"b.krv", {"korvaPlay| \"b.krv\"|"}, ""},
      // An executable with appended video: its offset, and its own switches in place of the saved ones.
      {"x.exe", {"kivoPlay| \"x.exe|8192\"| /L /S"}, ""},
      {"\"a.kv2\" \"b.krv\"", {}, "Notice...: To play multiple files at once, highlight all the same kind of file.\n"},
      {"c.wav", {}, "Notice...: Advanced playback options are only available for Kivo and Korvane files.\n"},
      {"old.kvo",
       {},
       "Notice...: This Kivo file uses an old or beta Kivo file format - please re-Kivo the original video file.\n"},
      {"", {}, "Notice...: You haven't highlighted a file.\n"},
  };
  for (const Case& c : cases) {
    entryCalls.clear();
    EXPECT_EQ(Boxes([&] { BrowserAdvancedPlay(c.selection); }), c.boxes) << c.selection;
    EXPECT_EQ(entryCalls, c.entries) << c.selection;
    EXPECT_STREQ(BrowserSwitches[0], " /saved");
  }
  BrowserSwitches[0][0] = 0;
}

TEST(Browser, TheMixerFollowsTheFormatsAndAsksWhenBothAreThere) {
  BrowserFixture f;
  struct Case {
    const char* selection;
    const char* answers;
    const char* entry;
    const char* boxes;
  };
  const char* question = "Kivo or Korvane Mixer: Do you want to use the Kivo mixer (hit No for the Korvane Mixer)?\n";
  const Case cases[] = {
      {"\"a.kv2\" \"c.wav\"", "", "kivoMix|\"a.kv2\" \"c.wav\"", ""},
      {"\"b.krv\" \"c.wav\"", "", "korvaMix|\"b.krv\" \"c.wav\"", ""},
      {"\"b.krv\" \"a.kv2\"", "yes", "kivoMix|\"b.krv\" \"a.kv2\"", question},
      {"\"b.krv\" \"a.kv2\"", "no", "korvaMix|\"b.krv\" \"a.kv2\"", question},
      {"", "", "kivoMix|", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(UiSetScriptedAnswers(c.answers));
    entryCalls.clear();
    EXPECT_EQ(Boxes([&] { BrowserMix(c.selection); }), c.boxes) << c.selection;
    EXPECT_EQ(entryCalls, std::vector<std::string>{c.entry}) << c.selection;
  }
}

TEST(Browser, EmptyEntriesAreNotAvailable) {
  BrowserFixture f;
  BrowserSetEntries(BrowserEntryTable{});
  const std::string box = "Notice...: This tool is not available in this build.\n";
  EXPECT_EQ(Boxes([] { BrowserMix("a.kv2"); }), box);
  EXPECT_EQ(Boxes([] { BrowserPlaySelection("a.lst"); }), box);
  EXPECT_EQ(Boxes([] { BrowserAdvancedPlay("a.kv2"); }), box);
  EXPECT_EQ(Boxes([] { EXPECT_FALSE(BrowserBatchFindOrStart()); }), box);
  EXPECT_EQ(Boxes([] { EXPECT_EQ(BrowserBatchSendLine("cd /x"), 0); }), box);
}

// Serves this thread's messages (a page's answer comes as one) until done() holds or a minute has
// passed; its last answer.
template <class Done>
bool ServeUntil(Done done) {
  for (int i = 0; i < 3000; ++i) {
    UiMessage message;
    while (UiPeekMessage(&message)) UiDispatchMessage(&message);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// What goes to stderr (the headless boxes) while it lives, kept in a file of a folder while this
// thread's messages are served; Text reads it so far.
struct KeptStderr {
  std::string file;
  int saved;
  explicit KeptStderr(const TestTempFolder& folder) : file(folder.Name("stderr.txt")) {
    std::fflush(stderr);
    saved = dup(2);
    const int kept = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(kept, 2);
    close(kept);
  }
  ~KeptStderr() {
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }
  std::string Text() const {
    std::fflush(stderr);
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char today[32];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  return today;
}

std::string LastVersionCheckDate() {
  char date[32] = "";
  SettingsGetString(SETTINGS_SECTION, "LastVersionCheckDate", "", date, sizeof date);
  return date;
}

TEST(Browser, WebPagesAndTheVersionCheck) {
  BrowserFixture f;
  const std::string site = BROWSER_WEB_SITE;
  BrowserOpenHelpPage(f.frame, "browser");
  BrowserOpenFaqPage(f.frame);
  BrowserOpenKorvaFaqPage(f.frame);
  // The pages open in processes of their own, not waited for: in any order.
  Calls pages = f.tools.AwaitCalls(3);
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (Calls{{"xdg-open", site + "/kivofaq.htm"},
                          {"xdg-open", site + "/kivohbrowser.htm#START"},
                          {"xdg-open", site + "/krvfaq.htm"}}));
  std::remove(f.tools.Name("calls.txt").c_str());
  // No: nothing happens.
  ASSERT_TRUE(UiSetScriptedAnswers("no"));
  BrowserVersionCheck();
  EXPECT_TRUE(f.tools.Calls().empty());
  EXPECT_EQ(LastVersionCheckDate(), "");
  // Yes: the page, and once the opener has shown it, today's date in the store and win.ini.
  ASSERT_TRUE(UiSetScriptedAnswers("yes"));
  BrowserVersionCheck();
  EXPECT_EQ(f.tools.AwaitCalls(1), (Calls{{"xdg-open", site + "/scripts/kivover.asp?win64&ver=2026.11"}}));
  EXPECT_TRUE(ServeUntil([] { return !LastVersionCheckDate().empty(); }));
  EXPECT_EQ(LastVersionCheckDate(), Today());
  EXPECT_NE(f.config.Read("win.ini").find("LastVersionCheckDate=" + Today()), std::string::npos);
}

// Where no web browser shows a page (the opener fails, or there is none), an error box over the frame
// gives its address; the version check then records nothing, so that the next start asks again.
TEST(Browser, APageThatNoBrowserShowsGivesAnErrorBoxWithItsAddress) {
  BrowserFixture f;
  TestTempFolder openers;
  std::filesystem::create_directory(openers.Name("failing"));
  std::filesystem::create_directory(openers.Name("none"));
  openers.Write("failing/xdg-open", "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n");
  std::filesystem::permissions(openers.Name("failing/xdg-open"), std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH");
  const std::string site = BROWSER_WEB_SITE;
  const struct {
    const char* what;
    std::string path;
  } cases[] = {{"an opener that fails", openers.Name("failing") + ":" + path}, {"no opener", openers.Name("none")}};
  for (const auto& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    const std::string box = "Error: Couldn't open the page in a web browser:\n\n" + site + "/kivofaq.htm\n";
    const std::string versionBox =
        "Error: Couldn't open the page in a web browser:\n\n" + site + "/scripts/kivover.asp?win64&ver=2026.11\n";
    std::string boxes;
    {
      const KeptStderr kept(openers);
      BrowserOpenFaqPage(f.frame);
      ASSERT_TRUE(UiSetScriptedAnswers("yes"));
      BrowserVersionCheck();
      ServeUntil([&] { return kept.Text().find(versionBox) != std::string::npos; });
      boxes = kept.Text();
    }
    setenv("PATH", path.c_str(), 1);
    EXPECT_NE(boxes.find(box), std::string::npos) << c.what << ": " << boxes;
    EXPECT_NE(boxes.find(versionBox), std::string::npos) << c.what << ": " << boxes;
    EXPECT_EQ(LastVersionCheckDate(), "") << c.what;
  }
}

// A file given to the desktop does not hold up the browser while its program is open: Play comes
// back with the opener still running, and only an opener that fails at once (here with xdg-open's
// "no program for the type") gives the error text. Each opener is collected once it ends.
TEST(Browser, PlayDoesNotWaitForTheProgramThatOpensAFile) {
  BrowserFixture f;
  f.folder.Write("stay.png", "");
  f.folder.Write("bad.png", "");
  FrontStandInOpener openers("stay.png", "bad.png");
  const std::string path = std::getenv("PATH");
  setenv("PATH", (openers.Name("bin") + ":" + path).c_str(), 1);
  std::string boxes;
  pid_t staying = 0, failing = 0;
  {
    const KeptStderr kept(openers);
    BrowserPlaySelection("\"stay.png\" \"bad.png\"");
    EXPECT_TRUE(ServeUntil([&] { return openers.Pid("stay.png") && openers.Pid("bad.png"); }));
    staying = openers.Pid("stay.png");
    failing = openers.Pid("bad.png");
    EXPECT_TRUE(staying > 0 && kill(staying, 0) == 0) << "Play waited for the program to end";
    EXPECT_TRUE(ServeUntil([&] { return kept.Text().find("Error opening the file.") != std::string::npos; }));
    if (staying > 0) kill(staying, SIGTERM);
    EXPECT_TRUE(ServeUntil([&] { return FrontStandInOpener::Collected(staying) && FrontStandInOpener::Collected(failing); }));
    boxes = kept.Text();
  }
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(boxes, "Notice...: Error opening the file.\n");
}

TEST(Browser, VersionCheckCommandStoresTheChoice) {
  TempConfigDir config;
  const struct {
    const char* command;
    const char* stored;
    const char* box;
  } cases[] = {
      {"x", "1", "ZEL File Info...: Kivo version will be not checked.\n"},
      {"\"\"", "", "ZEL File Info...: Kivo version will be checked.\n"},
      {" /#77 ", "", "ZEL File Info...: Kivo version will be checked.\n"},
      {"/# off", "1", "ZEL File Info...: Kivo version will be not checked.\n"},
  };
  for (const auto& c : cases) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.command);
    testing::internal::CaptureStderr();
    EXPECT_EQ(BrowserVersionCheckCommand(nullptr, text, 1), 1) << c.command;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.box) << c.command;
    char stored[8] = "unset";
    EXPECT_TRUE(SettingsGetString(SETTINGS_SECTION, "NoLastVersionCheck", "unset", stored, sizeof stored));
    EXPECT_STREQ(stored, c.stored) << c.command;
  }
  // The store only: win.ini keeps no copy.
  EXPECT_EQ(config.Read("win.ini").find("NoLastVersionCheck"), std::string::npos);
}

// The whole browser driven by control id: "&Play" and a double click play and keep it open, a
// button reaches its entry, the folder shown is `Path`, Close ends it and keeps its placement.
TEST(Browser, RunsAsTheFileDialogWithItsPanel) {
  BrowserFixture f;
  ResourcesRegister();
  std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", f.folder.Name("gone").c_str());
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", f.folder.path.c_str(), 1);
  BrowserWindow = {100, 100, 0, 0};
  struct Seen {
    std::string title, ok, cancel, group, folder;
    UiRect rect = {}, shrunk = {}, lowestButton = {};
    int32_t minW = 0, minH = 0;
    bool kivoIcon = false, korvaIcon = false;
    std::string frameNumber;
    int32_t commandsAfterPlay = 0;
  } seen;
  {
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      ToolPumpMessages();
      seen.frameNumber = "/#" + std::to_string(dialog);
      seen.title = UiGetWindowText(dialog);
      seen.ok = UiGetControlText(dialog, UI_FILE_ID_OK);
      seen.cancel = UiGetControlText(dialog, UI_FILE_ID_CANCEL);
      seen.group = UiGetControlText(dialog, BROWSER_ID_GROUP);
      seen.folder = UiGetControlText(dialog, UI_FILE_ID_FOLDER);
      UiGetWindowRect(dialog, &seen.rect);
      UiGetMinimumSize(dialog, &seen.minW, &seen.minH);
      seen.kivoIcon = UiGetControlIcon(dialog, BROWSER_ID_KIVO) != UI_NO_ICON;
      seen.korvaIcon = UiGetControlIcon(dialog, BROWSER_ID_KORVA) != UI_NO_ICON;
      UiSetControlText(dialog, UI_FILE_ID_NAME, "\"a.kv2\" \"b.krv\"");
      UiClickControl(dialog, UI_FILE_ID_OK);
      ToolPumpMessages();
      UiClickControl(dialog, BROWSER_ID_KIVO);
      ToolPumpMessages();
      seen.commandsAfterPlay = UiIsWindow(dialog);
      UiResizeWindow(dialog, 10, 10);
      UiGetWindowRect(dialog, &seen.shrunk);
      UiGetWindowRect(UiGetControl(dialog, BROWSER_ID_ABOUT), &seen.lowestButton);
      UiResizeWindow(dialog, 10, 700);
      UiClickControl(dialog, UI_FILE_ID_CANCEL);
    });
    BrowserRun();
  }
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(seen.title, "ZEL Video Tools");
  EXPECT_EQ(seen.ok, "&Play");
  EXPECT_EQ(seen.cancel, "Close");
  EXPECT_EQ(seen.group, " ZEL Video Tools: ");
  // A saved folder that is gone: the home folder.
  EXPECT_EQ(seen.folder, f.folder.path.string());
  EXPECT_EQ(std::string(BrowserFolder), f.folder.path.string());
  EXPECT_EQ(seen.rect.x, 100);
  EXPECT_EQ(seen.rect.y, 100);
  EXPECT_GT(seen.minW, 200);
  // No smaller than made from its templates: every row of the panel's buttons shows.
  EXPECT_EQ(seen.minH, seen.rect.h);
  EXPECT_EQ(seen.shrunk.w, seen.minW);
  EXPECT_EQ(seen.shrunk.h, seen.minH);
  EXPECT_LE(seen.lowestButton.y + seen.lowestButton.h, seen.shrunk.h);
  EXPECT_TRUE(seen.kivoIcon);
  EXPECT_TRUE(seen.korvaIcon);
  EXPECT_EQ(seen.commandsAfterPlay, 1);
  EXPECT_EQ(entryCalls, std::vector<std::string>{"kivoComp|\"a.kv2\" \"b.krv\""});
  EXPECT_EQ(f.SortedCalls(2), (Calls{{"ZELVideo64", "KivoPlay", "\"a.kv2\"", "/!", seen.frameNumber},
                                     {"ZELVideo64", "KorvaPlay", "\"b.krv\"", "/!", seen.frameNumber}}));
  // Kept for the next start: where it was and its size, no narrower than its minimum.
  EXPECT_EQ(BrowserWindow.x, 100);
  EXPECT_EQ(BrowserWindow.w, seen.minW);
  EXPECT_EQ(BrowserWindow.h, 700);
}

// The logos drawn into icons, and the format icons of an option dialog.
TEST(BrowserIcons, LogosOnButtonsAndDialogs) {
  ResourcesRegister();
  std::vector<uint32_t> drawn(40 * 40), older(40 * 40);
  ASSERT_EQ(KivoGetLogo(drawn.data(), 40 * 4, 40, 40, 1), 1u);
  ASSERT_EQ(KorvaGetLogo(older.data(), 40 * 4, 40, 40), 1u);
  for (const bool isOlder : {false, true}) {
    const UiIconPicture* logo = UiWindowIconPicture(BrowserLogoIcon(40, isOlder));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->argb, isOlder ? older : drawn);
    EXPECT_EQ(BrowserLogoIcon(0, isOlder), UI_NO_ICON);
    EXPECT_EQ(BrowserLogoIcon(300, isOlder), UI_NO_ICON);
  }

  UiAddTemplates("dialog \"IconsOfFormats\" \"\" 200 100\n  static 100 \"ZELVID\" 4 4 20 20 icon\n"
                 "  static 101 \"KRVVID\" 30 4 20 20 icon\n  static 102 \"Other\" 60 4 20 20 icon\nend\n");
  const UiWindow dialog = UiCreateDialog("IconsOfFormats", UI_NO_WINDOW, UiDefWindowProc, nullptr);
  ToolDlgSetIcons(dialog);
  UiRect rect;
  UiGetWindowRect(UiGetControl(dialog, 100), &rect);
  const UiIconPicture* shown = UiWindowIconPicture(UiGetControlIcon(dialog, 100));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->size, std::min(rect.w, rect.h));
  const UiIconPicture* olderShown = UiWindowIconPicture(UiGetControlIcon(dialog, 101));
  ASSERT_NE(olderShown, nullptr);
  EXPECT_NE(UiGetControlIcon(dialog, 101), UiLoadWindowIcon("KRVVID", std::min(rect.w, rect.h)));
  std::vector<uint32_t> olderAtSize(size_t(olderShown->size) * olderShown->size);
  ASSERT_EQ(KorvaGetLogo(olderAtSize.data(), olderShown->size * 4, uint32_t(olderShown->size), uint32_t(olderShown->size)), 1u);
  EXPECT_EQ(olderShown->argb, olderAtSize);
  EXPECT_EQ(UiGetControlIcon(dialog, 102), UI_NO_ICON);
  EXPECT_EQ(UiGetWindowIcon(dialog, true), UiLoadWindowIcon("KRVVID", UiWindowIconSize(true)));
  EXPECT_EQ(UiGetWindowIcon(dialog, false), UiLoadWindowIcon("KRVVID", UiWindowIconSize(false)));
  UiDestroyWindow(dialog);
}

}  // namespace
