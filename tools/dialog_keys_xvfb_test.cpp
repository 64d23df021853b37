// Keys as a desktop dialog takes them, for real: the file browser and the option dialogs' templates
// in a child of this program on an X server of the test's own under openbox, keys sent by xdotool in
// the keyboard layouts users have (us, de, fr). A watcher in the child answers F12, a key no dialog
// takes: once every key sent before it has been handled it writes what the dialog shows (focus,
// a field's text, checks, a list, the windows open, the buttons pressed) and applies the next setup
// the test wrote. openbox keeps its files in the build folder (ZEL_BUILD_DIR).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/registry/testing/temp_config_dir.h"
#include "host/ui/dialog_template.h"
#include "host/ui/edit_text.h"
#include "host/ui/file_dialog.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "host/ui/ui_backend.h"
#include "platform/testing/cpu_burners.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "tools/front/testing/front_test_support.h"
#include "tools/front/testing/front_xvfb_test_support.h"

namespace {

// ---- The child's side ----

constexpr int32_t kMarkerScancode = 69;  // F12
constexpr uint32_t kFocusRequest = UI_MSG_PRIVATE, kBoxRequest = UI_MSG_PRIVATE + 1,
                   kQuestionRequest = UI_MSG_PRIVATE + 2;

struct Watched {
  std::string state, setup;
  std::atomic<UiWindow> dialog{UI_NO_WINDOW};
  std::atomic<uint64_t> markerPosted{0};  // the input posted before the last F12
  std::atomic<int32_t> markersSeen{0}, markersAnswered{0};
  std::atomic<int32_t> commands{0}, boxAnswer{0};
  int32_t readId = 0, listId = 0;  // the field whose text and the list whose rows the state shows
} watched;

void MarkerKey(void*, const UiRawInput& input) {
  if (input.kind != UI_RAW_KEY || input.scancode != kMarkerScancode || !input.down || input.repeat) return;
  watched.markerPosted = UiModelInputPosted(watched.dialog);
  ++watched.markersSeen;
}

// The next setup, applied before the state is written: the field to read and clear ("read ID"), the
// list to show ("list ID"), a control for the focus ("focus ID") and a box to open ("box": Yes, No and
// Cancel; "question": Yes and No, Yes the default).
void ApplySetup(UiWindow dialog) {
  std::ifstream in(watched.setup);
  for (std::string word; in >> word;) {
    int32_t id = 0;
    if (word != "box" && word != "question") in >> id;
    if (word == "read") watched.readId = id, UiSetControlText(dialog, id, "");
    if (word == "list") watched.listId = id;
    if (word == "focus") UiPostMessage(dialog, kFocusRequest, static_cast<uintptr_t>(id), 0);
    if (word == "box") UiPostMessage(dialog, kBoxRequest, 0, 0);
    if (word == "question") UiPostMessage(dialog, kQuestionRequest, 0, 0);
  }
  in.close();
  std::remove(watched.setup.c_str());
}

void WriteState(UiWindow dialog) {
  std::ostringstream state;
  state << watched.markersSeen << "\n" << UiGetControlId(UiGetFocus(dialog)) << "\n" << UiModelVisibleWindows().size()
        << "\n" << watched.commands << "\n" << watched.boxAnswer << "\n" << UiListGetSelection(dialog, watched.listId)
        << "\n";
  for (size_t i = 0; i < UiControlCount(dialog); ++i) {
    const UiWindow control = UiControlAt(dialog, i);
    const UiControlKind kind = UiGetControlKind(control);
    if (kind == UI_CONTROL_CHECK || kind == UI_CONTROL_RADIO) state << UiGetCheck(dialog, UiGetControlId(control));
  }
  state << "\n";
  for (int32_t i = 0; i < UiListCount(dialog, watched.listId); ++i) state << UiListItem(dialog, watched.listId, i) << "|";
  state << "\n" << UiGetControlText(dialog, watched.readId) << "\n";
  const std::string text = state.str();
  ApplySetup(dialog);
  std::ofstream(watched.state + ".new") << text;
  std::rename((watched.state + ".new").c_str(), watched.state.c_str());
}

// Answers each F12 once the dialog's thread has handled every key posted before it.
void Watch() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const UiWindow dialog = watched.dialog;
    UiWindowView view;
    if (!dialog || watched.markersAnswered == watched.markersSeen || !UiModelWindowView(dialog, &view) ||
        view.inputHandled < watched.markerPosted)
      continue;
    ++watched.markersAnswered;
    WriteState(dialog);
  }
}

// In a child started with ZEL_KEYS_STATE: the first modal dialog shown is watched.
class KeysWatcher : public ::testing::Environment {
  void SetUp() override {
    const char* state = std::getenv("ZEL_KEYS_STATE");
    if (!state) return;
    watched.state = state;
    watched.setup = std::getenv("ZEL_KEYS_SETUP");
    ApplySetupFirst();
    UiSetDialogTestHook(
        [](UiWindow dialog, const char*, void*) {
          if (watched.dialog) return;
          UiSetRawInputHook(dialog, MarkerKey, nullptr);
          watched.dialog = dialog;
        },
        nullptr);
    std::thread(Watch).detach();
  }
  static void ApplySetupFirst() {
    std::ifstream in(watched.setup);
    for (std::string word; in >> word;) {
      if (word == "read") in >> watched.readId;
      if (word == "list") in >> watched.listId;
    }
  }
};
[[maybe_unused]] const auto* const keysWatcher = ::testing::AddGlobalTestEnvironment(new KeysWatcher);

// A template's dialog with a procedure that only counts the clicks on its controls, gives the focus
// where the watcher asks and opens a box of three answers when asked.
intptr_t CountingProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t) {
  // A panel's template has no caption: the window is found by the template's name.
  if (message == UI_MSG_CREATE && UiGetWindowText(dialog).empty()) UiSetWindowText(dialog, std::getenv("ZEL_KEYS_TEMPLATE"));
  if (message == UI_MSG_COMMAND && (first >> 16) == UI_NOTIFY_CLICKED) ++watched.commands;
  if (message == kFocusRequest) UiSetFocus(UiGetControl(dialog, static_cast<int32_t>(first)));
  if (message == kBoxRequest)
    watched.boxAnswer = UiMessageBox(dialog, "Keys Box", "Answer?", UI_ICON_QUESTION, UI_BUTTONS_YES_NO_CANCEL, 0);
  if (message == kQuestionRequest)
    watched.boxAnswer = UiMessageBox(dialog, "Keys Box", "Go ahead?", UI_ICON_QUESTION, UI_BUTTONS_YES_NO, 0);
  return 0;
}

TEST(DialogKeysXvfbChild, Template) {
  const char* name = std::getenv("ZEL_KEYS_TEMPLATE");
  if (!name) GTEST_SKIP() << "runs only inside the tests below";
  alarm(1800);
  ResourcesRegister();
  UiDialogRun(name, UI_NO_WINDOW, CountingProc, nullptr);
}

// ---- The test's side ----

struct Shown {
  int32_t markers = -1, focus = 0, windows = 0, commands = 0, boxAnswer = 0, selection = -1;
  std::string checks, rows, text;
};

const char* const kCharacters[][2] = {
    {"@", "at"},         {"\\", "backslash"},    {"{", "braceleft"}, {"}", "braceright"},
    {"[", "bracketleft"}, {"]", "bracketright"}, {"|", "bar"},       {"~", "asciitilde"},
    {"\u20ac", "EuroSign"}, {"\u00e4", "adiaeresis"}, {"\u00e9", "eacute"}, {"\u00df", "ssharp"},
};

class DialogKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!ToolsForXvfbTyping(&missing)) GTEST_SKIP() << missing;
    for (const char* tool : {"setxkbmap", "xmodmap"})
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (packages x11-xkb-utils, x11-xserver-utils)";
    ResourcesRegister();
    ASSERT_TRUE(server.StartWindowManager()) << server.State();
    KeyRepeatOff(server.display);
  }
  void Layout(const std::string& layout) {
    ASSERT_EQ(std::system(("setxkbmap -display " + server.display + " -layout " + layout).c_str()), 0);
  }
  // The keysyms the keyboard map has now.
  std::set<std::string> Keysyms() {
    std::istringstream words(Output("xmodmap -display " + server.display + " -pke"));
    return std::set<std::string>(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  // Starts a child that shows a template's dialog with the counting procedure, or the browser.
  void StartTemplate(const std::string& name, const std::string& title, const std::string& setup) {
    std::ofstream(folder.Name("setup")) << setup;
    StartOnDisplay(&child, server.display, ThisTest("DialogKeysXvfbChild.Template"),
                   {"ZEL_KEYS_STATE=" + folder.Name("state"), "ZEL_KEYS_SETUP=" + folder.Name("setup"),
                    "ZEL_KEYS_TEMPLATE=" + name});
    Await(title);
  }
  void StartBrowser(const std::string& setup) {
    std::ofstream(folder.Name("setup")) << setup;
    StartOnDisplay(&child, server.display, ThisTest("BrowserXvfbChild.Run"),
                   {"ZEL_KEYS_STATE=" + folder.Name("state"), "ZEL_KEYS_SETUP=" + folder.Name("setup"),
                    "ZEL_BROWSER_FOLDER=" + home.path.string(), "ZEL_BROWSER_TOOLS=" + tools.path.string() + "/",
                    "ZEL_BROWSER_ENTRIES=" + tools.Name("entries.txt"), "ZEL_CONFIG_DIR=" + config.path.string(),
                    "HOME=" + home.path.string()});
    Await("ZEL Video Tools");
  }
  void Await(const std::string& title) {
    std::remove(folder.Name("state").c_str());  // the last child's
    window = AwaitWindow(server.display, title, &child);
    ASSERT_FALSE(window.id.empty()) << title << server.State() << child.Ending();
    ASSERT_TRUE(HasTheKeyboard(title)) << title;
    markers = 0;
  }
  bool HasTheKeyboard(const std::string& title) { return WindowHasTheKeyboard(server.display, title); }
  void Keys(const std::string& arguments) { XvfbXdotool(server.display, arguments); }
  Shown Read() {
    Shown shown;
    std::ifstream in(folder.Name("state"));
    std::string line[9];
    for (std::string& l : line)
      if (!std::getline(in, l)) return shown;
    shown.markers = std::stoi(line[0]);
    shown.focus = std::stoi(line[1]);
    shown.windows = std::stoi(line[2]);
    shown.commands = std::stoi(line[3]);
    shown.boxAnswer = std::stoi(line[4]);
    shown.selection = std::stoi(line[5]);
    shown.checks = line[6];
    shown.rows = line[7];
    shown.text = line[8];
    return shown;
  }
  // F12 once every key sent before it has been handled: what the dialog shows then. The setup given
  // is applied after that.
  Shown Marker(const std::string& setup = "") {
    if (!setup.empty()) std::ofstream(folder.Name("setup")) << setup;
    Keys("key F12");
    ++markers;
    Shown shown;
    EXPECT_TRUE(Eventually([&] { return (shown = Read()).markers >= markers; }, 10, 60))
        << "the marker did not arrive (a box may have taken the keyboard)" << child.Ending();
    return shown;
  }
  void StopChild() {
    if (child.pid > 0) kill(child.pid, SIGKILL), waitpid(child.pid, nullptr, 0);
    child.pid = -1;
  }
  void ClickControl(const char* templateName, int32_t id) {
    const UiRect r = FrontXvfbDialog::ControlRect(templateName, id);
    Keys("mousemove --window " + window.id + " " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) +
         " click 1");
    Keys("mousemove --window " + window.id + " 1 1");
  }

  TestTempFolder folder, home;
  TempConfigDir config;
  FrontRecordingTools tools;
  XServer server;
  Child child;
  Geometry window;
  int32_t markers = 0;
};

// The extra switches field of the Kivo compressor's dialog.
constexpr int32_t kKivoSwitches = 306;

class AltGrTyping : public DialogKeys, public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

// What letter keys type with the right Alt key (keycode 108, named RALT) held, on the layouts that
// make it AltGr: on gb, e types its own letter at the third level.
const struct {
  const char* layout;
  const char* keys;
  const char* typed;
} kRightAltKeys[] = {
    {"gb", "e", "e"}, {"gb", "shift+e", "E"}, {"gb", "a", "\u00e6"}, {"de", "e", "\u20ac"},
    {"fr", "e", "\u20ac"}, {"pl", "e", "\u0119"}, {"pl", "a", "\u0105"},
};

// Every character of the list that the layout makes, plain or with AltGr, each after a letter, then
// letters typed with the right Alt key where the layout makes it AltGr (also those whose third level
// is their own letter, which are typing and no mnemonic), a dead key's accent and a word typed with
// Caps Lock on: the field has them all, in order, and no button, box or dialog fired. Twenty times,
// on the browser's name field and the option dialog's.
TEST_P(AltGrTyping, EveryCharacterLandsOnceAndNothingFires) {
  const auto [layout, loaded] = GetParam();
  Layout(layout);
  const std::set<std::string> keysyms = Keysyms();
  std::string typed, expected;
  for (const auto& [character, keysym] : kCharacters)
    if (keysyms.count(keysym)) typed += std::string("q") + character;
  expected = typed;
  std::vector<std::string> keys = {"type --delay 30 -- '" + typed + "'"};
  for (const auto& right : kRightAltKeys) {
    if (std::string(right.layout) != layout) continue;
    keys.push_back("type --delay 30 q");
    keys.push_back(std::string("keydown 108 key --delay 30 ") + right.keys + " keyup 108");
    expected += std::string("q") + right.typed;
  }
  if (keysyms.count("dead_circumflex")) keys.push_back("key --delay 30 dead_circumflex e"), expected += "\u00ea";
  keys.push_back("key --delay 30 Caps_Lock a b Caps_Lock");
  expected += "AB";
  ASSERT_GE(expected.size(), 8u + 2u) << layout;

  for (const bool browser : {true, false}) {
    if (browser) {
      StartBrowser("read " + std::to_string(UI_FILE_ID_NAME));
    } else {
      StartTemplate("KIVOCOMP", "Kivo Compressor", "read " + std::to_string(kKivoSwitches));
      ClickControl("KIVOCOMP", kKivoSwitches);
    }
    const int32_t field = browser ? UI_FILE_ID_NAME : kKivoSwitches;
    Burners burners(loaded);
    for (int repetition = 0; repetition < 20; ++repetition) {
      Marker("read " + std::to_string(field));  // the field emptied
      for (const std::string& k : keys) Keys(k);
      const Shown shown = Marker();
      const std::string where = std::string(browser ? "browser" : "option dialog") + ", " + layout +
                                (loaded ? ", loaded" : "") + ", repetition " + std::to_string(repetition);
      ASSERT_EQ(shown.text, expected) << where;
      ASSERT_EQ(shown.focus, field) << where;
      ASSERT_EQ(shown.windows, 1) << where;
      ASSERT_EQ(shown.commands, 0) << where;
    }
    EXPECT_TRUE(tools.Calls().empty()) << layout;
    // Where the right Alt is Alt (us), it and a letter are a mnemonic, as with the left Alt: the
    // option dialog's "&Edit..." is pressed.
    if (!browser && std::string(layout) == "us") {
      Keys("keydown 108 key e keyup 108");
      EXPECT_EQ(Marker().commands, 1) << "the right Alt and e on us";
    }
    StopChild();
  }
}

std::string AltGrCaseName(const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
  return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "EveryCoreBusy" : "Quiet");
}

INSTANTIATE_TEST_SUITE_P(Layouts, AltGrTyping,
                         ::testing::Combine(::testing::Values("us", "gb", "de", "fr", "pl"), ::testing::Bool()),
                         AltGrCaseName);

// The controls of a template that answer Alt and a letter, by letter: buttons, check boxes and radios,
// and captions with a tab stop after them; with the id of the control each gives the focus to.
std::map<int32_t, std::vector<int32_t>> AnsweringByLetter(const UiTemplate& dialog) {
  const auto shown = [](const UiTemplateControl& c) { return !(c.flags & (UI_CONTROL_HIDDEN | UI_CONTROL_DISABLED)); };
  const auto tabStop = [&](const UiTemplateControl& c) {
    return shown(c) && (c.kind == UI_CONTROL_BUTTON || c.kind == UI_CONTROL_CHECK || c.kind == UI_CONTROL_RADIO ||
                        c.kind == UI_CONTROL_COMBO || c.kind == UI_CONTROL_LIST ||
                        (c.kind == UI_CONTROL_EDIT && !(c.flags & UI_CONTROL_READONLY)));
  };
  std::map<int32_t, std::vector<int32_t>> answering;
  const size_t count = dialog.controls.size();
  for (size_t i = 0; i < count; ++i) {
    const UiTemplateControl& c = dialog.controls[i];
    const int32_t letter = UiMnemonicOf(c.text);
    if (!letter || !shown(c)) continue;
    if (c.kind == UI_CONTROL_BUTTON || c.kind == UI_CONTROL_CHECK || c.kind == UI_CONTROL_RADIO)
      answering[letter].push_back(c.id);
    if (c.kind == UI_CONTROL_STATIC || c.kind == UI_CONTROL_GROUP)
      for (size_t j = 1; j < count; ++j)
        if (tabStop(dialog.controls[(i + j) % count])) {
          answering[letter].push_back(dialog.controls[(i + j) % count].id);
          break;
        }
  }
  return answering;
}

// Every template of the program is looked through for letters that several controls mark. Each such
// letter, pressed with Alt as many times as controls mark it, takes the focus to each of them in turn
// and presses, toggles and opens nothing.
TEST_F(DialogKeys, ALetterSeveralControlsMarkMovesTheFocusInTurn) {
  int32_t shared = 0;
  for (const char* const* text = ResourceDialogTexts; *text; ++text) {
    std::vector<UiTemplate> dialogs;
    std::string error;
    ASSERT_TRUE(UiParseTemplates(*text, std::strlen(*text), &dialogs, &error)) << error;
    for (const UiTemplate& dialog : dialogs) {
      std::map<int32_t, std::vector<int32_t>> letters = AnsweringByLetter(dialog);
      std::erase_if(letters, [](const auto& letter) { return letter.second.size() < 2; });
      if (letters.empty()) continue;
      StartTemplate(dialog.name, dialog.caption.empty() ? dialog.name : dialog.caption, "");
      const std::string checks = Marker().checks;
      for (const auto& [letter, targets] : letters) {
        ++shared;
        std::set<int32_t> focused;
        for (size_t i = 0; i < targets.size(); ++i) {
          Keys(std::string("key alt+") + static_cast<char>(letter));
          const Shown shown = Marker();
          focused.insert(shown.focus);
          EXPECT_EQ(shown.commands, 0) << dialog.name << " Alt+" << static_cast<char>(letter);
          EXPECT_EQ(shown.windows, 1) << dialog.name << " Alt+" << static_cast<char>(letter);
          EXPECT_EQ(shown.checks, checks) << dialog.name << " Alt+" << static_cast<char>(letter);
        }
        EXPECT_EQ(focused, std::set<int32_t>(targets.begin(), targets.end()))
            << dialog.name << " Alt+" << static_cast<char>(letter);
      }
      StopChild();
    }
  }
  EXPECT_GT(shared, 0);  // the templates have such letters; a search that finds none is broken
}

// Where a control's check shows in the state: its place among the check boxes and radios.
size_t CheckPlace(const char* templateName, int32_t id) {
  UiTemplate found;
  UiFindTemplate(templateName, &found);
  size_t place = 0;
  for (const UiTemplateControl& control : found.controls) {
    if (control.id == id) return place;
    place += control.kind == UI_CONTROL_CHECK || control.kind == UI_CONTROL_RADIO;
  }
  return std::string::npos;
}

// The player's dialog marks no letter on its check boxes and radios: Space sets them, a button is
// pressed once on Space, and the arrows walk the radios of a group. Then Ctrl+Z in a field, and a box
// of three answers taken with Shift+N.
TEST_F(DialogKeys, SpaceArrowsUndoAndBoxLetters) {
  StartTemplate("KIVOPLAY", "Kivo Player", "");
  const std::string before = Marker("focus 504").checks;
  const size_t summary = CheckPlace("KIVOPLAY", 504), title = CheckPlace("KIVOPLAY", 526),
               thick = CheckPlace("KIVOPLAY", 527), none = CheckPlace("KIVOPLAY", 528);
  Keys("key space");
  Shown shown = Marker("focus 526");
  std::string expected = before;
  expected[summary] = expected[summary] == '1' ? '0' : '1';
  EXPECT_EQ(shown.checks, expected) << "Space on a check box";
  Keys("key space");
  shown = Marker();
  EXPECT_EQ(shown.focus, 526);
  EXPECT_EQ(shown.checks[title], '1');
  EXPECT_EQ(shown.checks.substr(thick, 1) + shown.checks.substr(none, 1), "00");
  Keys("key Down");
  shown = Marker();
  EXPECT_EQ(shown.focus, 527);
  EXPECT_EQ(shown.checks.substr(title, 3), "010");
  Keys("key Up Up");
  shown = Marker("focus 597");
  EXPECT_EQ(shown.focus, 528) << "Up goes round the group";
  EXPECT_EQ(shown.checks.substr(title, 3), "001");
  const int32_t clicks = shown.commands;
  Keys("key space");
  EXPECT_EQ(Marker().commands, clicks + 1) << "Space on a button presses it once";
  StopChild();

  StartTemplate("KIVOCOMP", "Kivo Compressor", "");
  Marker("read " + std::to_string(kKivoSwitches) + " focus " + std::to_string(kKivoSwitches));
  Keys("type --delay 30 'abc def'");
  Keys("key ctrl+z");
  EXPECT_EQ(Marker().text, "") << "Ctrl+Z takes the typing back";
  Keys("key ctrl+z");
  EXPECT_EQ(Marker("box").text, "abc def") << "Ctrl+Z again redoes it";
  ASSERT_TRUE(HasTheKeyboard("Keys Box"));
  Keys("key shift+n");
  ASSERT_TRUE(Eventually([&] { return WindowsTitled(server.display, "Keys Box").empty(); }, 20, 60));
  ASSERT_TRUE(HasTheKeyboard("Kivo Compressor"));
  shown = Marker();
  EXPECT_EQ(shown.boxAnswer, UI_BUTTON_NO);
  EXPECT_EQ(shown.windows, 1);
}

// In the browser's list a letter goes to the next row that starts with it, and Enter on a folder
// row opens the folder.
TEST_F(DialogKeys, BrowserListTakesLettersAndEnterOpensAFolder) {
  home.Write("clip2.krv", std::string("KRV2") + std::string(60, '\0'));
  home.Write("fast.kv2", std::string("VK2n") + std::string(60, '\0'));
  std::filesystem::create_directory(home.Name("folder"));
  home.Write("folder/inner.krv", std::string("KRV2") + std::string(60, '\0'));
  UiFileDialogAddTemplates();
  StartBrowser("list " + std::to_string(UI_FILE_ID_LIST));
  const Shown listed = Marker();
  ASSERT_EQ(listed.rows, "folder/|clip2.krv|fast.kv2|");
  const UiRect row = UiListRowRect(FrontXvfbDialog::ControlRect("ZELFileDialogMultiple", UI_FILE_ID_LIST), 1);
  Keys("mousemove --window " + window.id + " " + std::to_string(row.x + 20) + " " + std::to_string(row.y + row.h / 2) +
       " click 1");
  Keys("mousemove --window " + window.id + " 1 1");
  EXPECT_EQ(Marker().selection, 1);
  Keys("type --delay 30 f");
  EXPECT_EQ(Marker().selection, 2) << "f from clip2.krv";
  Keys("type --delay 30 f");
  EXPECT_EQ(Marker().selection, 0) << "f again, round to folder/";
  Keys("key Return");
  const Shown opened = Marker();
  EXPECT_EQ(opened.rows, "inner.krv|");
  EXPECT_EQ(opened.windows, 1);
  EXPECT_TRUE(tools.Calls().empty());
}

// The Kivo compressor's dialog: its radio group is one tab stop, at the radio checked; the keypad's
// keys with Num Lock off edit a field; Alt and the letter of a field's caption select its whole text,
// also when the field has the focus; Escape on a question of Yes and No answers No.
TEST_F(DialogKeys, RadioGroupKeypadCaptionLetterAndEscapeOnAQuestion) {
  StartTemplate("KIVOCOMP", "Kivo Compressor", "");
  Marker("focus 307");
  Keys("key space");
  Keys("key Tab");
  EXPECT_EQ(Marker().focus, 303) << "Tab leaves the group of radios";
  Keys("key shift+Tab");
  EXPECT_EQ(Marker().focus, 307) << "Shift+Tab comes back to the radio checked";
  Keys("key Up");
  Keys("key Tab shift+Tab");
  EXPECT_EQ(Marker().focus, 300) << "the arrows moved the check, and the group's stop with it";

  Marker("read " + std::to_string(kKivoSwitches) + " focus " + std::to_string(kKivoSwitches));
  Keys("type --delay 30 abcd");
  Keys("key --delay 30 KP_Home");
  Keys("type --delay 30 X");
  Keys("key --delay 30 KP_End KP_Left KP_Delete");
  Keys("type --delay 30 Y");
  EXPECT_EQ(Marker().text, "XabcY") << "the keypad's Home, End, Left and Delete";
  Keys("key alt+x");
  Keys("type --delay 30 new");
  const Shown replaced = Marker("question");
  EXPECT_EQ(replaced.text, "new") << "Alt+X on the field that has the focus selects its text";
  EXPECT_EQ(replaced.focus, kKivoSwitches);

  ASSERT_TRUE(HasTheKeyboard("Keys Box"));
  Keys("key Escape");
  ASSERT_TRUE(Eventually([&] { return WindowsTitled(server.display, "Keys Box").empty(); }, 20, 60));
  ASSERT_TRUE(HasTheKeyboard("Kivo Compressor"));
  const Shown answered = Marker();
  EXPECT_EQ(answered.boxAnswer, UI_BUTTON_NO) << "Escape on a question without Cancel";
  EXPECT_EQ(answered.windows, 1);
}

// The browser: two clicks 0.2 s apart on neighbouring rows select the second row and start nothing,
// five times; the keypad's keys with Num Lock off move in the list; BackSpace and Alt+Up in the list
// go to the parent folder; Alt+N selects the whole name; a double click on a word of the name selects
// that word; two quick clicks on one row play its file.
TEST_F(DialogKeys, BrowserClicksKeypadAndParentFolder) {
  std::filesystem::create_directory(home.Name("sub"));
  home.Write("sub/inner.kv2", std::string("VK2n") + std::string(60, '\0'));
  for (const char* name : {"a.kv2", "b.kv2", "c.kv2"}) home.Write(name, std::string("VK2n") + std::string(60, '\0'));
  UiFileDialogAddTemplates();
  StartBrowser("list " + std::to_string(UI_FILE_ID_LIST) + " read " + std::to_string(UI_FILE_ID_NAME));
  const std::string rows = "sub/|a.kv2|b.kv2|c.kv2|";
  ASSERT_EQ(Marker().rows, rows);
  const UiRect list = FrontXvfbDialog::ControlRect("ZELFileDialogMultiple", UI_FILE_ID_LIST);
  const auto at = [&](int32_t row) {
    const UiRect r = UiListRowRect(list, row);
    return std::to_string(r.x + 20) + " " + std::to_string(r.y + r.h / 2);
  };
  const std::string move = "mousemove --window " + window.id + " ";
  for (int round = 0; round < 5; ++round) {
    Keys(move + at(1) + " click 1 sleep 0.2 " + move + at(2) + " click 1");
    Keys(move + "1 1 sleep 0.6");  // no double click with the next round's first click
    const Shown shown = Marker();
    EXPECT_EQ(shown.selection, 2) << "round " << round;
    EXPECT_EQ(shown.windows, 1) << "round " << round;
  }
  EXPECT_TRUE(tools.Calls().empty()) << "two clicks on two rows started a tool";

  Keys("key --delay 30 KP_End");
  EXPECT_EQ(Marker().selection, 3) << "KP_End";
  Keys("key --delay 30 KP_Home KP_Down");
  EXPECT_EQ(Marker().selection, 1) << "KP_Home, KP_Down";
  for (const char* parent : {"BackSpace", "alt+Up"}) {
    Keys("key --delay 30 KP_Home Return");
    ASSERT_EQ(Marker().rows, "inner.kv2|") << parent;
    Keys(std::string("key ") + parent);
    EXPECT_EQ(Marker().rows, rows) << parent;
  }

  Keys("type --delay 30 alpha");
  Keys("key alt+n");
  Keys("type --delay 30 'one two'");
  EXPECT_EQ(Marker().text, "one two") << "Alt+N, typing";
  Keys("key alt+n");
  Keys("type --delay 30 'alpha beta'");
  EXPECT_EQ(Marker().text, "alpha beta") << "Alt+N on the field that has the focus, typing";
  const UiRect name = UiEditTextArea(FrontXvfbDialog::ControlRect("ZELFileDialogMultiple", UI_FILE_ID_NAME), 0);
  Keys(move + std::to_string(name.x + UiTextWidth("alpha be", 8, false)) + " " + std::to_string(name.y + name.h / 2) +
       " click --repeat 2 --delay 80 1");
  Keys(move + "1 1");
  Keys("type --delay 30 gamma");
  EXPECT_EQ(Marker().text, "alpha gamma") << "a double click on a word";

  Keys("sleep 0.6 " + move + at(2) + " click --repeat 2 --delay 80 1");
  Keys(move + "1 1");
  EXPECT_FALSE(tools.AwaitCalls(1).empty()) << "two quick clicks on b.kv2 played nothing";
}

}  // namespace
