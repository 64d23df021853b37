/*
 * Exercises the window layer through the headless back end, so that boxes and menus are answered
 * from scripts and no display is needed. The message tests create a window whose procedure records
 * what it receives in the global seen, run the queue on the test's own thread and then compare the
 * record. UiModelWindowView and UiModelVisibleWindows show what a back end would draw. Scripts,
 * modifier keys and windows outlive a single test, so tests use up or clear their scripts, set the
 * keys back to 0 and destroy the windows they made.
 */
#include "host/ui/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/ui/ui_backend.h"

namespace {

// The expectations below on stderr output, scripted answers and missing OpenGL hold for this back
// end alone, so a run on another one shows up here first.
TEST(Ui, TestsRunHeadless) {
  EXPECT_STREQ(UiCurrentBackend()->name, "headless");
  EXPECT_TRUE(UiIsHeadless());
}

TEST(Ui, HeadlessMessageBoxPrintsAndAnswersItsDefaultButton) {
  struct Case {
    UiButtons buttons;
    int32_t defaultButton;
    UiButton answer;
  };
  // defaultButton counts from 0 in the order the set names its buttons, and a number outside the
  // set falls back to the first button. For Yes/No, 1 answers No, while 2 is past the end and
  // answers Yes, as -1 does for Yes/No/Cancel.
  const Case cases[] = {
      {UI_BUTTONS_OK, 0, UI_BUTTON_OK},
      {UI_BUTTONS_OK, 2, UI_BUTTON_OK},
      {UI_BUTTONS_OK_CANCEL, 1, UI_BUTTON_CANCEL},
      {UI_BUTTONS_YES_NO, 0, UI_BUTTON_YES},
      {UI_BUTTONS_YES_NO, 1, UI_BUTTON_NO},
      {UI_BUTTONS_YES_NO, 2, UI_BUTTON_YES},
      {UI_BUTTONS_YES_NO_CANCEL, 2, UI_BUTTON_CANCEL},
      {UI_BUTTONS_YES_NO_CANCEL, -1, UI_BUTTON_YES},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    UiButton answer = UiMessageBox(UI_NO_WINDOW, "Caption", "Some text.", UI_ICON_QUESTION, c.buttons, c.defaultButton);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption: Some text.\n");
    EXPECT_EQ(answer, c.answer) << c.buttons << " " << c.defaultButton;
  }
  // With an empty caption the text is printed alone, without the colon and space that otherwise
  // join the two.
  testing::internal::CaptureStderr();
  UiMessageBox(UI_NO_WINDOW, "", "No caption.", UI_ICON_NONE, UI_BUTTONS_OK, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No caption.\n");
}

TEST(Ui, HeadlessBoxesTakeScriptedAnswersInOrderThenTheirDefaults) {
  // Answers match whatever their case, and each box takes one from the front of the list.
  ASSERT_TRUE(UiSetScriptedAnswers("Yes,no,CANCEL,ok,yes"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(UiMessageBox(UI_NO_WINDOW, "", "1", UI_ICON_NONE, UI_BUTTONS_YES_NO, 1), UI_BUTTON_YES);
  EXPECT_EQ(UiMessageBox(UI_NO_WINDOW, "", "2", UI_ICON_NONE, UI_BUTTONS_YES_NO_CANCEL, 0), UI_BUTTON_NO);
  EXPECT_EQ(UiMessageBox(UI_NO_WINDOW, "", "3", UI_ICON_NONE, UI_BUTTONS_YES_NO_CANCEL, 0), UI_BUTTON_CANCEL);
  // "ok" is not a button of Yes/No: the box takes its default, and the answer is used up.
  EXPECT_EQ(UiMessageBox(UI_NO_WINDOW, "", "4", UI_ICON_NONE, UI_BUTTONS_YES_NO, 1), UI_BUTTON_NO);
  EXPECT_EQ(UiMessageBox(UI_NO_WINDOW, "", "5", UI_ICON_NONE, UI_BUTTONS_YES_NO, 1), UI_BUTTON_YES);
  // The fifth box took the last answer, so this one falls back to its default, button 1, which is
  // No.
  EXPECT_EQ(UiMessageBox(UI_NO_WINDOW, "", "6", UI_ICON_NONE, UI_BUTTONS_YES_NO, 1), UI_BUTTON_NO);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "1\n2\n3\n4\n5\n6\n");
  // One unknown word makes the call fail, even though the word before it is valid.
  EXPECT_FALSE(UiSetScriptedAnswers("yes,maybe"));
  EXPECT_TRUE(UiSetScriptedAnswers("no"));
  // Null drops what is still queued: the "no" set just above would otherwise answer the next box,
  // which gives its default Yes instead.
  EXPECT_TRUE(UiSetScriptedAnswers(nullptr));
  EXPECT_EQ(UiMessageBox(UI_NO_WINDOW, "", "", UI_ICON_NONE, UI_BUTTONS_YES_NO, 0), UI_BUTTON_YES);
}

TEST(Ui, HeadlessMenusTakeScriptedPicksThenNone) {
  const UiWindowDesc desc = {"menus", UiDefWindowProc, UI_NO_WINDOW, {0, 0, 100, 100}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  // Item 2 has no text and is the separator, and item 3 is the greyed one. Both still count in the
  // numbering, so "Three" is pick 4.
  const UiMenuItem items[] = {{"&One", true}, {nullptr, false}, {"Two", false, true}, {"Three\tT", false}};
  const char* const plain[] = {"a", "b"};
  // A separator, a greyed item and a number past the end dismiss the menu; the picks are used up.
  ASSERT_TRUE(UiSetScriptedMenuPicks("4,1,2,3,5,0,2"));
  EXPECT_EQ(UiPopupMenu(window, items, 4, 0, 0), 4);
  EXPECT_EQ(UiPopupMenu(window, items, 4, 0, 0), 1);
  // These four calls use up the picks 2 (separator), 3 (greyed), 5 (past the four items) and 0,
  // which leaves the final 2 for the plain menu.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(UiPopupMenu(window, items, 4, 0, 0), 0) << i;
  EXPECT_EQ(UiPopupMenu(window, plain, 2, 0, 0), 2);
  EXPECT_EQ(UiPopupMenu(window, plain, 2, 0, 0), 0);
  // A window that is gone takes no pick.
  ASSERT_TRUE(UiSetScriptedMenuPicks("1,1"));
  EXPECT_EQ(UiPopupMenu(UI_NO_WINDOW, plain, 2, 0, 0), 0);
  EXPECT_EQ(UiPopupMenu(window, plain, 2, 0, 0), 1);
  // A pick that is not a number is refused, and so is an empty place between two commas.
  EXPECT_FALSE(UiSetScriptedMenuPicks("1,x"));
  EXPECT_FALSE(UiSetScriptedMenuPicks("1,,2"));
  EXPECT_TRUE(UiSetScriptedMenuPicks(nullptr));
  EXPECT_EQ(UiPopupMenu(window, plain, 2, 0, 0), 0);
  UiDestroyWindow(window);
}

TEST(Ui, HeadlessModifierStateIsWhatATestInjected) {
  EXPECT_EQ(UiGetModifierState(), 0);
  UiInjectModifierState(UI_MOD_SHIFT | UI_MOD_CTRL);
  EXPECT_EQ(UiGetModifierState(), UI_MOD_SHIFT | UI_MOD_CTRL);
  // The injected state stays until it is replaced, so it is put back to 0 for the tests that
  // follow.
  UiInjectModifierState(0);
  EXPECT_EQ(UiGetModifierState(), 0);
}

// Records what a window procedure saw, by thread.
struct Seen {
  std::vector<UiMessage> messages;
  std::vector<std::thread::id> threads;
};
// Has no lock: this relies on the window procedure running only on the thread that made the
// window, even for messages sent from another thread.
Seen seen;

// Answers 0x6A66 with twice its first parameter, so that a sender can tell that the procedure
// really ran (21 gives 42). Everything else goes on to UiDefWindowProc, which the close test needs
// to have the window destroyed.
intptr_t RecordingProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  seen.messages.push_back({window, message, first, second});
  seen.threads.push_back(std::this_thread::get_id());
  if (message == 0x6A66) return static_cast<intptr_t>(first) * 2;
  return UiDefWindowProc(window, message, first, second);
}

// Clears the record before creating the window, because UI_MSG_CREATE arrives during
// UiCreateWindow and has to be the first entry.
UiWindow MakeWindow() {
  seen = {};
  UiWindowDesc desc = {"Test", RecordingProc, UI_NO_WINDOW, {10, 20, 300, 200}, 0, nullptr};
  return UiCreateWindow(&desc);
}

// Dispatches everything that is queued now.
void Drain() {
  UiMessage message;
  while (UiPeekMessage(&message)) UiDispatchMessage(&message);
}

TEST(UiMessages, PostedMessagesArriveInOrderAndQuitEndsTheLoop) {
  UiWindow window = MakeWindow();
  // The creation message is already recorded although no loop has run: it is sent directly, not
  // queued.
  ASSERT_EQ(seen.messages.size(), 1u);
  EXPECT_EQ(seen.messages[0].message, UI_MSG_CREATE);
  EXPECT_TRUE(UiPostMessage(window, 0x6A66, 1, 10));
  EXPECT_TRUE(UiPostMessage(window, 0x8C88, 2, 20));
  UiPostQuitMessage(7);
  UiMessage message;
  std::vector<uint32_t> order;
  // UiGetMessage returns false for the quit message but still fills in message, so the exit code 7
  // can be read after the loop.
  while (UiGetMessage(&message)) {
    order.push_back(message.message);
    UiDispatchMessage(&message);
  }
  EXPECT_EQ(message.message, UI_MSG_QUIT);
  EXPECT_EQ(message.first, 7u);
  EXPECT_EQ(order, (std::vector<uint32_t>{0x6A66, 0x8C88}));
  UiDestroyWindow(window);
}

TEST(UiMessages, ADestroyedWindowTakesNoMoreMessages) {
  UiWindow window = MakeWindow();
  UiPostMessage(window, 0x6A66, 1, 0);  // queued, dropped by the destroy
  // Due after 1 ms, so by the end of the 5 ms sleep below it would have ticked had the destroy not
  // removed it.
  UiSetTimer(window, 1, 1);
  UiDestroyWindow(window);
  EXPECT_EQ(seen.messages.back().message, UI_MSG_DESTROY);
  EXPECT_FALSE(UiIsWindow(window));
  EXPECT_FALSE(UiPostMessage(window, 0x6A66, 1, 0));
  // A live window would answer 2 here; 0 shows that the procedure was not called.
  EXPECT_EQ(UiSendMessage(window, 0x6A66, 1, 0), 0);
  EXPECT_FALSE(UiSetTimer(window, 1, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  size_t count = seen.messages.size();
  Drain();
  EXPECT_EQ(seen.messages.size(), count);
  // Operations on the stale handle do nothing.
  UiSetWindowText(window, "x");
  UiSetControlText(window, 1, "x");
  UiDestroyWindow(window);
  EXPECT_EQ(UiGetWindowText(window), "");
}

TEST(UiMessages, CloseDestroysByDefault) {
  UiWindow window = MakeWindow();
  UiPostMessage(window, UI_MSG_CLOSE, 0, 0);
  Drain();
  EXPECT_FALSE(UiIsWindow(window));
}

TEST(UiMessages, PostsFromOtherThreadsAndSendsRunOnTheWindowsThread) {
  UiWindow window = MakeWindow();
  std::thread poster([&] {
    for (uintptr_t i = 0; i < 100; ++i) UiPostMessage(window, UI_MSG_PRIVATE, i, 0);
    // Waits for the window's thread to handle the message, so it returns only because the loop
    // below is running.
    EXPECT_EQ(UiSendMessage(window, 0x6A66, 21, 0), 42);
    UiPostMessage(window, UI_MSG_PRIVATE + 1, 0, 0);
  });
  UiMessage message;
  for (;;) {
    ASSERT_TRUE(UiGetMessage(&message));
    UiDispatchMessage(&message);
    // The poster sends this message last, so by the time it arrives the hundred posts and the send
    // have been handled.
    if (message.message == UI_MSG_PRIVATE + 1) break;
  }
  // Must come after the loop: joining earlier would block this thread while the poster's send
  // waits for it.
  poster.join();
  uintptr_t next = 0;
  for (size_t i = 0; i < seen.messages.size(); ++i) {
    EXPECT_EQ(seen.threads[i], std::this_thread::get_id());
    if (seen.messages[i].message == UI_MSG_PRIVATE) {
      // The first parameters were posted as 0 to 99, so comparing them with a running count
      // catches a lost, repeated or reordered message.
      EXPECT_EQ(seen.messages[i].first, next++);
    }
  }
  EXPECT_EQ(next, 100u);
  UiDestroyWindow(window);
}

TEST(UiMessages, TimersTickUntilKilled) {
  UiWindow window = MakeWindow();
  ASSERT_TRUE(UiSetTimer(window, 5, 10));
  int ticks = 0;
  UiMessage message;
  // Ticks are counted as they leave the queue and are not dispatched; UiGetMessage waits until the
  // next one is due.
  while (ticks < 3 && UiGetMessage(&message))
    if (message.message == UI_MSG_TIMER && message.first == 5) ++ticks;
  UiKillTimer(window, 5);
  UiPostMessage(window, UI_MSG_PRIVATE, 0, 0);
  // Three periods of the killed timer pass, yet only the private message may be in the queue
  // afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(UiGetMessage(&message));
  EXPECT_EQ(message.message, UI_MSG_PRIVATE);
  EXPECT_FALSE(UiPeekMessage(&message));
  UiDestroyWindow(window);
}

// For UI_MSG_PAINT the first parameter carries the painter as a pointer. The two drawing calls
// become the two commands of the window's picture, in that order; paints are not recorded in seen.
intptr_t PaintingProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (message == UI_MSG_PAINT) {
    UiPainter* painter = reinterpret_cast<UiPainter*>(first);
    UiPaintFill(painter, {0, 0, 10, 10}, UI_COLOUR_FACE);
    UiPaintText(painter, 1, 2, "abc", 3, true, UI_COLOUR_TEXT);
    return 0;
  }
  return RecordingProc(window, message, first, second);
}

TEST(UiMessages, InvalidatingTwiceGivesOnePaintThatTheBackEndSees) {
  seen = {};
  UiWindowDesc desc = {"Paint", PaintingProc, UI_NO_WINDOW, {0, 0, 50, 50}, 0, nullptr};
  UiWindow window = UiCreateWindow(&desc);
  UiShowWindow(window, true);
  UiInvalidate(window);
  UiInvalidate(window);
  int paints = 0;
  UiMessage message;
  while (UiPeekMessage(&message)) {
    paints += message.message == UI_MSG_PAINT;
    UiDispatchMessage(&message);
  }
  EXPECT_EQ(paints, 1);
  std::vector<UiWindowView> views = UiModelVisibleWindows();
  // Counts the visible windows of the whole process, so a window that an earlier test left shown
  // would fail this.
  ASSERT_EQ(views.size(), 1u);
  ASSERT_EQ(views[0].picture.size(), 2u);
  EXPECT_EQ(views[0].picture[1].text, "abc");
  EXPECT_TRUE(views[0].picture[1].bold);
  UiDestroyWindow(window);
  EXPECT_TRUE(UiModelVisibleWindows().empty());
}

// Serves only as an address to compare with the hook in the view.
void NoDrawing(void*, int32_t, int32_t) {}

TEST(UiGl, HeadlessHasNoContextButKeepsTheHookInTheModel) {
  UiWindowDesc desc = {"GL", UiDefWindowProc, UI_NO_WINDOW, {0, 0, 50, 50}, 0, nullptr};
  UiWindow window = UiCreateWindow(&desc);
  EXPECT_FALSE(UiGlMakeCurrent(window));
  EXPECT_FALSE(UiGlPresent(window, 1));
  int user = 0;
  UiSetGlDrawHook(window, NoDrawing, &user);
  UiWindowView view;
  ASSERT_TRUE(UiModelWindowView(window, &view));
  EXPECT_EQ(view.glHook, NoDrawing);
  EXPECT_EQ(view.glUser, &user);
  EXPECT_FALSE(view.visible);
  // Removing the hook also clears its user pointer, even though &user is passed along again.
  UiSetGlDrawHook(window, nullptr, &user);
  ASSERT_TRUE(UiModelWindowView(window, &view));
  EXPECT_EQ(view.glHook, nullptr);
  EXPECT_EQ(view.glUser, nullptr);
  UiDestroyWindow(window);
  EXPECT_FALSE(UiModelWindowView(window, &view));
}

TEST(UiText, WidthsCountCharactersNotBytes) {
  // Three characters of 7 pixels make 21; bold makes the same text one pixel wider, but an empty
  // text stays at 0.
  EXPECT_EQ(UiTextWidth("abc", 3, false), 21);
  EXPECT_EQ(UiTextWidth("abc", 3, true), 22);
  EXPECT_EQ(UiTextWidth("", 0, true), 0);
  EXPECT_EQ(UiTextWidth("\xC3\xA4\xC3\x9F", 4, false), 14);  // two characters: a-umlaut, sharp s
}

TEST(UiClipboard, KeepsTheLastText) {
  ASSERT_TRUE(UiSetClipboardText("one\r\ntwo"));
  std::string text;
  ASSERT_TRUE(UiGetClipboardText(&text));
  EXPECT_EQ(text, "one\r\ntwo");
}

// Seven pixels a character: a field of 140 pixels holds 20.
TEST(Ui, SingleLineStaticsShortenPathsInTheirMiddleAndCutOtherTexts) {
  // At 140 pixels the shortened path fills the field exactly: 10 characters of its start, the
  // ellipsis and the 9 of "/clip.kv2" make 20. At 182 pixels the 26 characters fit whole. The
  // accented path has room for 14 and counts characters, not bytes: 4 + 1 + 9.
  const struct {
    const char* text;
    int32_t width;
    uint32_t flags;
    const char* shown;
  } cases[] = {
      {"Done!", 140, 0, "Done!"},
      {"first line\nsecond line", 140, 0, "first line"},
      {"Projecting: 1,234,567 bytes (10.1 to 1)", 140, 0, "Projecting: 1,234,56"},
      {"/home/user/videos/clip.kv2", 140, UI_CONTROL_PATH, "/home/user\u2026/clip.kv2"},
      {"/home/user/videos/clip.kv2", 140, 0, "/home/user/videos/cl"},
      {"/home/user/videos/clip.kv2", 182, UI_CONTROL_PATH, "/home/user/videos/clip.kv2"},
      {"/a/a-file-name-longer-than-the-field.kv2", 140, UI_CONTROL_PATH, "\u2026/a-file-name-longer"},
      {"no-folder-in-this-long-name.kv2", 140, UI_CONTROL_PATH, "no-folder-in-this-lo"},
      {"/v\u00e9d\u00e9o/\u00e9t\u00e9/clip.kv2", 98, UI_CONTROL_PATH, "/v\u00e9d\u2026/clip.kv2"},
  };
  for (const auto& c : cases) EXPECT_EQ(UiSingleLineText(c.text, c.width, c.flags), c.shown) << c.text << " " << c.width;
  EXPECT_TRUE(UiStaticIsSingleLine({0, 0, 100, 14}));
  EXPECT_FALSE(UiStaticIsSingleLine({0, 0, 100, 26}));
}

// A combo's open list may be wider than the box; narrower widths keep the box's own.
TEST(UiControls, ComboDropWidthIsKeptOnlyWhenWiderThanTheBox) {
  UiWindowDesc desc = {"combo", UiDefWindowProc, UI_NO_WINDOW, {0, 0, 200, 100}, 0, nullptr};
  UiWindow window = UiCreateWindow(&desc);
  UiControlDesc combo = {UI_CONTROL_COMBO, 513, "", {10, 10, 80, 20}, 0};
  UiAddControl(window, &combo);
  EXPECT_EQ(UiGetComboDropWidth(window, 513), 0);
  UiSetComboDropWidth(window, 513, 120);
  EXPECT_EQ(UiGetComboDropWidth(window, 513), 120);
  UiWindowView view;
  ASSERT_TRUE(UiModelWindowView(window, &view));
  EXPECT_EQ(view.controls[0].dropWidth, 120);
  // 60 is narrower than the box's 80, so it does not merely leave the 120 in place but resets the
  // width to 0, the box's own.
  UiSetComboDropWidth(window, 513, 60);
  EXPECT_EQ(UiGetComboDropWidth(window, 513), 0);
  UiDestroyWindow(window);
}

}  // namespace
