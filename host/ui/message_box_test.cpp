#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/ui/display_order.h"
#include "host/ui/message_box_internal.h"
#include "host/ui/ui_backend.h"

namespace {

// Characters are 7 pixels wide, lines 13 high; the headless work area is 1920 by 1080.

TEST(MessageBox, WrapsAtBlanksAndBreaksWordsThatFitNowhere) {
  const struct {
    const char* text;
    int32_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"short", 70, {"short"}},
      {"", 70, {""}},
      {"one two three", 49, {"one two", "three"}},  // 7 characters fit
      {"one two three", 48, {"one", "two", "three"}},
      {"abcdefghij xy", 35, {"abcde", "fghij", "xy"}},
      {"first\r\nsecond\n\nlast", 700, {"first", "second", "", "last"}},
      {"  indented  twice", 700, {"  indented  twice"}},
      {"\xC3\xA4\xC3\xA4\xC3\xA4", 14, {"\xC3\xA4\xC3\xA4", "\xC3\xA4"}},  // broken between characters
  };
  for (const auto& c : cases) EXPECT_EQ(UiBoxWrap(c.text, c.width), c.lines) << c.text << " " << c.width;
}

// Twenty Hebrew words of four letters (alef bet gimel dalet).
std::string HebrewWords(int count) {
  std::string words;
  for (int i = 0; i < count; ++i) words += (i ? " " : "") + std::string("\u05d0\u05d1\u05d2\u05d3");
  return words;
}

// Each line a paragraph is wrapped into reads in the paragraph's direction: the last line of a
// message that begins in English keeps the extension after Hebrew words at its right, and a line of
// Latin letters in a Hebrew paragraph ends at its left with the full stop after it.
TEST(MessageBox, WrappedLinesKeepTheirParagraphsDirection) {
  const std::vector<std::string> missing = UiBoxWrap(("File not found: " + HebrewWords(20) + ".kv2").c_str(), 200);
  ASSERT_GE(missing.size(), 3u);
  EXPECT_EQ(UiShownText(missing.front()).substr(0, 16), "File not found: ");
  const std::string last = UiShownText(missing.back());
  EXPECT_EQ(last.substr(last.size() - 4), ".kv2") << last;
  for (const std::string& line : missing) EXPECT_LE(UiTextWidth(line.data(), line.size(), false), 200) << line;

  const std::string three = HebrewWords(3);
  const std::vector<std::string> hebrew =
      UiBoxWrap((three + " abc def.").c_str(), UiTextWidth(three.data(), three.size(), false) + 2);
  ASSERT_EQ(hebrew.size(), 2u);
  EXPECT_EQ(hebrew[0], three);  // reads the paragraph's way: kept as it is
  EXPECT_EQ(UiShownText(hebrew[1]), ".abc def");
}

UiWindow MakeOwner() {
  UiWindowDesc desc = {"Owner", UiDefWindowProc, UI_NO_WINDOW, {100, 100, 600, 400}, 0, nullptr};
  UiWindow owner = UiCreateWindow(&desc);
  UiShowWindow(owner, true);
  return owner;
}

void PostKey(UiWindow box, UiKey key) { UiPostMessage(box, UI_MSG_KEY_DOWN, static_cast<uint32_t>(key), 0); }

TEST(MessageBox, ButtonsKeysAndClosesAnswerAndTheOwnerComesBack) {
  using Action = std::function<void(UiWindow)>;
  const Action escape = [](UiWindow box) { PostKey(box, UI_KEY_ESCAPE); };
  const Action enter = [](UiWindow box) { PostKey(box, UI_KEY_ENTER); };
  const Action close = [](UiWindow box) { UiPostMessage(box, UI_MSG_CLOSE, 0, 0); };
  // What an interrupt of the process does: every window the user can reach is asked to close.
  const Action interrupt = [](UiWindow) { EXPECT_EQ(UiModelCloseActiveWindows(), 1); };
  const Action clickNo = [](UiWindow box) { UiClickControl(box, UI_BUTTON_NO); };
  // The letter a button marks, alone or with Alt; a letter no button marks does nothing, so the
  // Enter after it takes the default.
  const auto letter = [](int32_t key, int32_t mods) {
    return Action([key, mods](UiWindow box) { UiPostMessage(box, UI_MSG_KEY_DOWN, static_cast<uint32_t>(key), mods); });
  };
  const Action otherLetterThenEnter = [](UiWindow box) {
    UiPostMessage(box, UI_MSG_KEY_DOWN, 'X', 0);
    UiPostMessage(box, UI_MSG_KEY_DOWN, 'N', UI_MOD_CTRL);
    PostKey(box, UI_KEY_ENTER);
  };
  const struct {
    const char* what;
    UiButtons buttons;
    int32_t defaultButton;
    Action action;
    UiButton answer;
  } cases[] = {
      {"Enter takes the default button", UI_BUTTONS_YES_NO_CANCEL, 1, enter, UI_BUTTON_NO},
      {"Enter on OK", UI_BUTTONS_OK, 0, enter, UI_BUTTON_OK},
      {"a click answers with its button", UI_BUTTONS_YES_NO, 0, clickNo, UI_BUTTON_NO},
      {"Escape answers Cancel", UI_BUTTONS_YES_NO_CANCEL, 0, escape, UI_BUTTON_CANCEL},
      {"Escape without Cancel answers No, though Yes is the default", UI_BUTTONS_YES_NO, 0, escape, UI_BUTTON_NO},
      {"close answers Cancel", UI_BUTTONS_OK_CANCEL, 0, close, UI_BUTTON_CANCEL},
      {"close without Cancel answers No", UI_BUTTONS_YES_NO, 0, close, UI_BUTTON_NO},
      {"close of an OK box", UI_BUTTONS_OK, 0, close, UI_BUTTON_OK},
      {"Escape on an OK box", UI_BUTTONS_OK, 0, escape, UI_BUTTON_OK},
      {"an interrupt answers Cancel", UI_BUTTONS_YES_NO_CANCEL, 0, interrupt, UI_BUTTON_CANCEL},
      {"an interrupt without Cancel answers No", UI_BUTTONS_YES_NO, 0, interrupt, UI_BUTTON_NO},
      {"n answers No", UI_BUTTONS_YES_NO_CANCEL, 0, letter('N', 0), UI_BUTTON_NO},
      {"y answers Yes", UI_BUTTONS_YES_NO_CANCEL, 1, letter('Y', 0), UI_BUTTON_YES},
      {"c answers Cancel", UI_BUTTONS_YES_NO_CANCEL, 0, letter('C', 0), UI_BUTTON_CANCEL},
      {"Alt+N answers No", UI_BUTTONS_YES_NO, 0, letter('N', UI_MOD_ALT), UI_BUTTON_NO},
      {"Alt+C answers Cancel", UI_BUTTONS_OK_CANCEL, 0, letter('C', UI_MOD_ALT), UI_BUTTON_CANCEL},
      {"Shift+N answers No", UI_BUTTONS_YES_NO_CANCEL, 0, letter('N', UI_MOD_SHIFT), UI_BUTTON_NO},
      {"Alt+Shift+Y answers Yes", UI_BUTTONS_YES_NO, 1, letter('Y', UI_MOD_ALT | UI_MOD_SHIFT), UI_BUTTON_YES},
      {"c without a Cancel button", UI_BUTTONS_YES_NO, 1, [&](UiWindow box) { letter('C', 0)(box), enter(box); },
       UI_BUTTON_NO},
      {"other letters and Ctrl+N do nothing", UI_BUTTONS_YES_NO, 0, otherLetterThenEnter, UI_BUTTON_YES},
  };
  for (const auto& c : cases) {
    UiWindow owner = MakeOwner();
    UiWindow box = UiBoxCreate(owner, "Caption", "Text", UI_ICON_QUESTION, c.buttons, c.defaultButton);
    EXPECT_FALSE(UiIsWindowEnabled(owner)) << c.what;
    EXPECT_EQ(UiGetOwner(box), owner) << c.what;
    c.action(box);
    EXPECT_EQ(UiBoxRun(box), c.answer) << c.what;
    UiBoxClose(box);
    EXPECT_FALSE(UiIsWindow(box)) << c.what;
    EXPECT_TRUE(UiIsWindowEnabled(owner)) << c.what;
    UiDestroyWindow(owner);
  }

  // A quit message answers as a close and is posted again for the loop outside.
  UiWindow box = UiBoxCreate(UI_NO_WINDOW, "", "Text", UI_ICON_NONE, UI_BUTTONS_OK_CANCEL, 0);
  UiPostQuitMessage(5);
  EXPECT_EQ(UiBoxRun(box), UI_BUTTON_CANCEL);
  UiBoxClose(box);
  UiMessage message;
  ASSERT_TRUE(UiPeekMessage(&message));
  EXPECT_EQ(message.message, UI_MSG_QUIT);
  EXPECT_EQ(message.first, 5u);

  // A box over an owner that another box disabled leaves it disabled.
  UiWindow owner = MakeOwner();
  UiWindow first = UiBoxCreate(owner, "", "first", UI_ICON_NONE, UI_BUTTONS_OK, 0);
  UiWindow second = UiBoxCreate(owner, "", "second", UI_ICON_NONE, UI_BUTTONS_OK, 0);
  UiBoxClose(second);
  EXPECT_FALSE(UiIsWindowEnabled(owner));
  UiBoxClose(first);
  EXPECT_TRUE(UiIsWindowEnabled(owner));
  UiDestroyWindow(owner);
}

// Ctrl+C copies the box as the desktop's boxes copy themselves, and the box stays open for its answer.
TEST(MessageBox, CtrlCCopiesTheCaptionTextAndButtons) {
  const std::string dashes = "---------------------------\n";
  const struct {
    UiButtons buttons;
    int32_t key;
    const char* text;
    std::string copied;
  } cases[] = {
      {UI_BUTTONS_OK, UI_KEY_C, "Couldn't open the page in a web browser: https://example.com/v",
       dashes + "Kivo\n" + dashes + "Couldn't open the page in a web browser: https://example.com/v\n" + dashes + "OK\n" +
           dashes},
      {UI_BUTTONS_YES_NO_CANCEL, UI_KEY_INSERT, "Two\nlines",
       dashes + "Kivo\n" + dashes + "Two\nlines\n" + dashes + "Yes   No   Cancel\n" + dashes},
  };
  for (const auto& c : cases) {
    UiSetClipboardText("");
    UiWindow box = UiBoxCreate(UI_NO_WINDOW, "Kivo", c.text, UI_ICON_ERROR, c.buttons, 0);
    UiPostMessage(box, UI_MSG_KEY_DOWN, static_cast<uint32_t>(c.key), UI_MOD_CTRL);
    PostKey(box, UI_KEY_ESCAPE);
    EXPECT_EQ(UiBoxRun(box), c.buttons == UI_BUTTONS_OK ? UI_BUTTON_OK : UI_BUTTON_CANCEL) << c.text;
    UiBoxClose(box);
    std::string copied;
    EXPECT_TRUE(UiGetClipboardText(&copied));
    EXPECT_EQ(copied, c.copied);
  }
}

// The area that the fills of one colour inside a square cover, as a bounding rectangle; w 0 when
// there is none.
UiRect Covered(const std::vector<UiDrawCommand>& picture, UiColour colour, UiRect square) {
  int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  for (const UiDrawCommand& command : picture) {
    const UiRect& r = command.rect;
    if (command.kind != UiDrawCommand::FILL || command.colour != colour || r.x < square.x || r.y < square.y ||
        r.x + r.w > square.x + square.w || r.y + r.h > square.y + square.h)
      continue;
    left = std::min(left, command.rect.x);
    top = std::min(top, command.rect.y);
    right = std::max(right, command.rect.x + command.rect.w);
    bottom = std::max(bottom, command.rect.y + command.rect.h);
  }
  return left > right ? UiRect{} : UiRect{left, top, right - left, bottom - top};
}

// A box given the keyboard again keeps it on the button that had it; where none had, the default
// button takes it.
TEST(MessageBox, TheKeyboardGivenBackFindsTheButtonThatHadIt) {
  UiWindow box = UiBoxCreate(UI_NO_WINDOW, "", "Text", UI_ICON_QUESTION, UI_BUTTONS_YES_NO, 0);
  EXPECT_EQ(UiGetControlId(UiGetFocus(box)), UI_BUTTON_YES);
  UiSetFocus(UiGetControl(box, UI_BUTTON_NO));
  UiSendMessage(box, UI_MSG_SET_FOCUS, 0, 0);
  EXPECT_EQ(UiGetControlId(UiGetFocus(box)), UI_BUTTON_NO);
  UiSetFocus(box);
  EXPECT_EQ(UiGetControlId(UiGetFocus(box)), UI_BUTTON_YES);
  UiBoxClose(box);
}

TEST(MessageBox, PaintsTheIconKindTheTextAndTheButtonsInTheirStrip) {
  const UiIcon icons[] = {UI_ICON_INFORMATION, UI_ICON_QUESTION, UI_ICON_WARNING, UI_ICON_ERROR, UI_ICON_NONE};
  for (UiIcon icon : icons) {
    UiWindow owner = MakeOwner();
    UiWindow window = UiBoxCreate(owner, "Caption", "A first line\nand a second one", icon, UI_BUTTONS_YES_NO_CANCEL, 2);
    UiBoxState* box = UiBoxStateOf(window);
    UiMessage message;
    while (UiPeekMessage(&message)) UiDispatchMessage(&message);
    std::vector<UiWindowView> views = UiModelVisibleWindows();
    ASSERT_EQ(views.size(), 2u);
    const UiWindowView& view = views[1];
    EXPECT_EQ(view.text, "Caption");
    EXPECT_EQ(view.flags, UI_WINDOW_BOX);
    EXPECT_EQ(view.owner, owner);

    // The icon's shape fills its square; the mark inside it has the other colour.
    UiRect shape = Covered(view.picture, UiBoxIconColour(icon), box->iconRect);
    if (icon == UI_ICON_NONE) {
      EXPECT_EQ(box->iconRect.w, 0);
      EXPECT_EQ(box->textX, 20);
    } else {
      EXPECT_EQ(shape.x, box->iconRect.x) << icon;
      EXPECT_EQ(shape.y, box->iconRect.y) << icon;
      EXPECT_EQ(shape.w, 32) << icon;
      EXPECT_EQ(shape.h, 32) << icon;
      UiRect mark = Covered(view.picture, icon == UI_ICON_WARNING ? 0x000000 : 0xFFFFFF, box->iconRect);
      EXPECT_GT(mark.y, shape.y) << icon;
      EXPECT_LT(mark.y + mark.h, shape.y + shape.h) << icon;
      EXPECT_EQ(box->textX, 20 + 32 + 12);
    }
    // Two lines of text centred beside the icon, in the box's width.
    std::vector<std::string> texts;
    for (const UiDrawCommand& command : view.picture)
      if (command.kind == UiDrawCommand::TEXT) texts.push_back(command.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"A first line", "and a second one"}));
    EXPECT_EQ(box->clientWidth, std::max(box->textX + 16 * 7 + 20, 3 * 88 + 2 * 8 + 2 * 12));
    // Three buttons right-aligned in the strip below, the third the default.
    ASSERT_EQ(view.controls.size(), 3u);
    const UiButton order[] = {UI_BUTTON_YES, UI_BUTTON_NO, UI_BUTTON_CANCEL};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(view.controls[i].id, order[i]);
      EXPECT_EQ(view.controls[i].rect.y, box->stripTop + 12);
      EXPECT_EQ(view.controls[i].flags, i == 2 ? UI_CONTROL_DEFAULT : 0u);
    }
    EXPECT_EQ(view.controls[2].rect.x + view.controls[2].rect.w, box->clientWidth - 12);
    EXPECT_EQ(box->clientHeight, box->stripTop + 26 + 24);
    // Centred over the owner.
    EXPECT_EQ(view.rect.x, 100 + (600 - box->clientWidth) / 2);
    EXPECT_EQ(view.rect.y, 100 + (400 - box->clientHeight) / 2);
    UiBoxClose(window);
    UiDestroyWindow(owner);
  }
}

// A box is as wide as its caption needs in the window manager's title bar, never wider than the work
// area; a short caption leaves the width to the text and the buttons.
TEST(MessageBox, IsWideEnoughForItsCaption) {
  const struct {
    std::string caption;
    int32_t width;  // -1: the work area's
  } cases[] = {{"Kivo Video Compressor", (21 * 7 + 1) * 5 / 4 + 100},  // bold letters of 7 pixels, and the buttons
               {"", 88 + 2 * 12},                                     // the button's
               {std::string(400, 'W'), -1}};
  for (const auto& c : cases) {
    UiWindow owner = MakeOwner();
    UiWindow window = UiBoxCreate(owner, c.caption.c_str(), "Done.", UI_ICON_NONE, UI_BUTTONS_OK, 1);
    EXPECT_EQ(UiBoxStateOf(window)->clientWidth, c.width >= 0 ? c.width : UiWorkArea(owner).w) << c.caption;
    UiBoxClose(window);
    UiDestroyWindow(owner);
  }
}

}  // namespace
