// The window-and-message model: window records in one table, one message queue per thread that owns
// windows, timers kept by the queue, and the control state that back ends draw.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <unistd.h>

#include "host/ui/edit_text.h"
#include "host/ui/ui_backend.h"
#include "host/ui/window_model.h"

namespace ui_model {

using Clock = std::chrono::steady_clock;

// Lives on the sender's stack: UiSendMessage puts a pointer to it in the receiver's queue and must
// not return until done is set. The receiver writes result and done under its own queue's lock,
// and the sender reads them under that same lock.
struct SentMessage {
  UiMessage message;
  intptr_t result = 0;
  bool done = false;
};

// A timer is known by its window and id together, so two windows can use the same id. It is not
// queued as a message; NextMessage makes the UI_MSG_TIMER at the moment it finds the timer due.
struct Timer {
  UiWindow window;
  uint32_t id;
  uint32_t periodMs;
  Clock::time_point due;
};

// Lock guards all the other fields. The owning thread serves them in a fixed order: sent messages,
// posted messages, the quit, then due timers. Wake has two uses: it tells the owner that work has
// come, and it tells a waiting sender that its message is done.
struct ThreadQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<UiMessage> posted;
  std::deque<SentMessage*> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int32_t quitCode = 0;
};

// Guards the records, the serials, the handle numbering, foreignOwners and the default icons. It
// is not recursive, so code holding it must let go before it calls a window procedure,
// UiInvalidate, UiPostMessage or another function that locks it. The functions here also release
// it before they take a queue's lock, which rules out a deadlock between the two.
std::mutex tableLock;
// Counts surfaces over all windows of the process, not per window, so a new surface's number
// differs from that of each earlier one. Raised under tableLock.
uint64_t surfaceSerial = 0;
uint64_t pictureSerial = 0;
std::unordered_map<UiWindow, std::unique_ptr<Record>> records;
// Owners travel between processes as numbers (an owner switch of 31 bits), so each process numbers
// its windows from a start of its own, 65,536 numbers apart by process id; and a number given as an
// owner while it names no window here is another process's window, which no window here is given.
UiWindow nextHandle = 0;
// Filled by UiModelAddWindow and read by NewHandle, which steps over these numbers.
std::unordered_set<UiWindow> foreignOwners;

// Callers hold tableLock.
UiWindow NewHandle() {
  // The first call picks the start: the process id is folded into 1 to 0x7F00 and moved up 16
  // bits. Process 1234 starts at 1235 * 65536 = 80,936,960. The 1 keeps the start off zero, which
  // means no window, and the largest start, 0x7F000000, still fits in 31 bits.
  if (!nextHandle) nextHandle = static_cast<UiWindow>(1 + getpid() % 0x7F00) << 16;
  while (foreignOwners.count(nextHandle)) ++nextHandle;
  // Numbers only climb and are not given out again when a window goes, so an old handle finds
  // nothing rather than a stranger's window. UiModelVisibleWindows also relies on this when it
  // sorts by handle to get the order of creation.
  return nextHandle++;
}

// Made on a thread's first call. Records share ownership of it, so a window's queue outlives the
// thread while the window exists. UiSendMessage compares these pointers to see whether a window
// belongs to the calling thread.
std::shared_ptr<ThreadQueue>& CurrentQueue() {
  thread_local std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
  return queue;
}

// Callers hold tableLock.
Record* Find(UiWindow window) {
  // The pointer holds good only while tableLock is held, as another thread may erase the record
  // after that. Adding windows does not move a record, because the table keeps each one behind a
  // unique_ptr.
  auto found = records.find(window);
  return found == records.end() ? nullptr : found->second.get();
}

// Callers hold tableLock. Looks through the window's own children in the order they were added, so
// where two controls share an id the first one is found. A control whose handle no longer resolves
// is passed over.
Record* FindControl(UiWindow dialog, int32_t id) {
  Record* parent = Find(dialog);
  if (!parent) return nullptr;
  for (UiWindow child : parent->children) {
    Record* control = Find(child);
    if (control && control->id == id) return control;
  }
  return nullptr;
}

// Callers hold tableLock, as the focus is looked up in the table. The result is a copy that can be
// used after the lock is released; only the surface is shared, by pointer, and that extra
// reference is what makes UiSetSurface start a new one. The view's controls stay empty here and
// are filled in by WindowViewOf.
UiWindowView ViewOf(const Record& record) {
  UiWindowView view;
  view.handle = record.handle;
  view.owner = record.owner;
  view.kind = record.kind;
  view.id = record.id;
  view.flags = record.flags;
  view.text = record.text;
  view.rect = record.rect;
  view.visible = record.visible;
  view.enabled = record.enabled;
  view.check = record.check;
  view.editStart = record.editStart;
  view.editEnd = record.editEnd;
  view.editScrollX = record.editScrollX;
  view.editScrollY = record.editScrollY;
  view.items = record.items;
  view.selection = record.selection;
  view.marked = record.marked;
  view.scrollMax = record.scrollMax;
  view.scrollPage = record.scrollPage;
  view.scrollPosition = record.scrollPosition;
  view.scrollEnabled = record.scrollEnabled;
  view.progressLow = record.progressLow;
  view.progressHigh = record.progressHigh;
  view.progressPosition = record.progressPosition;
  view.popupItems = record.popupItems;
  view.popupX = record.popupX;
  view.popupY = record.popupY;
  view.popupTicks = record.popupTicks;
  view.popupSeparators = record.popupSeparators;
  view.popupGreyed = record.popupGreyed;
  view.popupHighlight = record.popupHighlight;
  view.dropWidth = record.dropWidth;
  view.listOpen = record.listOpen;
  view.listHighlight = record.listHighlight;
  view.keyMoves = record.keyMoves;
  view.topIndex = record.topIndex;
  view.topSets = record.topSets;
  view.activations = record.activations;
  view.activationTime = record.activationTime;
  // A focus that names a control that is gone is reported as no focus.
  view.focus = record.focus && Find(record.focus) ? record.focus : UI_NO_WINDOW;
  view.inputHandled = record.inputHandled;
  view.glRequest = record.glRequest;
  view.picture = record.picture;
  view.smallIcon = record.smallIcon;
  view.bigIcon = record.bigIcon;
  view.icon = record.icon;
  view.minW = record.minW;
  view.minH = record.minH;
  view.surface = record.surface;
  view.pictureSerial = record.pictureSerial;
  view.glHook = record.glHook;
  view.glUser = record.glUser;
  return view;
}

// Hands out a shared pointer, so the queue stays alive for the caller even if the window is
// destroyed once tableLock is released. Null when there is no such window, which callers take as
// failure.
std::shared_ptr<ThreadQueue> QueueOf(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  if (!record) return nullptr;
  // A control's messages go to its window's thread.
  return record->queue;
}

// The procedure is copied out under tableLock and run without it, since procedures call back into
// this model and would otherwise block on their own thread's lock. A window that is gone answers
// 0; a record without a procedure gets the default handling.
intptr_t CallProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  UiWindowProc proc;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record) return 0;
    proc = record->proc;
  }
  return proc ? proc(window, message, first, second) : UiDefWindowProc(window, message, first, second);
}

// Runs the messages other threads sent to this one; called without the queue's lock.
void RunSentMessages(ThreadQueue& queue) {
  for (;;) {
    SentMessage* sent;
    {
      std::lock_guard<std::mutex> guard(queue.lock);
      if (queue.sent.empty()) return;
      sent = queue.sent.front();
      // Taken off the queue before it runs: the procedure may itself send or fetch messages, which
      // comes back into this function and would run the same message a second time.
      queue.sent.pop_front();
    }
    intptr_t result = CallProc(sent->message.window, sent->message.message, sent->message.first, sent->message.second);
    // Once done is set and this lock is released, the sender may return and its SentMessage is
    // gone, so nothing may touch sent after this block. The notify wakes the sender, which waits
    // on this queue's wake.
    std::lock_guard<std::mutex> guard(queue.lock);
    sent->result = result;
    sent->done = true;
    queue.wake.notify_all();
  }
}

// The same test decides what UiPostMessage counts in inputPosted and what NextMessage counts in
// inputHandled. A kind of message added to one count only would leave the two apart for good.
bool IsInput(uint32_t message) {
  return message == UI_MSG_KEY_DOWN || message == UI_MSG_KEY_UP || message == UI_MSG_CHAR ||
         message == UI_MSG_CONTROL_POINTER;
}

// The window of the key or character this thread took last: the thread has handled it once it asks
// for the next message.
thread_local UiWindow inputInHand = UI_NO_WINDOW;

// Takes a posted message, a quit or a due timer; with wait, blocks until one comes.
bool NextMessage(UiMessage* message, bool wait) {
  if (inputInHand) {
    std::lock_guard<std::mutex> guard(tableLock);
    // The exchange clears the note whether or not the window still exists, so one message is
    // counted once at most, and a window destroyed while handling its input is simply skipped.
    if (Record* record = Find(std::exchange(inputInHand, UI_NO_WINDOW))) ++record->inputHandled;
  }
  ThreadQueue& queue = *CurrentQueue();
  const UiBackend* backend = UiCurrentBackend();
  for (;;) {
    RunSentMessages(queue);
    // Pumped without the queue's lock, so that a back end can post input to this very queue from
    // inside the call. The result limits how long the wait below may last, in milliseconds; a
    // negative one sets no limit.
    int32_t pumpMs = backend->pump();
    std::unique_lock<std::mutex> guard(queue.lock);
    // A message may have been sent between RunSentMessages and taking the lock. Going round again
    // answers it before a posted message, and keeps this thread from falling asleep while a sender
    // waits.
    if (!queue.sent.empty()) continue;
    if (!queue.posted.empty()) {
      *message = queue.posted.front();
      queue.posted.pop_front();
      if (IsInput(message->message)) inputInHand = message->window;
      return true;
    }
    // Reached only when nothing is posted, so messages posted before the quit are still delivered
    // first. The flag is cleared here and the quit is reported once; a nested loop that takes it
    // has to post it again, as UiPopupMenu does.
    if (queue.quit) {
      queue.quit = false;
      *message = {UI_NO_WINDOW, UI_MSG_QUIT, static_cast<uintptr_t>(queue.quitCode), 0};
      return true;
    }
    Clock::time_point now = Clock::now();
    // The largest time stands for no deadline. The loop below lowers it to the earliest due timer.
    Clock::time_point until = Clock::time_point::max();
    for (Timer& timer : queue.timers) {
      if (timer.due <= now) {
        // Counted from now and not from the old due time, so missed periods are dropped. A 100 ms
        // timer served 350 ms late fires once and then again 100 ms later, not several times in a
        // row.
        timer.due = now + std::chrono::milliseconds(timer.periodMs);
        *message = {timer.window, UI_MSG_TIMER, timer.id, 0};
        // The next timer goes to the back, so a short timer cannot starve a longer one.
        std::rotate(queue.timers.begin(), queue.timers.begin() + (&timer - queue.timers.data()) + 1,
                    queue.timers.end());
        return true;
      }
      until = std::min(until, timer.due);
    }
    // The message is left untouched when nothing is ready.
    if (!wait) return false;
    if (pumpMs >= 0) until = std::min(until, now + std::chrono::milliseconds(pumpMs));
    // A wake-up of either kind proves nothing by itself: the loop starts over and looks at all
    // sources again, which also covers spurious wake-ups and a back end that only asked to be
    // pumped.
    if (until == Clock::time_point::max())
      queue.wake.wait(guard);
    else
      queue.wake.wait_until(guard, until);
  }
}

// Callers hold tableLock. An edit's text, caret, selection and scroll as the editing works on them.
UiEditState EditStateOf(const Record& edit) {
  UiEditState state;
  state.text = edit.text;
  // The start is the anchor and the end is the caret, so the start can lie after the end when the
  // selection was made backwards. Code that needs the lower end takes the smaller of the two, as
  // SetControlTextLocked does.
  state.anchor = edit.editStart;
  state.caret = edit.editEnd;
  state.scrollX = edit.editScrollX;
  state.scrollY = edit.editScrollY;
  state.multiline = (edit.flags & UI_CONTROL_MULTILINE) != 0;
  state.area = UiEditTextArea(edit.rect, edit.flags);
  state.undo = edit.editUndo;
  return state;
}

// Callers hold tableLock. Keeps an edited state, scrolled so that its caret shows. A field of one line
// without the focus shows no caret: it shows its text from the start, its first letter whole.
void StoreEditState(Record* edit, UiEditState state) {
  // Must come before the moves below, as it works on the state's text. The state is the function's
  // own copy, so it can be emptied into the record afterwards.
  UiEditScrollToCaret(&state);
  const Record* parent = Find(edit->parent);
  if (!state.multiline && parent && parent->focus != edit->handle) state.scrollX = 0;
  edit->text = std::move(state.text);
  edit->editStart = state.anchor;
  edit->editEnd = state.caret;
  edit->editScrollX = state.scrollX;
  edit->editScrollY = state.scrollY;
  edit->editUndo = std::move(state.undo);
}

// Callers hold tableLock. A one-line edit has its whole text selected, so that typing replaces it.
void SelectWholeLine(Record* edit) {
  if (edit->kind != UI_CONTROL_EDIT || (edit->flags & UI_CONTROL_MULTILINE)) return;
  UiEditState state = EditStateOf(*edit);
  UiEditSelectAll(&state);
  StoreEditState(edit, std::move(state));
}

// A position of a text, held inside it at the start of a character.
int32_t CharacterStart(const std::string& text, int32_t at) {
  // Positions are in bytes. A byte of the form 10xxxxxx continues a UTF-8 character, so the
  // position steps back to that character's first byte. In "aéb", whose bytes are 61 C3 A9 62,
  // position 2 becomes 1, while 3 and the end, 4, stay as they are.
  at = std::clamp(at, 0, static_cast<int32_t>(text.size()));
  while (at > 0 && at < static_cast<int32_t>(text.size()) && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Callers hold tableLock. Gives back the earlier text in before, so that the caller can release
// the lock and then let NotifyTextChanged compare the two. A null text counts as an empty one.
void SetControlTextLocked(Record* control, const char* text, std::string* before) {
  *before = control->text;
  if (control->kind != UI_CONTROL_EDIT) {
    control->text = text ? text : "";
    return;
  }
  // The program's text replaces the user's at once, also in the edit the user types in. A field that
  // had everything selected (as it has once the focus comes to it) has the new text selected, so the
  // next character typed replaces that too.
  UiEditState edit = EditStateOf(*control);
  // An empty field counts as wholly selected, since anchor, caret and size are all 0. Setting
  // "abc" in one therefore gives anchor 0 and caret 3, and typing replaces it; with a caret in the
  // middle of an old text, both go to 3 and nothing is selected.
  const bool allSelected = std::min(edit.anchor, edit.caret) == 0 &&
                           std::max(edit.anchor, edit.caret) == static_cast<int32_t>(edit.text.size());
  edit.text = text ? text : "";
  edit.caret = static_cast<int32_t>(edit.text.size());
  edit.anchor = allSelected ? 0 : edit.caret;
  if (edit.text != *before) edit.undo = {};  // a text of the program's is no edit of the user's to undo
  StoreEditState(control, std::move(edit));
}

// Called without tableLock, with a view taken under it. Setting a text equal to the old one does
// not reach the back end.
void NotifyTextChanged(UiWindow dialog, const UiWindowView& control, const std::string& before) {
  if (before != control.text) UiCurrentBackend()->controlChanged(dialog, control, before);
}

// Callers hold tableLock.
UiWindowView WindowViewOf(const Record& record);

}  // namespace ui_model

using namespace ui_model;

// A procedure that wants to keep its window on UI_MSG_CLOSE has to handle that message itself and
// not pass it on here, because the default destroys the window at once.
intptr_t UiDefWindowProc(UiWindow window, uint32_t message, uintptr_t, intptr_t) {
  if (message == UI_MSG_CLOSE) UiDestroyWindow(window);
  if (message == UI_MSG_QUERY_END_SESSION) return 1;
  return 0;
}

bool UiPostMessage(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(window);
  if (!queue) return false;
  if (IsInput(message)) {
    std::lock_guard<std::mutex> guard(tableLock);
    // Counted before the message enters the queue. The other way round, the window's thread could
    // take and finish it first, and inputHandled would for a moment run ahead of inputPosted.
    if (Record* record = Find(window)) ++record->inputPosted;
  }
  std::lock_guard<std::mutex> guard(queue->lock);
  // UiInvalidate already keeps a flag for this, but a paint posted directly does not pass that
  // flag, so the queue itself is searched too. A dropped repeat still reports success, as the
  // paint waiting there will serve for it.
  if (message == UI_MSG_PAINT) {
    // One pending paint per window.
    for (const UiMessage& pending : queue->posted)
      if (pending.window == window && pending.message == UI_MSG_PAINT) return true;
  }
  queue->posted.push_back({window, message, first, second});
  queue->wake.notify_all();
  return true;
}

intptr_t UiSendMessage(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(window);
  if (!queue) return 0;
  // On the window's own thread the procedure is called directly. Queuing the message would leave
  // this thread waiting for itself.
  if (queue == CurrentQueue()) return CallProc(window, message, first, second);
  SentMessage sent;
  sent.message = {window, message, first, second};
  std::unique_lock<std::mutex> guard(queue->lock);
  queue->sent.push_back(&sent);
  queue->wake.notify_all();
  // While waiting, this thread still answers messages sent to it, so two threads that send to each
  // other do not lock up.
  ThreadQueue& own = *CurrentQueue();
  while (!sent.done) {
    // The other queue's lock is released while this thread answers its own messages: the receiver
    // needs that lock to fetch the message and to store the result.
    guard.unlock();
    RunSentMessages(own);
    guard.lock();
    // This waits on the receiver's wake, which a message sent to this thread does not signal. The
    // 5 ms limit makes the loop look at its own queue regularly, so a send in the other direction
    // is answered after a short delay at worst.
    if (!sent.done) queue->wake.wait_for(guard, std::chrono::milliseconds(5));
  }
  return sent.result;
}

// Ends the loop of the calling thread only. The quit is a flag and not a queued message, so a
// second call before it is taken replaces the code and does not add another quit.
void UiPostQuitMessage(int32_t code) {
  ThreadQueue& queue = *CurrentQueue();
  std::lock_guard<std::mutex> guard(queue.lock);
  queue.quit = true;
  queue.quitCode = code;
  queue.wake.notify_all();
}

// On a quit it returns false, with the message still filled in: first carries the exit code.
bool UiGetMessage(UiMessage* message) {
  NextMessage(message, true);
  return message->message != UI_MSG_QUIT;
}

bool UiPeekMessage(UiMessage* message) { return NextMessage(message, false); }

intptr_t UiDispatchMessage(const UiMessage* message) {
  if (message->message == UI_MSG_CONTROL_POINTER) {
    ControlPointer(*message);
    return 0;
  }
  if (message->message != UI_MSG_PAINT)
    return CallProc(message->window, message->message, message->first, message->second);
  // UiPainter is only a cover for this vector of commands; the UiPaint functions cast it back and
  // append to it. It is valid for the length of the UI_MSG_PAINT call, so a procedure must not
  // keep the pointer.
  UiPainter* painter = reinterpret_cast<UiPainter*>(new std::vector<UiDrawCommand>);
  {
    std::lock_guard<std::mutex> guard(tableLock);
    // Cleared before the procedure runs, so an UiInvalidate during the painting posts another
    // paint. Clearing it afterwards would lose that request.
    if (Record* record = Find(message->window)) record->paintPending = false;
  }
  CallProc(message->window, UI_MSG_PAINT, reinterpret_cast<uintptr_t>(painter), 0);
  std::unique_ptr<std::vector<UiDrawCommand>> commands(reinterpret_cast<std::vector<UiDrawCommand>*>(painter));
  std::lock_guard<std::mutex> guard(tableLock);
  // Looked up afresh, because the procedure ran without the lock and may have destroyed the
  // window; the commands are then just freed. Otherwise the finished list replaces the old picture
  // in one step, so a view does not see half a painting.
  if (Record* record = Find(message->window)) {
    record->picture = std::move(*commands);
    record->pictureSerial = ++pictureSerial;
  }
  return 0;
}

// Setting a timer that exists restarts it with the new period in place of adding a second one. It
// repeats until UiKillTimer or the window's end. False when there is no such window.
bool UiSetTimer(UiWindow window, uint32_t id, uint32_t periodMs) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(window);
  if (!queue) return false;
  std::lock_guard<std::mutex> guard(queue->lock);
  Clock::time_point due = Clock::now() + std::chrono::milliseconds(periodMs);
  for (Timer& timer : queue->timers)
    if (timer.window == window && timer.id == id) {
      timer.periodMs = periodMs;
      timer.due = due;
      return true;
    }
  queue->timers.push_back({window, id, periodMs, due});
  // A thread asleep in NextMessage worked out its deadline before this timer existed; the wake
  // makes it work it out again.
  queue->wake.notify_all();
  return true;
}

void UiKillTimer(UiWindow window, uint32_t id) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(window);
  if (!queue) return;
  std::lock_guard<std::mutex> guard(queue->lock);
  // Since timer messages are made only when taken, no UI_MSG_TIMER for this timer is left in the
  // queue once it is removed here.
  std::erase_if(queue->timers, [&](const Timer& timer) { return timer.window == window && timer.id == id; });
}

// The window joins the queue of the calling thread, so that thread has to fetch its messages. No
// message is sent from here; UiCreateWindow adds the UI_MSG_CREATE.
UiWindow UiModelAddWindow(const UiWindowDesc* desc) {
  std::lock_guard<std::mutex> guard(tableLock);
  // Has to come before NewHandle, or the new window could be given the very number of its foreign
  // owner.
  if (desc->owner && !Find(desc->owner)) foreignOwners.insert(desc->owner);
  auto record = std::make_unique<Record>();
  UiWindow handle = record->handle = NewHandle();
  record->owner = desc->owner;
  record->text = desc->title ? desc->title : "";
  record->rect = desc->client;
  record->flags = desc->flags;
  record->proc = desc->proc;
  record->userData = desc->userData;
  record->queue = CurrentQueue();
  records[handle] = std::move(record);
  return handle;
}

UiWindow UiCreateWindow(const UiWindowDesc* desc) {
  UiWindow handle = UiModelAddWindow(desc);
  // Sent after the record is in the table and tableLock is free, so the procedure can already use
  // the handle, add controls and set timers. As the calling thread owns the window, the procedure
  // has finished when the handle is returned.
  UiSendMessage(handle, UI_MSG_CREATE, 0, 0);
  return handle;
}

// Works for windows only; a control goes with its window. The procedure gets UI_MSG_DESTROY while
// the record and its controls still exist, then the record is removed, the back end is told, and
// last the queue is cleared of the window's timers and messages.
void UiDestroyWindow(UiWindow window) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record || record->kind != UI_CONTROL_WINDOW) return;
    // Kept aside because the record that holds it is gone by the time the queue is cleared.
    queue = record->queue;
  }
  CallProc(window, UI_MSG_DESTROY, 0, 0);
  UiWindowView last;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record) return;  // the procedure destroyed it already
    // Taken before the erasing, since the view is built from the children's records. It gives the
    // back end the window's last state after the handle has stopped resolving.
    last = WindowViewOf(*record);
    for (UiWindow child : record->children) records.erase(child);
    records.erase(window);
  }
  UiCurrentBackend()->windowDestroyed(last);
  std::lock_guard<std::mutex> guard(queue->lock);
  std::erase_if(queue->timers, [&](const Timer& timer) { return timer.window == window; });
  std::erase_if(queue->posted, [&](const UiMessage& message) { return message.window == window; });
}

bool UiIsWindow(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  return Find(window) != nullptr;
}

void UiShowWindow(UiWindow window, bool shown) {
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record) return;
    record->visible = shown;
  }
  if (shown) UiInvalidate(window);
}

bool UiIsWindowVisible(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  return record && record->visible;
}

void UiEnableWindow(UiWindow window, bool enabled) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (Record* record = Find(window)) record->enabled = enabled;
}

bool UiIsWindowEnabled(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  return record && record->enabled;
}

void UiSetWindowText(UiWindow window, const char* text) {
  UiWindowView view;
  std::string before;
  UiWindow dialog;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record) return;
    SetControlTextLocked(record, text, &before);
    // The view is taken under the same lock as the change, so it shows exactly this text even if
    // another thread sets a new one before the back end is told. A window has no parent, and its
    // text is stored without a notice.
    view = ViewOf(*record);
    dialog = record->parent;
  }
  if (dialog) NotifyTextChanged(dialog, view, before);
}

std::string UiGetWindowText(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  return record ? record->text : std::string();
}

bool UiGetWindowRect(UiWindow window, UiRect* rect) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  if (!record) return false;
  *rect = record->rect;
  return true;
}

void UiMoveWindow(UiWindow window, int32_t x, int32_t y) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (Record* record = Find(window)) {
    record->rect.x = x;
    record->rect.y = y;
  }
}

void UiResizeWindow(UiWindow window, int32_t w, int32_t h) { ResizeClient(window, w, h, false); }

void UiSetWindowIcons(UiWindow window, UiWindowIcon small, UiWindowIcon big) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  if (!record || record->kind != UI_CONTROL_WINDOW) return;
  record->smallIcon = small;
  record->bigIcon = big;
}

void UiSetControlIcon(UiWindow dialog, int32_t id, UiWindowIcon icon) {
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* control = FindControl(dialog, id);
    if (!control) return;
    control->icon = icon;
  }
  UiInvalidate(dialog);
}

UiWindowIcon UiGetControlIcon(UiWindow dialog, int32_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  return control ? control->icon : UI_NO_ICON;
}

// Grows a window that is now too small: 300 by 200 with a minimum of 400 by 150 becomes 400 by
// 200. Negative limits count as 0.
void UiSetMinimumSize(UiWindow window, int32_t w, int32_t h) {
  int32_t width, height;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record || record->kind != UI_CONTROL_WINDOW) return;
    record->minW = std::max(w, 0);
    record->minH = std::max(h, 0);
    width = record->rect.w;
    height = record->rect.h;
  }
  // The present size is passed on as it is; ResizeClient raises it to the new limits, and does
  // nothing when it already meets them.
  ResizeClient(window, width, height, false);
  UiInvalidate(window);
}

void UiGetMinimumSize(UiWindow window, int32_t* w, int32_t* h) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  *w = record ? record->minW : 0;
  *h = record ? record->minH : 0;
}

UiWindowIcon UiGetWindowIcon(UiWindow window, bool big) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  return record ? (big ? record->bigIcon : record->smallIcon) : UI_NO_ICON;
}

void* UiGetWindowData(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  return record ? record->userData : nullptr;
}

UiWindow UiGetOwner(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  return record ? record->owner : UI_NO_WINDOW;
}

// For a control this only moves the focus noted in its parent and sends nothing. For a window it
// clears that note and sends UI_MSG_SET_FOCUS, so the procedure can give the focus to a control of
// its choice.
void UiSetFocus(UiWindow window) {
  UiWindow top = window;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record) return;
    if (record->parent) {
      top = record->parent;
      Record* parent = Find(top);
      if (!parent) return;
      // Focusing the control that already has the focus changes nothing, so a selection the user
      // has made in it stays.
      if (parent->focus != window) {
        Record* left = Find(parent->focus);
        // Must be set before SelectWholeLine: StoreEditState takes a one-line field that is not
        // the parent's focus as unfocused and would put its scroll back to the start.
        parent->focus = window;
        // A one-line edit that the focus comes to has its text selected, so that typing replaces it.
        SelectWholeLine(record);
        if (left) {
          // A drop-down list closes when its box loses the focus; a field shows its text from the start.
          left->listOpen = false;
          if (left->kind == UI_CONTROL_EDIT && !(left->flags & UI_CONTROL_MULTILINE)) left->editScrollX = 0;
        }
      }
      return;
    }
    record->focus = UI_NO_WINDOW;
  }
  UiSendMessage(top, UI_MSG_SET_FOCUS, 0, 0);
}

UiWindow UiGetFocus(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  if (!record) return UI_NO_WINDOW;
  // Without a focused control the window itself is the answer, so UI_NO_WINDOW means that the
  // window does not exist.
  return record->focus && Find(record->focus) ? record->focus : window;
}

void UiActivateWindow(UiWindow window, uint32_t inputTime) {
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record || record->kind != UI_CONTROL_WINDOW) return;
    // A count and not a flag, so that two requests in a row can be told from one by comparing it
    // with the count seen last.
    ++record->activations;
    record->activationTime = inputTime;
  }
  UiPostMessage(window, UI_MSG_WAKE, 0, 0);  // its thread pumps, and the back end carries it out
}

void UiInvalidate(UiWindow window) {
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    // PaintPending stays set from here until UiDispatchMessage starts the paint, so many changes
    // in between cost one paint. Controls are ignored, as they have no paint of their own;
    // invalidate their window instead.
    if (!record || record->paintPending || record->kind != UI_CONTROL_WINDOW) return;
    record->paintPending = true;
  }
  UiPostMessage(window, UI_MSG_PAINT, 0, 0);
}

void UiSetScrollBar(UiWindow window, int32_t max, int32_t page, int32_t position, bool enabled) {
  int32_t w, h;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record) return;
    record->scrollMax = max;
    record->scrollPage = page;
    record->scrollPosition = position;
    record->scrollEnabled = enabled;
    // A window without a bar gains one once its range needs it. The bar takes its width from the
    // client area, as the window keeps its size on the screen, but not below the smallest width.
    const bool needed = enabled && static_cast<int64_t>(max) + 1 > page;
    // Positions run from 0 to max, so there are max + 1 of them: with a page of 100, a max of 99
    // needs no bar and a max of 100 does. The sum is done in 64 bits so that the largest max does
    // not overflow. A window that already has the bar keeps it here even when its range shrinks.
    if (record->kind != UI_CONTROL_WINDOW || (record->flags & UI_WINDOW_VSCROLL) || !needed) return;
    record->flags |= UI_WINDOW_VSCROLL;
    // With a bar of 16 pixels a client width of 640 becomes 624. The procedure learns of it by the
    // UI_MSG_SIZE below, with the width in first and the height in second.
    record->rect.w = std::max(record->rect.w - UiScrollBarWidth(), record->minW);
    w = record->rect.w;
    h = record->rect.h;
  }
  UiPostMessage(window, UI_MSG_SIZE, static_cast<uint32_t>(w), h);
  UiInvalidate(window);
}

namespace {

// Callers hold tableLock. Whether item (from 0) of the window's open menu can be picked.
bool Pickable(const Record& record, int32_t item) {
  // The range test has to stand first, as the other tests index with item. The four popup lists
  // are of equal length, so one test covers them all.
  return item >= 0 && item < static_cast<int32_t>(record.popupItems.size()) && !record.popupSeparators[item] &&
         !record.popupGreyed[item];
}

// Callers hold tableLock. The next item after `from` that can be picked, going round the menu
// (backwards with step -1); -1 when none can.
int32_t NextPickable(const Record& record, int32_t from, int32_t step) {
  const int32_t count = static_cast<int32_t>(record.popupItems.size());
  for (int32_t i = 1; i <= count; ++i) {
    // The double remainder keeps the result from 0 to count - 1 for a negative sum too: of 3
    // items, from 0 with step -1 gives -1, then 2. Callers pass -1 or count to start at the first
    // or the last item. The item at from is tried last, and an empty menu skips the loop and with
    // it the division by zero.
    const int32_t item = ((from + step * i) % count + count) % count;
    if (Pickable(record, item)) return item;
  }
  return -1;
}

// Puts a menu's items into the window's record for the back end to show.
void SetPopupItems(Record* record, const UiMenuItem* items, int32_t count) {
  record->popupItems.clear();
  record->popupTicks.clear();
  record->popupSeparators.clear();
  record->popupGreyed.clear();
  for (int32_t i = 0; i < count; ++i) {
    record->popupItems.push_back(items[i].text ? items[i].text : "");
    record->popupTicks.push_back(items[i].ticked);
    record->popupSeparators.push_back(items[i].text == nullptr);
    record->popupGreyed.push_back(items[i].greyed);
  }
  // The first item is highlighted, so that the keys start there.
  record->popupHighlight = NextPickable(*record, -1, 1);
}

}  // namespace

// Runs a message loop of its own until the menu is done, so the thread's other windows go on
// working and their procedures may run inside this call. Returns the item counted from 1, or 0
// when the menu is dismissed, the window goes away or the thread is told to quit.
int32_t UiPopupMenu(UiWindow window, const UiMenuItem* items, int32_t count, int32_t x, int32_t y) {
  if (count <= 0) return 0;
  if (UiIsHeadless()) return UiIsWindow(window) ? UiHeadlessMenuPick(items, count) : 0;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record) return 0;
    SetPopupItems(record, items, count);
    record->popupMessage = 0;
    record->popupX = x;
    record->popupY = y;
    // Minus 1 means still open. UiModelPopupDone replaces it with 0 or the item's number, which
    // ends the loop below. With popupMessage at 0 it also posts a UI_MSG_WAKE, so that
    // UiGetMessage returns and the result is looked at.
    record->popupResult = -1;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(tableLock);
      Record* record = Find(window);
      if (!record) return 0;
      if (record->popupResult >= 0) return record->popupResult;
    }
    UiMessage message;
    if (!UiGetMessage(&message)) {
      // The quit taken here was meant for the thread's outer loop, so it is posted again with its
      // code.
      UiPostQuitMessage(static_cast<int32_t>(message.first));
      return 0;
    }
    UiDispatchMessage(&message);
  }
}

int32_t UiPopupMenu(UiWindow window, const char* const* items, int32_t count, int32_t x, int32_t y) {
  std::vector<UiMenuItem> described;
  for (int32_t i = 0; i < count; ++i) described.push_back({items[i], false});
  return UiPopupMenu(window, described.data(), count, x, y);
}

// Returns at once, unlike UiPopupMenu: the pick comes later as the given message, with the item
// counted from 1 in first. A dismissed menu posts nothing.
bool UiOpenMenu(UiWindow window, const UiMenuItem* items, int32_t count, int32_t x, int32_t y, uint32_t message) {
  if (UiIsHeadless() || count <= 0 || message == 0) return false;
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  // A filled popupItems is what marks a menu as open, so a second one is refused and does not
  // replace the first.
  if (!record || !record->popupItems.empty()) return false;
  SetPopupItems(record, items, count);
  record->popupX = x;
  record->popupY = y;
  record->popupMessage = message;
  return true;
}

bool UiMenuOpen(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  return record && !record->popupItems.empty();
}

void UiModelPopupDone(UiWindow window, int32_t item) {
  uint32_t message = 0;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    // A menu that is already closed is left alone, so a second report of the same pick neither
    // changes the result nor posts again.
    if (!record || record->popupItems.empty()) return;
    // A greyed item cannot be picked: the menu closes as dismissed.
    if (item > 0 && item <= static_cast<int32_t>(record->popupGreyed.size()) && record->popupGreyed[item - 1]) item = 0;
    record->popupItems.clear();
    record->popupTicks.clear();
    record->popupSeparators.clear();
    record->popupGreyed.clear();
    record->popupHighlight = -1;
    record->popupResult = item;
    message = record->popupMessage;
    record->popupMessage = 0;
  }
  if (!message)
    UiPostMessage(window, UI_MSG_WAKE, 0, 0);
  else if (item > 0)
    UiPostMessage(window, message, static_cast<uintptr_t>(item), 0);
}

void UiModelPopupKey(UiWindow window, int32_t key, int32_t character) {
  // Minus 1 leaves the menu open, 0 dismisses it and a higher number picks that item, counted from
  // 1, while the highlight counts from 0.
  int32_t picked = -1;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record || record->popupItems.empty()) return;
    const int32_t count = static_cast<int32_t>(record->popupItems.size());
    int32_t& at = record->popupHighlight;
    switch (key) {
      case UI_KEY_ESCAPE: picked = 0; break;
      case UI_KEY_ENTER: if (Pickable(*record, at)) picked = at + 1; break;
      case UI_KEY_DOWN: at = NextPickable(*record, at < 0 ? -1 : at, 1); break;
      case UI_KEY_UP: at = NextPickable(*record, at < 0 ? count : at, -1); break;
      case UI_KEY_HOME: at = NextPickable(*record, -1, 1); break;
      case UI_KEY_END: at = NextPickable(*record, count, -1); break;
      default: {
        // Each item answers one letter: the one it marks with "&", or its first where it marks none, as
        // the desktop's menus take them. A letter only one item answers picks it at once; one that
        // several answer moves the highlight to the next of them.
        std::vector<int32_t> answering;
        for (int32_t item = 0; character && item < count; ++item) {
          if (!Pickable(*record, item)) continue;
          // Only the part before a tab takes part in the letters: "Save\tCtrl+S" answers as
          // "Save". Without a tab, find gives npos and the whole text is kept.
          const std::string text = record->popupItems[item].substr(0, record->popupItems[item].find('\t'));
          const std::string shown = UiWithoutMnemonic(text);
          const int32_t letter =
              UiMnemonicOf(text) ? UiMnemonicOf(text) : shown.empty() ? 0 : std::tolower(static_cast<unsigned char>(shown[0]));
          if (letter == std::tolower(character)) answering.push_back(item);
        }
        if (answering.size() == 1) {
          picked = answering[0] + 1;
        } else if (!answering.empty()) {
          // The list is in rising order, so this finds the first answering item after the
          // highlight. With items 1 and 4 answering, a highlight at 1 moves to 4, and one at 4
          // goes round to 1; with no highlight, -1, it starts at 1.
          auto next = std::upper_bound(answering.begin(), answering.end(), at);
          at = next == answering.end() ? answering[0] : *next;
        }
        break;
      }
    }
  }
  // Only now, with tableLock released, as UiModelPopupDone takes it again.
  if (picked >= 0) UiModelPopupDone(window, picked);
}

void UiModelPopupHighlight(UiWindow window, int32_t item) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (Record* record = Find(window)) record->popupHighlight = Pickable(*record, item) ? item : -1;
}

int32_t UiScrollBarWidth() { return 16; }

bool UiDisplayHasMode(int32_t w, int32_t h) { return UiCurrentBackend()->hasDisplayMode(w, h); }

void UiSetSurface(UiWindow window, const uint8_t* pixels, int32_t pitch, int32_t width, int32_t height,
                  UiRect destination) {
  // Bad sizes are dropped before they reach the size sums below. The pixels are copied, so the
  // caller can reuse its buffer as soon as this returns.
  if (width <= 0 || height <= 0 || UiIsHeadless()) return;
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  if (!record || record->kind != UI_CONTROL_WINDOW) return;
  // The back end may still hold the last picture while it draws it; then a new one is made.
  if (!record->surface || record->surface.use_count() > 1) record->surface = std::make_shared<UiSurface>();
  UiSurface& surface = *record->surface;
  // Four bytes to a pixel, rows packed without gaps whatever the source's pitch is. The row offset
  // is worked out in a signed type, so a negative pitch works for a picture stored bottom up, with
  // pixels pointing at its top row.
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  surface.pixels.resize(rowBytes * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(surface.pixels.data() + rowBytes * y, pixels + static_cast<intptr_t>(y) * pitch, rowBytes);
  surface.width = width;
  surface.height = height;
  surface.destination = destination;
  surface.serial = ++surfaceSerial;
}

void UiClearSurface(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (Record* record = Find(window)) record->surface.reset();
}

bool UiGlMakeCurrent(UiWindow window) { return UiCurrentBackend()->glMakeCurrent(window); }

void UiSetGlDrawHook(UiWindow window, UiGlDrawHook hook, void* user) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  if (!record || record->kind != UI_CONTROL_WINDOW) return;
  record->glHook = hook;
  // The user pointer is dropped with the hook, so none is left behind that the caller may have
  // freed.
  record->glUser = hook ? user : nullptr;
}

bool UiGlPresent(UiWindow window, int32_t interval) { return UiCurrentBackend()->glPresent(window, interval); }

void UiSetGlContextRequest(UiWindow window, const UiGlContextRequest& request) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (Record* record = Find(window)) record->glRequest = request;
}

UiGlFailure UiGlLastFailure() { return UiIsHeadless() ? UI_GL_NO_WINDOW : UiSdlGlLastFailure(); }

void UiSetRawInputHook(UiWindow window, UiRawInputHook hook, void* user) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  if (!record || record->kind != UI_CONTROL_WINDOW) return;
  record->rawHook = hook;
  record->rawUser = hook ? user : nullptr;
}

// Hook and user are read under one lock, so they belong together even if another thread sets new
// ones. The hook is handed out and not called here, which leaves the caller free to run it without
// the lock.
bool UiModelRawInputHook(UiWindow window, UiRawInputHook* hook, void** user) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  if (!record || !record->rawHook) return false;
  *hook = record->rawHook;
  *user = record->rawUser;
  return true;
}

std::shared_ptr<const UiSurface> UiModelSurface(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  return record ? record->surface : nullptr;
}

UiRect UiWorkArea(UiWindow owner) { return UiCurrentBackend()->workArea(owner); }

UiRect UiCentredOver(UiWindow owner, int32_t width, int32_t height) {
  const UiRect area = UiWorkArea(owner);
  UiRect over;
  // Without such an owner the box is centred in the work area.
  if (!UiGetWindowRect(owner, &over)) over = area;
  int32_t x = over.x + (over.w - width) / 2, y = over.y + (over.h - height) / 2;
  // The upper limit is applied first and the area's corner last, so a box larger than the area
  // keeps its top left corner in view. In an area of 1920 by 1080 at 0,0, a box of 400 by 300 over
  // an owner of 200 by 200 at 1800,100 would start at 1700,50 and is moved to 1520,50.
  x = std::max(std::min(x, area.x + area.w - width), area.x);
  y = std::max(std::min(y, area.y + area.h - height), area.y);
  return {x, y, width, height};
}
UiRect UiScreenRect() { return UiCurrentBackend()->screenRect(); }
std::vector<UiDisplay> UiDisplays() { return UiCurrentBackend()->displays(); }

void UiPaintFill(UiPainter* painter, UiRect rect, UiColour colour) {
  reinterpret_cast<std::vector<UiDrawCommand>*>(painter)->push_back({UiDrawCommand::FILL, rect, colour, false, {}});
}

void UiPaintText(UiPainter* painter, int32_t x, int32_t y, const char* text, size_t length, bool bold,
                 UiColour colour) {
  // Length is in bytes. The text is copied into the command, so it need not outlive the call.
  reinterpret_cast<std::vector<UiDrawCommand>*>(painter)->push_back(
      {UiDrawCommand::TEXT, {x, y, 0, 0}, colour, bold, std::string(text, length)});
}

void UiPaintClip(UiPainter* painter, UiRect rect) {
  reinterpret_cast<std::vector<UiDrawCommand>*>(painter)->push_back({UiDrawCommand::CLIP, rect, 0, false, {}});
}

namespace {

int32_t Width(const std::string& text) { return UiTextWidth(text.data(), text.size(), false); }

// The first characters of text that fit in width pixels (characters of other fonts than the built-in
// one have widths of their own).
std::string Fitting(const std::string& text, int32_t width) {
  std::string fitting;
  // Adds one character at a time and measures the whole prefix anew. It ends when the next prefix
  // is too wide, or no longer than the last, which means that the text is used up. The result is
  // empty when not even the first character fits.
  for (int32_t characters = 1;; ++characters) {
    std::string longer = UiTextPrefix(text, characters);
    if (longer.size() == fitting.size() || Width(longer) > width) return fitting;
    fitting = std::move(longer);
  }
}

}  // namespace

std::string UiTextPrefix(const std::string& text, int32_t characters) {
  size_t bytes = 0;
  // Counts characters and not bytes: each turn takes one byte and the loop inside takes the bytes
  // that continue it. Two characters of "aéb" are three bytes. A count of 0 or less gives an empty
  // text.
  for (int32_t taken = 0; bytes < text.size() && taken < characters; ++taken) {
    ++bytes;
    while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) ++bytes;
  }
  return text.substr(0, bytes);
}

std::string UiSingleLineText(const std::string& text, int32_t width, uint32_t flags) {
  const std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (Width(line) <= width) return line;
  const std::string ellipsis = "\u2026";
  const size_t slash = line.rfind('/');
  // Only a path with a directory before its last slash is shortened in the middle. Other texts,
  // and a name directly under the root, are cut at the right without an ellipsis.
  if (!(flags & UI_CONTROL_PATH) || slash == std::string::npos || slash == 0) return Fitting(line, width);
  const std::string name = line.substr(slash);
  // With 8 pixels to a character and a width of 120, "/home/user/docs/a.txt" keeps "/a.txt" (48)
  // and the ellipsis (8), which leaves 64 for the start: "/home/us…/a.txt". When the name and the
  // ellipsis alone are too wide, room is negative and the two are cut at the right.
  const int32_t room = width - Width(ellipsis) - Width(name);
  if (room < 0) return Fitting(ellipsis + name, width);
  return Fitting(line.substr(0, slash), room) + ellipsis + name;
}

// With a line height of 16, a rectangle 31 pixels high counts as one line and one of 32 does not.
bool UiStaticIsSingleLine(const UiRect& rect) { return rect.h < 2 * UiLineHeight(); }

// A list's rows are a line and four pixels high, inside a one-pixel frame and a margin of four
// pixels left and right.
UiRect UiListRowRect(UiRect list, int32_t row) {
  // With a line height of 16 the rows are 20 apart: row 2 of a list at 10,30 that is 200 wide lies
  // at 14,71 and is 192 wide. The row is not checked against the list's height.
  const int32_t height = UiLineHeight() + 4;
  return {list.x + 4, list.y + 1 + row * height, list.w - 8, height};
}

UiWindow UiAddControl(UiWindow window, const UiControlDesc* desc) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* parent = Find(window);
  if (!parent) return UI_NO_WINDOW;
  auto record = std::make_unique<Record>();
  UiWindow handle = record->handle = NewHandle();
  record->parent = window;
  record->kind = desc->kind;
  record->id = desc->id;
  record->flags = desc->flags;
  record->text = desc->text ? desc->text : "";
  record->rect = desc->rect;
  record->visible = !(desc->flags & UI_CONTROL_HIDDEN);
  record->enabled = !(desc->flags & UI_CONTROL_DISABLED);
  // For an icon control the text names the icon, which is loaded to fit the shorter side of the
  // rectangle.
  if (desc->flags & UI_CONTROL_ICON) record->icon = UiLoadWindowIcon(record->text.c_str(), std::min(desc->rect.w, desc->rect.h));
  // Controls share their window's queue, so QueueOf works for a control's handle without a look at
  // its parent.
  record->queue = parent->queue;
  // The order of adding is the order that UiControlAt counts in, FindControl searches in and
  // WindowViewOf lists the controls in.
  parent->children.push_back(handle);
  records[handle] = std::move(record);
  return handle;
}

UiWindow UiGetControl(UiWindow dialog, int32_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  return control ? control->handle : UI_NO_WINDOW;
}

size_t UiControlCount(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  return record ? record->children.size() : 0;
}

UiWindow UiControlAt(UiWindow window, size_t index) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  return record && index < record->children.size() ? record->children[index] : UI_NO_WINDOW;
}

UiControlKind UiGetControlKind(UiWindow control) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(control);
  // An unknown handle also answers UI_CONTROL_WINDOW, so this cannot tell whether a control
  // exists; UiIsWindow can.
  return record ? record->kind : UI_CONTROL_WINDOW;
}

uint32_t UiGetControlFlags(UiWindow control) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(control);
  return record ? record->flags : 0;
}

int32_t UiGetControlId(UiWindow control) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(control);
  return record ? record->id : 0;
}

void UiSetControlText(UiWindow dialog, int32_t id, const char* text) {
  UiWindowView view;
  std::string before;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* control = FindControl(dialog, id);
    if (!control) return;
    SetControlTextLocked(control, text, &before);
    view = ViewOf(*control);
  }
  NotifyTextChanged(dialog, view, before);
}

std::string UiGetControlText(UiWindow dialog, int32_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  return control ? control->text : std::string();
}

void UiEnableControl(UiWindow dialog, int32_t id, bool enabled) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (Record* control = FindControl(dialog, id)) control->enabled = enabled;
}

void UiShowControl(UiWindow dialog, int32_t id, bool shown) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (Record* control = FindControl(dialog, id)) control->visible = shown;
}

void UiSetCheck(UiWindow dialog, int32_t id, int32_t state) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (Record* control = FindControl(dialog, id)) control->check = state;
}

int32_t UiGetCheck(UiWindow dialog, int32_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  return control ? control->check : 0;
}

void UiSetEditSelection(UiWindow dialog, int32_t id, int32_t start, int32_t end) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  if (!control) return;
  UiEditState edit = EditStateOf(*control);
  // Start becomes the anchor and end the caret, so a start after the end makes a backward
  // selection. Both are byte positions, moved into the text and back to the start of a character,
  // and the field scrolls to show the caret.
  edit.anchor = CharacterStart(edit.text, start);
  edit.caret = CharacterStart(edit.text, end);
  StoreEditState(control, std::move(edit));
}

void UiGetEditSelection(UiWindow dialog, int32_t id, int32_t* start, int32_t* end) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  *start = control ? control->editStart : 0;
  *end = control ? control->editEnd : 0;
}

int32_t UiListAdd(UiWindow dialog, int32_t id, const char* text) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  if (!control) return -1;
  control->items.push_back(text ? text : "");
  // Marked must keep one entry for each item, as both lists are read by the same index.
  control->marked.push_back(0);
  return static_cast<int32_t>(control->items.size()) - 1;
}

void UiListClear(UiWindow dialog, int32_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (Record* control = FindControl(dialog, id)) {
    control->items.clear();
    control->marked.clear();
    // Selection and anchor are indexes into the items just removed, so they go back to -1, and an
    // open drop-down list closes.
    control->selection = -1;
    control->anchor = -1;
    control->listOpen = false;
  }
}

void UiListSetTopIndex(UiWindow dialog, int32_t id, int32_t index) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  if (!control || control->kind != UI_CONTROL_LIST) return;
  control->topIndex = std::max(index, 0);
  // Counted so that setting the same index again still shows as a new request, for instance after
  // the user has scrolled away.
  ++control->topSets;
}

int32_t UiListCount(UiWindow dialog, int32_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  return control ? static_cast<int32_t>(control->items.size()) : 0;
}

std::string UiListItem(UiWindow dialog, int32_t id, int32_t index) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  if (!control || index < 0 || index >= static_cast<int32_t>(control->items.size())) return {};
  return control->items[index];
}

void UiListSetSelection(UiWindow dialog, int32_t id, int32_t index) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  if (!control) return;
  // An index outside the list clears the selection. A combo box then keeps the text it shows, as
  // the text is replaced only for an item that exists.
  control->selection = index >= 0 && index < static_cast<int32_t>(control->items.size()) ? index : -1;
  if (control->kind == UI_CONTROL_COMBO && control->selection >= 0) control->text = control->items[index];
  std::fill(control->marked.begin(), control->marked.end(), 0);
  if (control->selection >= 0) control->marked[control->selection] = 1;
  control->anchor = control->selection;
}

std::vector<int32_t> UiListSelectedItems(UiWindow dialog, int32_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  std::vector<int32_t> selected;
  if (!control) return selected;
  // A list of one selection answers from selection, a list of several from its marks, in rising
  // order whatever the order of picking.
  if (!(control->flags & UI_CONTROL_MULTIPLE)) {
    if (control->selection >= 0) selected.push_back(control->selection);
    return selected;
  }
  for (size_t i = 0; i < control->marked.size(); ++i)
    if (control->marked[i]) selected.push_back(static_cast<int32_t>(i));
  return selected;
}

void UiListSetSelectedItems(UiWindow dialog, int32_t id, const std::vector<int32_t>& items, int32_t current) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  if (!control) return;
  const int32_t count = static_cast<int32_t>(control->items.size());
  std::fill(control->marked.begin(), control->marked.end(), 0);
  control->selection = -1;
  for (int32_t index : items) {
    // Indexes outside the list are skipped. With five items, the set 1, 3, 9 and a current of -1
    // mark 1 and 3, and the last valid one, 3, becomes the selection; a valid current takes its
    // place without being marked.
    if (index < 0 || index >= count) continue;
    control->marked[index] = 1;
    control->selection = index;
  }
  if (current >= 0 && current < count) control->selection = current;
  control->anchor = control->selection;
}

int32_t UiListGetSelection(UiWindow dialog, int32_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  return control ? control->selection : -1;
}

void UiSetComboDropWidth(UiWindow dialog, int32_t id, int32_t width) {
  std::lock_guard<std::mutex> guard(tableLock);
  // Kept only when wider than the box itself; 0 stands for no width of its own.
  if (Record* control = FindControl(dialog, id)) control->dropWidth = width > control->rect.w ? width : 0;
}

int32_t UiGetComboDropWidth(UiWindow dialog, int32_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  return control ? control->dropWidth : 0;
}

namespace ui_model {

// A click on item index of a list: a list of several selections takes Ctrl (toggle the item) and
// Shift (select from the anchor to it) into account; a plain click selects the item alone.
void ClickListItem(Record* control, int32_t index, int32_t mods) {
  // Index must be a valid item, as it is used below without a check. In a list of several
  // selections this is the item last clicked, even when Ctrl has just taken its mark away; the
  // marks say what is selected.
  control->selection = index;
  if (control->kind == UI_CONTROL_COMBO) control->text = control->items[index];
  if (!(control->flags & UI_CONTROL_MULTIPLE)) return;
  // The anchor stays where it is, so the next Shift click stretches from the same item: with the
  // anchor at 2, a click on 5 marks 2 to 5 and then one on 0 marks 0 to 2. Ctrl held with Shift
  // adds the range to the marks already there.
  if ((mods & UI_MOD_SHIFT) && control->anchor >= 0 && control->anchor < static_cast<int32_t>(control->marked.size())) {
    if (!(mods & UI_MOD_CTRL)) std::fill(control->marked.begin(), control->marked.end(), 0);
    for (int32_t i = std::min(index, control->anchor); i <= std::max(index, control->anchor); ++i)
      control->marked[i] = 1;
    return;
  }
  if (mods & UI_MOD_CTRL) {
    control->marked[index] = !control->marked[index];
  } else {
    std::fill(control->marked.begin(), control->marked.end(), 0);
    control->marked[index] = 1;
  }
  control->anchor = index;
}

}  // namespace ui_model

namespace {

// Changes a progress bar with change (under tableLock) and tells the back end when it moved.
template <typename Change>
void ChangeProgress(UiWindow dialog, int32_t id, Change change) {
  UiWindowView view;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* control = FindControl(dialog, id);
    if (!control || control->kind != UI_CONTROL_PROGRESS) return;
    const int32_t low = control->progressLow, high = control->progressHigh, position = control->progressPosition;
    change(*control);
    // The position is brought back into the range after either kind of change: at 80, a new range
    // of 0 to 50 makes it 50. The inner maximum is needed because std::clamp requires that low
    // does not exceed high; a range of 50 to 20 holds the position at 50.
    control->progressPosition = std::clamp(control->progressPosition, control->progressLow,
                                           std::max(control->progressLow, control->progressHigh));
    if (low == control->progressLow && high == control->progressHigh && position == control->progressPosition)
      return;
    view = ViewOf(*control);
  }
  // Called after tableLock is released. The text passed as the earlier one is the present one,
  // since only the bar has moved. A call that changes none of the three values does not get here.
  UiCurrentBackend()->controlChanged(dialog, view, view.text);
}

int32_t Clamp16(int32_t value) { return std::clamp(value, 0, 65535); }

}  // namespace

void UiSetProgressRange(UiWindow dialog, int32_t id, int32_t low, int32_t high) {
  ChangeProgress(dialog, id, [&](Record& bar) {
    bar.progressLow = Clamp16(low);
    bar.progressHigh = Clamp16(high);
  });
}

void UiSetProgressPosition(UiWindow dialog, int32_t id, int32_t position) {
  ChangeProgress(dialog, id, [&](Record& bar) { bar.progressPosition = Clamp16(position); });
}

int32_t UiGetProgressPosition(UiWindow dialog, int32_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  return control ? control->progressPosition : 0;
}

void UiGetProgressRange(UiWindow dialog, int32_t id, int32_t* low, int32_t* high) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* control = FindControl(dialog, id);
  *low = control ? control->progressLow : 0;
  *high = control ? control->progressHigh : 0;
}

double UiProgressFraction(const UiWindowView& bar) {
  // An empty or reversed range gives 0 and avoids a division by zero. Position 35 in a range of 10
  // to 60 gives 25 / 50 = 0.5.
  if (bar.progressHigh <= bar.progressLow) return 0;
  return std::clamp(double(bar.progressPosition - bar.progressLow) / (bar.progressHigh - bar.progressLow), 0.0, 1.0);
}

bool UiSetClipboardText(const char* text) { return UiCurrentBackend()->setClipboard(text ? text : ""); }
bool UiGetClipboardText(std::string* text) { return UiCurrentBackend()->getClipboard(text); }

namespace {
UiWindowIcon defaultSmallIcon = UI_NO_ICON, defaultBigIcon = UI_NO_ICON;
}  // namespace

void UiSetDefaultWindowIcons(UiWindowIcon small, UiWindowIcon big) {
  std::lock_guard<std::mutex> guard(tableLock);
  defaultSmallIcon = small;
  defaultBigIcon = big;
}

UiWindowView ui_model::WindowViewOf(const Record& record) {
  UiWindowView view = ViewOf(record);
  // A window without icons shows its owner's (a dialog, a box, a picker), else the program's.
  const Record* shown = &record;
  // The limit of 16 steps ends the walk even if owners form a ring. An owner in another process is
  // not found, which leads to the default icons. Large and small come from the same window: one
  // that has just one of them is used as it is, with the other left empty.
  for (int32_t depth = 0; shown && !shown->smallIcon && !shown->bigIcon && depth < 16; ++depth)
    shown = shown->owner ? Find(shown->owner) : nullptr;
  view.smallIcon = shown ? shown->smallIcon : defaultSmallIcon;
  view.bigIcon = shown ? shown->bigIcon : defaultBigIcon;
  for (UiWindow child : record.children)
    if (Record* control = Find(child)) view.controls.push_back(ViewOf(*control));
  return view;
}

bool UiModelWindowView(UiWindow window, UiWindowView* view) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  if (!record || record->kind != UI_CONTROL_WINDOW) return false;
  *view = WindowViewOf(*record);
  return true;
}

std::vector<UiWindowView> UiModelVisibleWindows() {
  std::vector<UiWindowView> views;
  std::lock_guard<std::mutex> guard(tableLock);
  for (const auto& [handle, record] : records)
    if (record->kind == UI_CONTROL_WINDOW && record->visible) views.push_back(WindowViewOf(*record));
  // Older windows first, so owned boxes are drawn and raised after their owners.
  std::sort(views.begin(), views.end(), [](const UiWindowView& a, const UiWindowView& b) { return a.handle < b.handle; });
  return views;
}

void UiModelComboOpen(UiWindow combo, bool open) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(combo);
  // A call for the state the list already has is ignored, so opening it twice does not move the
  // highlight back to the selection. A disabled box cannot be opened, but it can still be closed.
  if (!record || record->kind != UI_CONTROL_COMBO || record->listOpen == open || (open && !record->enabled)) return;
  record->listOpen = open;
  record->listHighlight = record->selection;
}

void UiModelComboHighlight(UiWindow combo, int32_t item) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(combo);
  if (record && record->listOpen && item >= 0 && item < static_cast<int32_t>(record->items.size()))
    record->listHighlight = item;
}

void UiModelComboTake(UiWindow combo, int32_t item) {
  UiWindow dialog;
  int32_t id;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(combo);
    if (!record || !record->listOpen) return;
    // Closed before the click is passed on, so a second report for the same list finds it closed
    // and does nothing. Parent and id are copied out because the click is made after the lock is
    // released.
    record->listOpen = false;
    dialog = record->parent;
    id = record->id;
  }
  UiClickControl(dialog, id, item);
}

uint64_t UiModelInputPosted(UiWindow window) {
  std::lock_guard<std::mutex> guard(tableLock);
  Record* record = Find(window);
  // To be held against the view's inputHandled: while this is the larger, the window's thread
  // still has input waiting or in hand.
  return record ? record->inputPosted : 0;
}

int32_t UiModelCloseActiveWindows() {
  std::vector<UiWindow> windows, menus;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    // Handles are only gathered under the lock, as the calls below take it themselves. A disabled
    // window, such as an owner behind its dialog, is not asked to close, but a menu open on it is
    // still dismissed.
    for (const auto& [handle, record] : records) {
      if (record->kind != UI_CONTROL_WINDOW || !record->visible) continue;
      if (!record->popupItems.empty()) menus.push_back(handle);
      if (record->enabled) windows.push_back(handle);
    }
  }
  for (UiWindow window : menus) UiModelPopupDone(window, 0);
  for (UiWindow window : windows) UiPostMessage(window, UI_MSG_CLOSE, 0, 0);
  // The number of windows asked, not closed: each procedure still decides what to do with its
  // UI_MSG_CLOSE.
  return static_cast<int32_t>(windows.size());
}

void UiModelScrollEdit(UiWindow edit, int32_t topLine) {
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(edit);
    if (!record || record->kind != UI_CONTROL_EDIT) return;
    const UiEditState state = EditStateOf(*record);
    const int32_t lines = static_cast<int32_t>(UiEditLineStarts(state.text).size());
    // The last top line leaves the final lines filling the field: 30 lines in 10 rows allow 0 to
    // 20, and a text shorter than the field allows only 0.
    const int32_t top = std::clamp(topLine, 0, std::max(lines - UiEditRows(state.area), 0));
    if (top == record->editScrollY) return;
    // Written straight to the record and not by StoreEditState, which would scroll back to the
    // caret. The caret stays where it is and may go out of view.
    record->editScrollY = top;
    // The variable now holds the parent, because UiInvalidate ignores controls.
    edit = record->parent;
  }
  UiInvalidate(edit);
}

void UiModelUserResize(UiWindow window, int32_t w, int32_t h) { ResizeClient(window, w, h, true); }

void ui_model::ResizeClient(UiWindow window, int32_t w, int32_t h, bool withBar) {
  {
    std::lock_guard<std::mutex> guard(tableLock);
    Record* record = Find(window);
    if (!record) return;
    // With the bar, w is the width of client area and bar together, as the user drags it: 640
    // becomes a client width of 624. The limits below then apply to the client area alone.
    if (withBar && record->kind == UI_CONTROL_WINDOW && (record->flags & UI_WINDOW_VSCROLL)) w -= UiScrollBarWidth();
    w = std::max(w, record->minW);
    h = std::max(h, record->minH);
    // Compared after the limits are applied, so dragging a window below its smallest size posts
    // nothing. It also keeps a procedure that sets the same size in answer to UI_MSG_SIZE from
    // going round for ever.
    if (record->rect.w == w && record->rect.h == h) return;
    record->rect.w = w;
    record->rect.h = h;
  }
  UiPostMessage(window, UI_MSG_SIZE, static_cast<uint32_t>(w), h);
  UiInvalidate(window);
}
