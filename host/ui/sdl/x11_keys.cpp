#include "host/ui/sdl/x11_keys.h"

#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/sync.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A key press as the reading thread took it.
struct Press {
  Window window = None;
  unsigned keycode = 0;
  Time time = 0;
  bool lent = false;   // the layout leaves the key without a symbol
  bool known = false;  // the map in force at the press was read
  std::string text;    // what a lent key typed
};

// The symbols of keys first.. as a request read them; serial is the request's.
struct KeysRead {
  unsigned long serial = 0;
  int first = 0, count = 0, perCode = 0;
  std::vector<uint32_t> symbols;
};

struct KeyReader {
  Display* display = nullptr;  // the thread's own connection
  xcb_connection_t* xcb = nullptr;  // the same, for requests whose answers come later
  int wake = -1;               // tells the thread of a request
  pid_t process = 0;           // the process the thread runs in
  std::thread thread;
  std::mutex lock;
  std::condition_variable answered;
  // Asked of the thread: windows whose keys it is to take, and rounds to the server, after each of
  // which every event the server sent before it has been taken.
  std::vector<Window> windowsAsked;
  uint64_t roundsAsked = 0, roundsDone = 0;
  bool stop = false;
  std::deque<Press> presses;  // taken and not yet asked for, oldest first
  // The thread's alone.
  int xkbEvent = 0;  // the type of the keyboard extension's events
  int minCode = 0, maxCode = 0;
  std::vector<bool> spare;  // by keycode: the layout leaves the key without a symbol
  int lentFirst = INT_MAX, lentLast = -1;  // the spare keys whose symbols changed since the layout came
  bool newlyLent = false;                  // a spare key changed for the first time since the last reading
  std::vector<unsigned long> changedAt;  // by keycode: the serial of the last change of its symbols taken
  int changedFirst = INT_MAX, changedLast = -1;  // changed since the last reading (none: first > last)
  bool layoutCame = false;
  std::deque<KeysRead> reads;  // the latest readings, oldest first
  // Once a key has been lent, the server reads the lent keys at each input on its own: the reading
  // requests wait there for the input, so that a reading falls between a key's mapping and its
  // mapping back however late this thread runs. They wait for the display's idle time to fall (a
  // key or button pressed or released, the pointer moved), or for the release counter to reach
  // their token, which a second connection sets when this one has a request to make at once.
  Display* control = nullptr;
  XSyncCounter idleTime = None, release = None;
  int64_t token = 1;
  bool waiting = false;  // readings wait for input with the token
  std::deque<xcb_get_keyboard_mapping_cookie_t> sampling;  // the readings asked for, not yet taken
  std::deque<int> samplingFirst;  // the first key of each
};

KeyReader* reader = nullptr;
bool readerFailed = false;

// The presses kept for the display thread, which may be that far behind.
constexpr size_t kPressesKept = 1024;
// The readings kept, and those asked of the server ahead (an auto-typed character takes two or
// three inputs).
constexpr size_t kReadsKept = 256;
constexpr size_t kSamplesAhead = 64;

void Keep(KeyReader& r, KeysRead read) {
  r.reads.push_back(std::move(read));
  if (r.reads.size() > kReadsKept) r.reads.pop_front();
}

// Lets the readings that wait for input go at once, so that a request made now is carried out now.
void Unblock(KeyReader& r) {
  if (!r.waiting) return;
  XSyncValue value;
  XSyncIntToValue(&value, static_cast<int>(r.token++));
  XSyncSetCounter(r.control, r.release, value);
  XFlush(r.control);
  r.waiting = false;
}

// Reads the symbols of keys first..last now, with the serial of the reading request.
KeysRead ReadKeys(KeyReader& r, int first, int last) {
  Unblock(r);
  KeysRead read;
  read.serial = NextRequest(r.display);
  read.first = first;
  read.count = last - first + 1;
  KeySym* symbols = XGetKeyboardMapping(r.display, static_cast<KeyCode>(first), read.count, &read.perCode);
  if (symbols) {
    read.symbols.assign(symbols, symbols + read.count * read.perCode);
    XFree(symbols);
  } else {
    read.count = 0;
  }
  return read;
}

// Takes the server's readings that have come, in order; with wait, waits for the next one.
void TakeSamples(KeyReader& r, bool wait) {
  while (!r.sampling.empty()) {
    const xcb_get_keyboard_mapping_cookie_t cookie = r.sampling.front();
    xcb_get_keyboard_mapping_reply_t* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (wait) {
      reply = xcb_get_keyboard_mapping_reply(r.xcb, cookie, &error);
    } else if (!xcb_poll_for_reply(r.xcb, cookie.sequence, reinterpret_cast<void**>(&reply), &error)) {
      return;
    }
    r.sampling.pop_front();
    const int first = r.samplingFirst.front();
    r.samplingFirst.pop_front();
    free(error);
    if (!reply) continue;
    KeysRead read;
    read.serial = cookie.sequence;
    read.first = first;
    read.perCode = reply->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    read.count = read.perCode ? length / read.perCode : 0;
    read.symbols.assign(symbols, symbols + length);
    free(reply);
    Keep(r, std::move(read));
    if (wait) return;
  }
}

// A condition of the synchronisation extension's Await request, as it goes on the wire.
struct WaitCondition {
  uint32_t counter, valueType;
  int32_t valueHigh;
  uint32_t valueLow, testType;
  int32_t thresholdHigh;
  uint32_t thresholdLow;
};
xcb_extension_t syncExtension = {"SYNC", 0};

// Keeps the server reading the lent keys ahead at each input. The requests go in one write: the
// server reads no more of a connection that waits.
void KeepSampling(KeyReader& r) {
  if (!r.release || r.lentFirst > r.lentLast || r.sampling.size() >= kSamplesAhead) return;
  // The idle time falling to 1 ms, or to 3 ms, from above it (an input after a few milliseconds
  // without one), or the release counter reaching the token. The server moves the idle time it
  // compares at its own wake-ups, which may leave it standing on one of the two values; never on both.
  WaitCondition conditions[3] = {
      {static_cast<uint32_t>(r.idleTime), XSyncAbsolute, 0, 1, XSyncNegativeTransition, 0, 0},
      {static_cast<uint32_t>(r.idleTime), XSyncAbsolute, 0, 3, XSyncNegativeTransition, 0, 0},
      {static_cast<uint32_t>(r.release), XSyncAbsolute, 0, static_cast<uint32_t>(r.token), XSyncPositiveComparison, 0, 0}};
  static const xcb_protocol_request_t await = {2, &syncExtension, 7 /* Await */, 1};
  uint32_t header = 0;
  while (r.sampling.size() < kSamplesAhead) {
    iovec parts[4] = {{}, {}, {&header, sizeof header}, {conditions, sizeof conditions}};
    xcb_send_request(r.xcb, 0, parts + 2, &await);
    r.sampling.push_back(xcb_get_keyboard_mapping(r.xcb, static_cast<xcb_keycode_t>(r.lentFirst),
                                                  static_cast<uint8_t>(r.lentLast - r.lentFirst + 1)));
    r.samplingFirst.push_back(r.lentFirst);
  }
  r.waiting = true;
  xcb_flush(r.xcb);
}

// Whether the layout leaves the key without a symbol, in a reading.
bool Spare(const KeysRead& read, int code) {
  for (int j = 0; j < read.perCode; ++j)
    if (read.symbols[(code - read.first) * read.perCode + j] != NoSymbol) return false;
  return true;
}

// Notes the layout's spare keys anew, a layout having come.
void NoteLayout(KeyReader& r) {
  const KeysRead read = ReadKeys(r, r.minCode, r.maxCode);
  r.spare.assign(r.maxCode + 1, false);
  r.changedAt.assign(r.maxCode + 1, 0);
  for (int code = read.first; code < read.first + read.count; ++code) r.spare[code] = Spare(read, code);
  r.reads.clear();
  r.lentFirst = INT_MAX;
  r.lentLast = -1;
  Keep(r, read);
}

// Reads the keys that changed, where the server is not reading them on its own (yet).
void ReadChangedKeys(KeyReader& r) {
  if (r.layoutCame) NoteLayout(r);
  r.layoutCame = false;
  if (r.changedFirst <= r.changedLast && (r.sampling.empty() || r.newlyLent))
    Keep(r, ReadKeys(r, std::max(r.changedFirst, r.minCode), std::min(r.changedLast, r.maxCode)));
  r.changedFirst = INT_MAX;
  r.changedLast = -1;
  r.newlyLent = false;
}

// The keys first..last whose symbols an event of the keyboard extension tells changed; false for
// other events.
bool ChangedKeys(const KeyReader& r, const XEvent& event, int* first, int* last) {
  if (event.type != r.xkbEvent) return false;
  const XkbEvent& change = reinterpret_cast<const XkbEvent&>(event);
  if (change.any.xkb_type == XkbNewKeyboardNotify) {
    *first = 0;
    *last = INT_MAX;
    return true;
  }
  if (change.any.xkb_type != XkbMapNotify || !(change.map.changed & XkbKeySymsMask)) return false;
  *first = change.map.first_key_sym;
  *last = change.map.first_key_sym + change.map.num_key_syms - 1;
  return true;
}

// Whether a change of the key's symbols that is queued behind its press came before a reading: the
// reading is then not the press's.
struct LaterChange {
  const KeyReader* reader;
  int code;
  unsigned long readAt;
  bool found = false;
};
Bool NoteLaterChange(Display*, XEvent* event, XPointer argument) {
  LaterChange& change = *reinterpret_cast<LaterChange*>(argument);
  int first, last;
  if (ChangedKeys(*change.reader, *event, &first, &last) && change.code >= first && change.code <= last &&
      event->xany.serial < change.readAt)
    change.found = true;
  return False;
}

// The symbol of a lent key for the modifiers held, by the core protocol's rules: the first pair of
// its symbols, the second for Shift, Caps Lock giving a letter's capital.
KeySym LentSymbol(const uint32_t* symbols, int perCode, unsigned state) {
  KeySym lower = perCode > 0 ? symbols[0] : NoSymbol, upper = perCode > 1 ? symbols[1] : NoSymbol;
  if (upper == NoSymbol) XConvertCase(lower, &lower, &upper);
  const bool capital = (state & ShiftMask) ? !(state & LockMask) || lower == upper : (state & LockMask) != 0;
  return capital && upper != NoSymbol ? upper : lower;
}

// The text of a press of a spare key, and whether the map of the press was read. The server sends
// each event with the serial of the last request of this connection it had carried out: a change
// whose event has a serial below that of a reading is in what was read, a later one not. The
// press's map is in a reading after the last change of the key before the press, unless a change
// after the press came before that reading too.
bool LentText(KeyReader& r, const XKeyEvent& press, std::string* text) {
  const int code = static_cast<int>(press.keycode);
  const unsigned long changed = r.changedAt[code];
  const KeysRead* read = nullptr;
  for (;;) {
    XEventsQueued(r.display, QueuedAfterReading);
    TakeSamples(r, false);
    for (const KeysRead& candidate : r.reads)
      if (candidate.serial > changed && code >= candidate.first && code < candidate.first + candidate.count) {
        read = &candidate;
        break;
      }
    if (read) break;
    // None came after the key's change: the readings that wait go now, or the key is read now.
    if (r.sampling.empty()) {
      Keep(r, ReadKeys(r, code, code));
    } else {
      Unblock(r);
      TakeSamples(r, true);
    }
  }
  const KeySym symbol =
      LentSymbol(&read->symbols[(code - read->first) * read->perCode], read->perCode, press.state);
  char utf8[8];
  if (symbol != NoSymbol && xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(symbol), utf8, sizeof utf8) > 1 &&
      static_cast<unsigned char>(utf8[0]) >= 0x20 && utf8[0] != 0x7F)
    *text = utf8;
  XEventsQueued(r.display, QueuedAfterReading);
  LaterChange change = {&r, code, read->serial};
  XEvent unused;
  XCheckIfEvent(r.display, &unused, NoteLaterChange, reinterpret_cast<XPointer>(&change));
  return !change.found;
}

void Take(KeyReader& r, XEvent& event) {
  int first, last;
  if (ChangedKeys(r, event, &first, &last)) {
    if (first <= r.minCode && last >= r.maxCode) {
      r.layoutCame = true;
      return;
    }
    for (int code = std::max(first, r.minCode); code <= std::min(last, r.maxCode); ++code) {
      r.changedAt[code] = event.xany.serial;
      if (!r.spare[code] || (code >= r.lentFirst && code <= r.lentLast)) continue;
      r.newlyLent = true;
      r.lentFirst = std::min(r.lentFirst, code);
      r.lentLast = std::max(r.lentLast, code);
    }
    // Read once the changes that came together are all in.
    r.changedFirst = std::min(r.changedFirst, first);
    r.changedLast = std::max(r.changedLast, last);
    return;
  }
  if (event.type != KeyPress) return;
  ReadChangedKeys(r);
  Press press;
  press.window = event.xkey.window;
  press.keycode = event.xkey.keycode;
  press.time = event.xkey.time;
  press.lent = press.keycode < r.spare.size() && r.spare[press.keycode];
  if (press.lent) press.known = LentText(r, event.xkey, &press.text);
  std::lock_guard<std::mutex> guard(r.lock);
  r.presses.push_back(std::move(press));
  if (r.presses.size() > kPressesKept) r.presses.pop_front();
}

void Run(KeyReader* r) {
  for (;;) {
    while (XPending(r->display)) {
      XEvent event;
      XNextEvent(r->display, &event);
      Take(*r, event);
    }
    ReadChangedKeys(*r);
    KeepSampling(*r);
    TakeSamples(*r, false);
    if (XPending(r->display)) continue;  // events that came while the keys were read
    pollfd waits[2] = {{ConnectionNumber(r->display), POLLIN, 0}, {r->wake, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno != EINTR) return;
    if (!(waits[1].revents & POLLIN)) continue;
    uint64_t count;
    if (read(r->wake, &count, sizeof count) < 0) continue;
    std::vector<Window> windows;
    uint64_t rounds;
    {
      std::lock_guard<std::mutex> guard(r->lock);
      if (r->stop) return;
      windows.swap(r->windowsAsked);
      rounds = r->roundsAsked;
    }
    Unblock(*r);
    for (const Window window : windows) XSelectInput(r->display, window, KeyPressMask);
    XSync(r->display, False);
    while (XPending(r->display)) {
      XEvent event;
      XNextEvent(r->display, &event);
      Take(*r, event);
    }
    ReadChangedKeys(*r);
    {
      std::lock_guard<std::mutex> guard(r->lock);
      r->roundsDone = rounds;
    }
    r->answered.notify_all();
  }
}

// Asks the thread for a round to the server and waits for it (the lock held), a few seconds at most.
void AwaitRound(KeyReader& r, std::unique_lock<std::mutex>& held) {
  const uint64_t round = ++r.roundsAsked;
  const uint64_t one = 1;
  if (write(r.wake, &one, sizeof one) < 0) return;
  r.answered.wait_for(held, std::chrono::seconds(5), [&] { return r.roundsDone >= round; });
}

KeyReader* StartReader(Display* display) {
  if (reader || readerFailed) return reader;
  Display* own = XOpenDisplay(DisplayString(display));
  const int wake = own ? eventfd(0, EFD_CLOEXEC) : -1;
  if (wake < 0) {
    if (own) XCloseDisplay(own);
    readerFailed = true;
    return nullptr;
  }
  KeyReader* r = new KeyReader;
  r->display = own;
  r->wake = wake;
  r->process = getpid();
  r->xcb = XGetXCBConnection(own);
  XDisplayKeycodes(own, &r->minCode, &r->maxCode);
  int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
  const unsigned events = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
  // The changes are watched before the map is first read, so that none falls between.
  if (!XkbQueryExtension(own, &opcode, &r->xkbEvent, &error, &major, &minor) ||
      !XkbSelectEvents(own, XkbUseCoreKbd, events, events)) {
    XCloseDisplay(own);
    close(wake);
    delete r;
    readerFailed = true;
    return nullptr;
  }
  NoteLayout(*r);
  int syncEvent, syncError, counters = 0;
  if (XSyncQueryExtension(own, &syncEvent, &syncError) && XSyncInitialize(own, &major, &minor))
    if (XSyncSystemCounter* list = XSyncListSystemCounters(own, &counters)) {
      for (int i = 0; i < counters; ++i)
        if (std::strcmp(list[i].name, "IDLETIME") == 0) r->idleTime = list[i].counter;
      XSyncFreeSystemCounterList(list);
    }
  // Without the server's idle time, or a second connection, the keys are read by this thread alone.
  if (r->idleTime && (r->control = XOpenDisplay(DisplayString(display))) &&
      XSyncQueryExtension(r->control, &syncEvent, &syncError) && XSyncInitialize(r->control, &major, &minor)) {
    XSyncValue zero;
    XSyncIntToValue(&zero, 0);
    r->release = XSyncCreateCounter(own, zero);
    XSync(own, False);
  }
  r->thread = std::thread(Run, r);
  return reader = r;
}

}  // namespace

void SdlX11WatchKeys(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  KeyReader* r = StartReader(info.info.x11.display);
  if (!r) return;
  std::unique_lock<std::mutex> held(r->lock);
  r->windowsAsked.push_back(info.info.x11.window);
  AwaitRound(*r, held);
}

bool SdlX11LentKeyText(const SDL_Event& event, std::string* text) {
  if (!reader || event.type != SDL_SYSWMEVENT || event.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  // A key press of keycode 0 carries the text an input method made.
  if (x.type != KeyPress || x.xkey.keycode == 0) return false;
  KeyReader& r = *reader;
  std::unique_lock<std::mutex> held(r.lock);
  // The thread took the same events in the same order; a press it took and SDL did not pass on went
  // to an input method.
  auto find = [&] {
    auto it = r.presses.begin();
    while (it != r.presses.end() && (it->window != x.xkey.window || it->keycode != x.xkey.keycode || it->time != x.xkey.time))
      ++it;
    return it;
  };
  auto found = find();
  if (found == r.presses.end()) {
    AwaitRound(r, held);
    found = find();
  }
  if (found == r.presses.end()) return false;  // sent to this program alone, or while the keyboard was grabbed
  const Press press = std::move(*found);
  r.presses.erase(r.presses.begin(), found + 1);
  if (!press.lent) return false;
  // Where the map of the press was not read in time, SDL, which reads it later still, would take
  // the key as it was mapped for a later character, or for none: the press types nothing.
  *text = press.known ? press.text : std::string();
  return true;
}

void SdlX11StopWatchingKeys() {
  KeyReader* r = reader;
  if (!r || r->process != getpid()) return;  // a forked copy of the process has no such thread
  {
    std::lock_guard<std::mutex> guard(r->lock);
    r->stop = true;
  }
  const uint64_t one = 1;
  while (write(r->wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
  r->thread.join();
  Unblock(*r);  // the connection ends with a round to the server
  XCloseDisplay(r->display);
  if (r->control) XCloseDisplay(r->control);
  close(r->wake);
  reader = nullptr;
  delete r;
}
