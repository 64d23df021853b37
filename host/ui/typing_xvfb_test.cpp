// Typing into a dialog for real: a child of this program shows a dialog of two fields, a list and a
// drop-down list on an X server of the test's own under openbox, and xdotool types into it at typing
// and auto-repeat speed, with chords sent at once, clicks, Tab and a message box in between; the
// fields' texts are compared exactly, every case twenty times, on a quiet machine and with every core
// kept busy. F5 is the test's marker: the dialog's procedure takes it only once every key before it
// has been handled, writes the fields it shows then and applies the next setup the test wrote.
// openbox keeps its files in the build folder (ZEL_BUILD_DIR).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/ui/dialog_template.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "platform/testing/cpu_burners.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kTypingTemplate[] = R"(
dialog "typingtest" "Typing Test" 220 150
  static 10 "&Name:" 5 5 40 8
  edit 11 "" 50 5 160 12
  list 12 "" 5 22 100 40
  edit 13 "" 110 22 100 12
  combo 14 "" 110 40 100 12
  button 1 "OK" 110 120 40 14 default
  button 2 "Cancel" 160 120 40 14
end
)";

constexpr int32_t NAME = 11, LIST = 12, OTHER = 13, COMBO = 14;

// The child: the setup comes from ZEL_TYPING_SETUP (the name's text, the other field's text, the id
// of the control to focus and the caret in the name, -1 selecting all of it), the state
// goes to ZEL_TYPING_STATE (markers seen, the focus's id, the two texts, the drop-down's selection).
struct ChildFiles {
  std::string setup, state;
  int32_t markers = 0;
} childFiles;

void WriteState(UiWindow dialog) {
  const std::string temporary = childFiles.state + ".new";
  std::ofstream(temporary) << childFiles.markers << "\n"
                           << UiGetControlId(UiGetFocus(dialog)) << "\n"
                           << UiGetControlText(dialog, NAME) << "\n"
                           << UiGetControlText(dialog, OTHER) << "\n"
                           << UiListGetSelection(dialog, COMBO) << "\n";
  std::rename(temporary.c_str(), childFiles.state.c_str());
}

void ApplySetup(UiWindow dialog) {
  std::ifstream in(childFiles.setup);
  std::string name, other, focus, caret;
  if (!std::getline(in, name) || !std::getline(in, other) || !std::getline(in, focus) || !std::getline(in, caret)) return;
  in.close();
  std::remove(childFiles.setup.c_str());
  UiSetControlText(dialog, NAME, name.c_str());
  UiSetControlText(dialog, OTHER, other.c_str());
  UiListSetSelection(dialog, LIST, 0);
  UiListSetSelection(dialog, COMBO, 0);
  UiSetFocus(UiGetControl(dialog, std::stoi(focus)));
  const int32_t at = std::stoi(caret);
  UiSetEditSelection(dialog, NAME, at < 0 ? 0 : at, at < 0 ? static_cast<int32_t>(name.size()) : at);
}

intptr_t TypingProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t) {
  switch (message) {
    case UI_MSG_CREATE:
      for (const char* item : {"a.kv2", "b.krv", "c.wav"}) UiListAdd(dialog, LIST, item);
      for (const char* item : {"None", "Some", "All"}) UiListAdd(dialog, COMBO, item);
      return 0;
    case UI_MSG_KEY_DOWN:
      if (first != UI_KEY_F5) return 0;
      ++childFiles.markers;
      WriteState(dialog);
      ApplySetup(dialog);
      return 0;
    case UI_MSG_COMMAND:
      if ((first & 0xFFFF) == 1) UiMessageBox(dialog, "Missing", "Path does not exist", UI_ICON_ERROR, UI_BUTTONS_OK, 0);
      if ((first & 0xFFFF) == 2) UiEndDialog(dialog, 2);
      return 0;
    default:
      return 0;
  }
}

TEST(TypingXvfbChild, Run) {
  const char* state = std::getenv("ZEL_TYPING_STATE");
  if (!state) GTEST_SKIP() << "runs only inside the test below";
  alarm(1800);
  childFiles.state = state;
  childFiles.setup = std::getenv("ZEL_TYPING_SETUP");
  UiAddTemplates(kTypingTemplate);
  UiDialogRun("typingtest", UI_NO_WINDOW, TypingProc, nullptr);
}

struct Shown {
  int32_t markers = -1, focus = 0, combo = -1;
  std::string name, other;
};

class TypingUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!ToolsForXvfbTyping(&missing)) GTEST_SKIP() << missing;
    UiAddTemplates(kTypingTemplate);
    ASSERT_TRUE(server.StartWindowManager()) << server.State();
    KeyRepeatOff(server.display);
    StartOnDisplay(&child, server.display, ThisTest("TypingXvfbChild.Run"),
                   {"ZEL_TYPING_STATE=" + folder.Name("state"), "ZEL_TYPING_SETUP=" + folder.Name("setup")});
    window = AwaitWindow(server.display, "Typing Test", &child);
    ASSERT_FALSE(window.id.empty()) << server.State() << child.Ending();
  }
  void TearDown() override {
    if (child.pid > 0 && !child.Ended()) {
      Keys("key Escape");
      child.WaitFor(60);
    }
  }

  Shown Read() {
    Shown shown;
    std::ifstream in(folder.Name("state"));
    std::string markers, focus, combo;
    if (std::getline(in, markers) && std::getline(in, focus) && std::getline(in, shown.name) &&
        std::getline(in, shown.other) && std::getline(in, combo)) {
      shown.markers = std::stoi(markers);
      shown.focus = std::stoi(focus);
      shown.combo = std::stoi(combo);
    }
    return shown;
  }
  void Keys(const std::string& arguments) { XvfbXdotool(server.display, arguments); }
  // F5 once every key sent before has been handled; the fields as they are then.
  Shown Marker() {
    Keys("key F5");
    ++markers;
    Shown shown;
    EXPECT_TRUE(Eventually([&] { return (shown = Read()).markers >= markers; }, 10, 60))
        << "the marker did not arrive" << child.Ending();
    return shown;
  }
  // The name's and the other field's texts, the focus on a control and the name's caret (-1: all of
  // it selected), applied at the next marker, after it shows the fields.
  void NextSetup(const std::string& name, const std::string& other, int32_t focus, int32_t caret) {
    std::ofstream(folder.Name("setup")) << name << "\n" << other << "\n" << focus << "\n" << caret << "\n";
  }
  void Setup(const std::string& name, const std::string& other, int32_t focus, int32_t caret) {
    NextSetup(name, other, focus, caret);
    Marker();
  }
  UiRect Rect(int32_t id) {
    UiTemplate found;
    UiFindTemplate("typingtest", &found);
    for (const UiTemplateControl& control : found.controls)
      if (control.id == id) return UiDialogRectToPixels(control.rect);
    return {};
  }
  void Click(int32_t x, int32_t y) {
    Keys("mousemove --window " + window.id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    Keys("mousemove --window " + window.id + " 1 1");  // away, and no double click with the next
  }
  // Waits until the window of that title has the keyboard, as a user waits to see it before typing.
  bool HasTheKeyboard(const std::string& title) { return WindowHasTheKeyboard(server.display, title); }

  TestTempFolder folder;
  XServer server;
  Child child;
  Geometry window;
  int32_t markers = 0;
};

// The cases run in groups, each on a server of its own, quiet and with every core busy: the first
// three groups share out the typing cases, the fourth has the box, the fifth the drop-down list.
class TypingUnderXvfbLoaded : public TypingUnderXvfb, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(TypingUnderXvfbLoaded, EveryKeyAndCharacterCountsInOrder) {
  const auto [loaded, group] = GetParam();
  const std::string fifty = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN";
  const UiRect list = Rect(LIST), other = Rect(OTHER), combo = Rect(COMBO);
  const UiRect row0 = UiListRowRect(list, 0);
  struct Case {
    const char* what;
    std::string name;
    int32_t caret;  // in the name, which has the focus; -1: all selected
    std::vector<std::string> keys;
    std::string expectName, expectOther = "old";
    int32_t expectFocus = NAME;
  };
  std::vector<Case> cases = {
      {"fifty characters with no delay", "p0.krv", -1, {"type --delay 0 " + fifty}, fifty},
      {"ten BackSpaces at once, then typing", "qqqqqqqqqqqq", 12,
       {"key --delay 0 BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace",
        "type --delay 0 ab"},
       "qqab"},
      {"ten BackSpaces 10 ms apart", "qqqqqqqqqqqq", 12,
       {"key --delay 10 BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace",
        "type --delay 0 ab"},
       "qqab"},
      {"ten BackSpaces 20 ms apart", "qqqqqqqqqqqq", 12,
       {"key --delay 20 BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace",
        "type --delay 0 ab"},
       "qqab"},
      {"the chord Ctrl+A, then typing", "p0.krv", 6, {"key ctrl+a", "type --delay 0 clip2.krv"}, "clip2.krv"},
      {"the chord Shift+Home, then typing", "p0.krv", 3, {"key shift+Home", "type --delay 0 xy"}, "xykrv"},
      {"the chord Shift+End, then typing", "p0.krv", 2, {"key shift+End", "type --delay 0 xy"}, "p0xy"},
      {"Home, Left, Right and Ctrl+Right", "one two", 7, {"key --delay 0 Home Right ctrl+Right Left", "type --delay 0 X"},
       "oneX two"},
      {"a click on the selected row, Tab, typing", "p0.krv", 6,
       {"mousemove --window %W " + std::to_string(row0.x + 20) + " " + std::to_string(row0.y + row0.h / 2) + " click 1",
        "key Tab", "type --delay 0 typed"},
       "p0.krv", "typed", OTHER},
      {"a click at the end of the other field, typing", "p0.krv", 6,
       {"mousemove --window %W " + std::to_string(other.x + other.w - 3) + " " + std::to_string(other.y + other.h / 2) +
            " click 1",
        "type --delay 0 er"},
       "p0.krv", "older", OTHER},
      {"Shift held while Tab moves the focus, then typing", "p0.krv", 6,
       {"keydown shift", "key Tab", "keyup shift", "key --delay 0 Tab Tab Tab", "type --delay 0 ab"}, "p0.krv", "ab",
       OTHER},
  };
  // A drop-down list opens on a click while a field has the cursor, and takes an item.
  const UiRect comboFrame = UiLayOutControl(UI_CONTROL_COMBO, 0, combo, "").frame;
  const size_t first = group < 3 ? group * cases.size() / 3 : cases.size();
  const size_t end = group < 3 ? (group + 1) * cases.size() / 3 : cases.size();
  {
    Burners burners(loaded);
    for (int repetition = 0; repetition < 20; ++repetition) {
      if (first < end) Setup(cases[first].name, "old", NAME, cases[first].caret);
      for (size_t i = first; i < end; ++i) {
        const Case& c = cases[i];
        for (std::string keys : c.keys) {
          for (size_t at; (at = keys.find("%W")) != std::string::npos;) keys.replace(at, 2, window.id);
          Keys(keys);
        }
        Keys("mousemove --window " + window.id + " 1 1");
        if (i + 1 < end) NextSetup(cases[i + 1].name, "old", NAME, cases[i + 1].caret);
        const Shown shown = Marker();
        ASSERT_EQ(shown.name, c.expectName) << c.what << (loaded ? ", loaded" : "") << ", repetition " << repetition;
        ASSERT_EQ(shown.other, c.expectOther) << c.what << (loaded ? ", loaded" : "") << ", repetition " << repetition;
        ASSERT_EQ(shown.focus, c.expectFocus) << c.what << (loaded ? ", loaded" : "") << ", repetition " << repetition;
      }
      if (group != 3) continue;
      // A box opened by Enter and closed with Enter: the editing keys after it all count.
      Setup("nowhere", "old", NAME, 7);
      Keys("key Return");
      ASSERT_TRUE(HasTheKeyboard("Missing"));
      Keys("key Return");
      ASSERT_TRUE(Eventually([&] { return WindowsTitled(server.display, "Missing").empty(); }, 20, 60));
      ASSERT_TRUE(HasTheKeyboard("Typing Test"));
      Keys("key --delay 0 Home a End BackSpace Left Left shift+Home");
      Keys("type --delay 0 b");
      ASSERT_EQ(Marker().name, "ber") << "after the box" << (loaded ? ", loaded" : "") << ", repetition " << repetition;
    }
    for (int repetition = 0; repetition < 20 && group == 4; ++repetition) {
      // The drop-down opens on a click while the name has the cursor; its last item is taken once
      // the list shows (white where the dialog's face was).
      Setup("p0.krv", "old", NAME, 6);
      Click(comboFrame.x + comboFrame.w / 2, comboFrame.y + comboFrame.h / 2);
      const int32_t item = UiLineHeight() + 4;  // the open list's rows, right below the box
      const int32_t itemX = comboFrame.x + 20, itemY = comboFrame.y + comboFrame.h + 1 + 2 * item + item / 2;
      ASSERT_TRUE(Eventually([&] {
        const Picture picture = Photograph(server.display, window);
        return picture.w > itemX && picture.h > itemY && picture.At(itemX, itemY) != UI_COLOUR_FACE;
      }, 20, 60)) << "the list did not open" << (loaded ? ", loaded" : "") << ", repetition " << repetition;
      Click(itemX, itemY);
      EXPECT_TRUE(Eventually([&] { return Marker().combo == 2; }, 50, 30))
          << "drop-down" << (loaded ? ", loaded" : "") << ", repetition " << repetition;
    }
  }
}

std::string TypingCaseName(const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
  static const char* const groups[] = {"TypingA", "TypingB", "TypingC", "Box", "DropDown"};
  return std::string(std::get<0>(info.param) ? "EveryCoreBusy" : "Quiet") + groups[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(QuietAndBusy, TypingUnderXvfbLoaded, ::testing::Combine(::testing::Bool(), ::testing::Range(0, 5)),
                         TypingCaseName);

}  // namespace
