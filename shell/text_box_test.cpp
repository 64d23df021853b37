#include "shell/text_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/ui/ui_backend.h"
#include "shell/testing/demo_tool.h"
#include "shell/text_box_internal.h"

namespace {

// The headless work area is 1920 by 1080; characters are 7 pixels wide (8 for a bold run's first),
// lines 13 high; margin 12, button 88 by 26, button area 50.

TEST(TextBox, HeadlessShowPrintsTheTextWithItsValuesInAColumn) {
  const std::pair<const char*, const char*> cases[] = {
      {"Head\t\n    Label:\tvalue\n    Longer label:\tsecond\tvalue\nNo tab",
       "Head\n    Label:         value\n    Longer label:  second\tvalue\nNo tab\n"},
      {"ends with a line feed\n\n", "ends with a line feed\n"},
      {"Label:\t\xC3\xA4\nL\xC3\xA4nger:\tx", "Label:   \xC3\xA4\nL\xC3\xA4nger:  x\n"},
      {"", "\n"},
  };
  for (const auto& [text, printed] : cases) {
    testing::internal::CaptureStdout();
    TextBoxShow(UI_NO_WINDOW, "Title", text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
  }
}

TEST(TextBox, IconFollowsTheTitleFallsBackToTheFirstAndPrefersTheOwners) {
  // The icon table only grows: the case without "ZELVID" needs a process where no test added it.
  if (UiLoadWindowIcon("ZELVID", 16)) GTEST_SKIP() << "runs in a process of its own (ctest does that)";
  ASSERT_TRUE(UiAddWindowIcons(DemoToolIconText("KRVVID").c_str()));
  UiWindowIcon korva = UiLoadWindowIcon("KRVVID", UiWindowIconSize(true));
  EXPECT_EQ(TextBoxLoadIcon("File information", UiWindowIconSize(true)), korva);

  ASSERT_TRUE(UiAddWindowIcons(DemoToolIconText("ZELVID").c_str()));
  const std::pair<const char*, const char*> cases[] = {
      {"Korva file", "KRVVID"}, {"about KORVANE", "KRVVID"}, {"the kOrVa player", "KRVVID"},
      {"ZEL Video", "ZELVID"},  {"Kor va", "ZELVID"},        {"", "ZELVID"},
  };
  for (const auto& [title, name] : cases)
    for (bool big : {false, true})
      EXPECT_EQ(TextBoxLoadIcon(title, UiWindowIconSize(big)), UiLoadWindowIcon(name, UiWindowIconSize(big))) << title;

  // A box takes the icons its title calls for, or the owner's where the owner has them.
  const std::pair<UiWindowIcon, UiWindowIcon> ownerIcons[] = {
      {UI_NO_ICON, UI_NO_ICON}, {korva, UI_NO_ICON}, {UiLoadWindowIcon("ZELVID", 16), korva}};
  for (const auto& [ownerSmall, ownerBig] : ownerIcons) {
    UiWindowDesc desc = {"Owner", UiDefWindowProc, UI_NO_WINDOW, {0, 0, 300, 200}, 0, nullptr};
    UiWindow owner = UiCreateWindow(&desc);
    UiSetWindowIcons(owner, ownerSmall, ownerBig);
    UiWindow window = TextBoxCreate(owner, "Korva file", "text");
    EXPECT_EQ(UiGetWindowIcon(window, false), ownerSmall ? ownerSmall : UiLoadWindowIcon("KRVVID", 16));
    EXPECT_EQ(UiGetWindowIcon(window, true), ownerBig ? ownerBig : UiLoadWindowIcon("KRVVID", 32));
    TextBoxClose(window);
    UiDestroyWindow(owner);
  }
}

// A box made for a test, closed at the end.
struct Box {
  explicit Box(const std::string& text, UiWindow owner = UI_NO_WINDOW) {
    window = TextBoxCreate(owner, "Box", text.c_str());
    state = TextBoxStateOf(window);
  }
  ~Box() { TextBoxClose(window); }
  void Key(int32_t key, int32_t mods = 0) { UiSendMessage(window, UI_MSG_KEY_DOWN, static_cast<uint32_t>(key), mods); }
  void Mouse(uint32_t message, int32_t x, int32_t y) {
    UiSendMessage(window, message, UI_MOUSE_LEFT, UiPackPoint(x, y));
  }
  std::string Copied() {
    Key(UI_KEY_C, UI_MOD_CTRL);
    std::string text;
    UiGetClipboardText(&text);
    return text;
  }
  UiWindow window;
  TextBoxState* state;
};

TEST(TextBox, SizesFollowTheTextAndTheWorkArea) {
  struct Case {
    std::string text;
    int32_t width, height;
    bool scrollBar;
  };
  const std::string longLine(100000, 'x');
  std::string manyLines;
  for (int i = 0; i < 10000; ++i) manyLines += "a line of the text " + std::to_string(i) + "\n";
  const Case cases[] = {
      // A short line: the button and its margins set the width.
      {"Hi", 88 + 24, 13 + 24 + 50, false},
      // Content, margins and one average character.
      {std::string(30, 'a'), 210 + 24 + 7, 13 + 24 + 50, false},
      // Label column: widest bold label (4 characters: 29) plus three characters (21), then the value.
      {"Name\tvalue\nAge\t7", 29 + 21 + 35 + 24 + 7, 2 * 13 + 24 + 50, false},
      // Trailing empty lines add nothing; a heading's tab keeps its line.
      {"one\n\n\n", 88 + 24, 13 + 24 + 50, false},
      {"one\n\t\n", 88 + 24, 2 * 13 + 24 + 50, false},
      // Taller than 60 per cent of the work area: exactly that, with a scroll bar.
      {manyLines, 23 * 7 + 24 + 7, 1080 * 6 / 10, true},
      // Wider than 90 per cent: cut there.
      {longLine, 1920 * 9 / 10, 13 + 24 + 50, false},
  };
  for (const Case& c : cases) {
    Box box(c.text);
    EXPECT_EQ(box.state->clientWidth, c.width) << c.text.substr(0, 20);
    EXPECT_EQ(box.state->clientHeight, c.height) << c.text.substr(0, 20);
    EXPECT_EQ(box.state->scrollBar, c.scrollBar) << c.text.substr(0, 20);
    UiRect rect;
    ASSERT_TRUE(UiGetWindowRect(box.window, &rect));
    int32_t windowWidth = rect.w + (c.scrollBar ? UiScrollBarWidth() : 0);
    EXPECT_EQ(rect.x, (1920 - windowWidth) / 2);
    EXPECT_EQ(rect.y, (1080 - rect.h) / 2);
    // The OK button sits in the bottom right corner.
    UiRect button;
    ASSERT_TRUE(UiGetWindowRect(UiGetControl(box.window, 1), &button));
    EXPECT_EQ(button.x + button.w, rect.w - 12);
    EXPECT_EQ(button.y + button.h, rect.h - 12);
  }
}

// Boxes open at once cascade: each one a step right and down of the one before; a closed box's
// place goes to the next box.
TEST(TextBox, BoxesOpenAtOnceCascade) {
  const auto place = [](const Box& box) {
    UiRect rect = {};
    EXPECT_TRUE(UiGetWindowRect(box.window, &rect));
    return std::pair{rect.x, rect.y};
  };
  auto first = std::make_unique<Box>("one");
  Box second("one");
  const auto [x, y] = place(*first);
  EXPECT_EQ(place(second), std::pair(x + WINDOW_CASCADE_STEP, y + WINDOW_CASCADE_STEP));
  first.reset();
  Box third("one");
  EXPECT_EQ(place(third), std::pair(x, y));
}

TEST(TextBox, CopyTakesEverythingWithValuesAlignedOrTheSelection) {
  Box box("System Information\t\n    CPU:\tSome \xE2\x82\xAC processor\n    Long label:\tv\tw\r\nplain line\n\n");
  // Nothing selected: the whole text; values two columns past the longest label (15 characters).
  EXPECT_EQ(box.Copied(),
            "System Information\n    CPU:         Some \xE2\x82\xAC processor\n    Long label:  v\tw\nplain line");
  // A selection from inside a value to inside the next line's label, made with the mouse: the
  // value starts at 12 + 128 (bold "    Long label:" is 106, plus 21); characters are 7 wide.
  int32_t valueX = 12 + 106 + 21;
  int32_t line1 = 12 + 13 + 6, line2 = 12 + 26 + 6;
  box.Mouse(UI_MSG_MOUSE_DOWN, valueX + 5 * 7 + 1, line1);  // before the euro sign
  box.Mouse(UI_MSG_MOUSE_MOVE, 57, line2);
  box.Mouse(UI_MSG_MOUSE_UP, 57, line2);
  EXPECT_TRUE(box.state->selection);
  EXPECT_EQ(box.Copied(), "\xE2\x82\xAC processor\n    Lo");
  // Selected backwards gives the same.
  std::swap(box.state->anchorLine, box.state->endLine);
  std::swap(box.state->anchorChar, box.state->endChar);
  EXPECT_EQ(box.Copied(), "\xE2\x82\xAC processor\n    Lo");
  // A click without a drag selects nothing; a double click selects its line.
  box.Mouse(UI_MSG_MOUSE_DOWN, 20, line2);
  box.Mouse(UI_MSG_MOUSE_UP, 20, line2);
  EXPECT_FALSE(box.state->selection);
  box.Mouse(UI_MSG_MOUSE_DOUBLE_CLICK, 20, line2);
  EXPECT_EQ(box.Copied(), "    Long label:  v\tw");
  // Ctrl+A selects all again.
  box.Key(UI_KEY_A, UI_MOD_CTRL);
  EXPECT_EQ(box.Copied(), box.state->selection ? "System Information\n    CPU:         Some \xE2\x82\xAC processor\n"
                                                 "    Long label:  v\tw\nplain line"
                                               : "");
}

TEST(TextBox, HitTestSnapsToCharacterMiddlesAndTheValueColumn) {
  Box box("ab\tcd\nxyz");
  // Bold "ab" is 15 wide: tab column 15 + 21 = 36; values start at x 48.
  struct Case {
    int32_t x, y, line, character;
  };
  const Case cases[] = {
      {0, 12, 0, 0},        // left of the text
      {12 + 3, 12, 0, 0},   // left half of "a"
      {12 + 4, 12, 0, 1},   // right half of "a"
      {12 + 30, 12, 0, 2},  // between the label and the value column: the tab
      {48, 12, 0, 3},       // the value's first character
      {48 + 11, 12, 0, 5},  // past the value's end
      {12 + 11, 25, 1, 2},  // second line, normal font
      {20, 5, 0, 1},        // in the top margin: the line above, held at the first
      {20, 500, 1, 1},      // below the text: the last line
  };
  for (const Case& c : cases) {
    int32_t line, character;
    TextBoxHitTest(*box.state, c.x, c.y, &line, &character);
    EXPECT_EQ(line, c.line) << c.x << "," << c.y;
    EXPECT_EQ(character, c.character) << c.x << "," << c.y;
  }
}

// Hebrew in a value and in a line of its own reads from the right: a click finds, and a selection
// lights, the characters where they are shown. Line 0: bold "ab", a tab, shin lamed vav final-mem
// (shown mem vav lamed shin); line 1, a right-to-left line: alef bet " cd" (shown "cd", bet alef).
TEST(TextBox, RightToLeftTextIsHitAndSelectedWhereItIsShown) {
  Box box("ab\t\u05e9\u05dc\u05d5\u05dd\n\u05d0\u05d1 cd");
  const TextBoxState& state = *box.state;
  const auto width = [](const char* character) { return UiTextWidth(character, std::strlen(character), false); };
  const int32_t a = width("a"), c = width("c"), d = width("d"), space = width(" ");
  const int32_t shin = width("\u05e9"), lamed = width("\u05dc"), vav = width("\u05d5"), mem = width("\u05dd");
  const int32_t alef = width("\u05d0"), bet = width("\u05d1");
  const int32_t margin = state.margin, value = state.margin + state.tabColumn, valueEnd = value + mem + vav + lamed + shin;
  const int32_t line0 = margin + 6, line1 = margin + state.lineHeight + 6, line1End = margin + c + d + space + bet + alef;

  struct Click {
    int32_t x, y, line, character;
  };
  const Click clicks[] = {
      {value + 1, line0, 0, 7},                       // left half of mem, the value's last: its end
      {valueEnd - 1, line0, 0, 3},                    // right half of shin, the first: the value's start
      {value + mem + vav + lamed + 1, line0, 0, 4},   // left half of shin: after it
      {valueEnd + 20, line0, 0, 3},                   // right of the value: its start
      {margin + 1, line1, 1, 3},                      // left half of "c"
      {margin + c + d - 1, line1, 1, 5},              // right half of "d": the line's end
      {margin + c + d + space + bet - 1, line1, 1, 1},  // right half of bet: before it
      {line1End - 1, line1, 1, 0},                    // right half of alef: the line's start
  };
  for (const Click& click : clicks) {
    int32_t line, character;
    TextBoxHitTest(state, click.x, click.y, &line, &character);
    EXPECT_EQ(line, click.line) << click.x << "," << click.y;
    EXPECT_EQ(character, click.character) << click.x << "," << click.y;
  }

  struct Selection {
    int32_t fromLine, from, toLine, to;
    std::vector<std::vector<std::pair<int32_t, int32_t>>> spans;  // per line
  };
  const Selection selections[] = {
      // Shin and lamed: at the value's right end.
      {0, 3, 0, 5, {{{value + mem + vav, valueEnd}}, {}}},
      // "b", the tab and shin: "b" and the gap up to the value column in one, then shin.
      {0, 1, 0, 4, {{{margin + a, value}, {valueEnd - shin, valueEnd}}, {}}},
      // From before mem to before "d": mem and the line's break, then alef, bet, the blank and "c".
      {0, 6, 1, 4, {{{value, value + mem}, {valueEnd, valueEnd + margin / 2}},
                    {{margin, margin + c}, {margin + c + d, line1End}}}},
  };
  for (const Selection& selection : selections) {
    box.state->selection = true;
    box.state->anchorLine = selection.fromLine;
    box.state->anchorChar = selection.from;
    box.state->endLine = selection.toLine;
    box.state->endChar = selection.to;
    for (int32_t line = 0; line < 2; ++line) {
      std::vector<std::pair<int32_t, int32_t>> spans;
      for (const UiShownSpan& span : TextBoxSelectionSpans(state, line)) spans.emplace_back(span.left, span.right);
      EXPECT_EQ(spans, selection.spans[line]) << selection.from << "-" << selection.to << ", line " << line;
    }
  }
}

TEST(TextBox, KeysAndWheelScrollWithinTheText) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "line\n";
  Box box(text);
  TextBoxState& s = *box.state;
  EXPECT_EQ(s.pageLines, (648 - 24 - 50) / 13);
  box.Key(UI_KEY_END);
  EXPECT_EQ(s.topLine, 10000 - s.pageLines);
  box.Key(UI_KEY_PAGE_UP);
  EXPECT_EQ(s.topLine, 10000 - 2 * s.pageLines);
  box.Key(UI_KEY_DOWN);
  EXPECT_EQ(s.topLine, 10000 - 2 * s.pageLines + 1);
  box.Key(UI_KEY_HOME);
  box.Key(UI_KEY_UP);
  EXPECT_EQ(s.topLine, 0);
  UiSendMessage(box.window, UI_MSG_MOUSE_WHEEL, static_cast<uintptr_t>(-120), 0);  // one notch toward the user
  EXPECT_EQ(s.topLine, 3);
  UiSendMessage(box.window, UI_MSG_MOUSE_WHEEL, 60, 0);  // half a notch: truncated toward zero
  EXPECT_EQ(s.topLine, 2);
  UiSendMessage(box.window, UI_MSG_VSCROLL, UI_SCROLL_THUMB, 5000);
  EXPECT_EQ(s.topLine, 5000);
  UiSendMessage(box.window, UI_MSG_VSCROLL, UI_SCROLL_BOTTOM, 0);
  EXPECT_EQ(s.topLine, 10000 - s.pageLines);

  // Painting draws only the whole lines in view, each selected one twice over its highlight.
  UiSendMessage(box.window, UI_MSG_VSCROLL, UI_SCROLL_TOP, 0);
  box.Key(UI_KEY_A, UI_MOD_CTRL);
  UiMessage message;
  while (UiPeekMessage(&message)) UiDispatchMessage(&message);
  int32_t texts = 0, highlights = 0;
  for (const UiWindowView& view : UiModelVisibleWindows())
    if (view.handle == box.window)
      for (const UiDrawCommand& command : view.picture) {
        texts += command.kind == UiDrawCommand::TEXT;
        highlights += command.kind == UiDrawCommand::FILL && command.colour == UI_COLOUR_HIGHLIGHT;
      }
  EXPECT_EQ(highlights, s.pageLines);
  EXPECT_EQ(texts, 2 * s.pageLines);
}

// A box whose text fitted, made smaller by the user than its text, gains its scroll bar (from the
// client area, the window keeping its size); down to its smallest size it shows whole lines, as many
// as its page holds, and scrolls to its last line.
TEST(TextBox, MadeSmallerThanItsTextTheBoxGainsItsBarAndShowsWholeLines) {
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "Label " + std::to_string(i) + "\tgjpqy value\n";
  Box box(text);
  const auto view = [&] {
    UiMessage message;
    while (UiPeekMessage(&message)) UiDispatchMessage(&message);
    UiWindowView shown;
    UiModelWindowView(box.window, &shown);
    return shown;
  };
  EXPECT_FALSE(view().flags & UI_WINDOW_VSCROLL) << "the text fits";
  struct Case {
    int32_t w, h;  // inside the frame, as the user made it
    int32_t clientW, clientH;
  };
  const int32_t bar = UiScrollBarWidth();
  for (const Case& c : {Case{250, 120, 250 - bar, 120}, Case{1, 1, 112, 87}, Case{400, 500, 400 - bar, 500}}) {
    UiModelUserResize(box.window, c.w, c.h);
    const UiWindowView shown = view();
    const TextBoxState& s = *box.state;
    EXPECT_TRUE(shown.flags & UI_WINDOW_VSCROLL) << c.w << "x" << c.h;
    EXPECT_EQ(shown.rect.w, c.clientW) << c.w << "x" << c.h;
    EXPECT_EQ(shown.rect.h, c.clientH) << c.w << "x" << c.h;
    EXPECT_EQ(s.clientWidth, c.clientW) << "the box hears of the bar's width";
    EXPECT_EQ(shown.scrollEnabled, s.pageLines < 12) << c.w << "x" << c.h;
    std::vector<int32_t> tops;
    for (const UiDrawCommand& command : shown.picture)
      if (command.kind == UiDrawCommand::TEXT && (tops.empty() || tops.back() != command.rect.y)) tops.push_back(command.rect.y);
    EXPECT_EQ(static_cast<int32_t>(tops.size()), std::min(s.pageLines, 12)) << c.w << "x" << c.h;
    for (int32_t top : tops)
      EXPECT_LE(top + s.lineHeight, s.clientHeight - s.buttonArea - s.margin) << "a line cut at " << c.w << "x" << c.h;
    box.Key(UI_KEY_END);
    EXPECT_EQ(s.topLine, std::max(12 - s.pageLines, 0));
    box.Key(UI_KEY_HOME);
  }
}

intptr_t OwnerProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  return UiDefWindowProc(window, message, first, second);
}

TEST(TextBox, EnterEscapeOkAndCloseEndTheBoxAndTheOwnerComesBack) {
  UiWindowDesc desc = {"Owner", OwnerProc, UI_NO_WINDOW, {0, 0, 100, 100}, 0, nullptr};
  UiWindow owner = UiCreateWindow(&desc);
  const std::pair<uint32_t, uintptr_t> closers[] = {
      {UI_MSG_KEY_DOWN, UI_KEY_ENTER},
      {UI_MSG_KEY_DOWN, UI_KEY_ESCAPE},
      {UI_MSG_COMMAND, 1},
      {UI_MSG_CLOSE, 0},
  };
  for (const auto& [message, first] : closers) {
    UiWindow window = TextBoxCreate(owner, "Box", "text");
    EXPECT_FALSE(UiIsWindowEnabled(owner));
    UiPostMessage(window, UI_MSG_KEY_DOWN, UI_KEY_DOWN, 0);  // other keys do not close it
    UiPostMessage(window, message, first, 0);
    TextBoxRun(window);
    EXPECT_TRUE(TextBoxStateOf(window)->done);
    TextBoxClose(window);
    EXPECT_TRUE(UiIsWindowEnabled(owner));
    EXPECT_FALSE(UiIsWindow(window));
  }
  // A quit message ends the box and is posted again for the loop outside.
  UiWindow window = TextBoxCreate(owner, "Box", "text");
  UiPostQuitMessage(9);
  TextBoxRun(window);
  TextBoxClose(window);
  UiMessage message;
  while (UiPeekMessage(&message) && message.message != UI_MSG_QUIT) UiDispatchMessage(&message);
  EXPECT_EQ(message.message, UI_MSG_QUIT);
  EXPECT_EQ(message.first, 9u);
  UiDestroyWindow(owner);
}

// Sized down as far as it goes, the box still shows its whole OK button inside its margins.
TEST(TextBox, AtItsSmallestSizeTheButtonShowsWhole) {
  for (const char* text : {"one line", "Label\tvalue\nand a longer second line of the text\nthird"}) {
    UiWindow window = TextBoxCreate(UI_NO_WINDOW, "Box", text);
    UiResizeWindow(window, 5, 5);
    UiMessage message;
    while (UiPeekMessage(&message)) UiDispatchMessage(&message);
    UiRect client, button;
    ASSERT_TRUE(UiGetWindowRect(window, &client));
    ASSERT_TRUE(UiGetWindowRect(TextBoxStateOf(window)->okButton, &button));
    const TextBoxState& box = *TextBoxStateOf(window);
    EXPECT_GE(button.x, box.margin) << text;
    EXPECT_LE(button.x + button.w, client.w - box.margin) << text;
    EXPECT_GE(button.y, box.lineHeight) << text;
    EXPECT_LE(button.y + button.h, client.h - box.margin) << text;
    TextBoxClose(window);
  }
}

// An owner of another process (the file browser's number on the command line) is only remembered,
// even when it is the number this process would give its next window: the box and its button stay
// enabled and close as they do without an owner.
TEST(TextBox, AnOwnerOfAnotherProcessLeavesTheBoxEnabled) {
  UiWindowDesc desc = {"Probe", OwnerProc, UI_NO_WINDOW, {0, 0, 100, 100}, 0, nullptr};
  const UiWindow probe = UiCreateWindow(&desc);
  UiDestroyWindow(probe);
  const UiWindow foreign = probe + 1;
  for (const uint32_t closer : {UI_KEY_ENTER, UI_KEY_ESCAPE}) {
    UiWindow window = TextBoxCreate(foreign, "Box", "text");
    EXPECT_NE(window, foreign);
    EXPECT_NE(TextBoxStateOf(window)->okButton, foreign);
    EXPECT_FALSE(UiIsWindow(foreign));
    EXPECT_TRUE(UiIsWindowEnabled(window));
    EXPECT_TRUE(UiIsWindowEnabled(TextBoxStateOf(window)->okButton));
    EXPECT_EQ(UiGetOwner(window), foreign);
    UiPostMessage(window, UI_MSG_KEY_DOWN, closer, 0);
    TextBoxRun(window);
    EXPECT_TRUE(TextBoxStateOf(window)->done);
    TextBoxClose(window);
  }
}

}  // namespace
