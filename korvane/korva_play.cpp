/*
 * Plays a list of videos from a command line in one window. KorvaPlayCommand joins the switch
 * texts, has them read into settings, and takes file names from what is left; each name then goes
 * through OpenVideo, PlayVideo and CloseVideo. The state is a Player on its stack, reached through
 * the global pointer, which must be set before the window, buffer and playback helpers run.
 * PlayVideo has frames decoded into 8-bit pixels, Blit expands them for the window, and Pump turns
 * window messages into queued key codes that PlayVideo takes out while it waits for the next
 * frame.
 */
#include "korvane/korva_play.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/ui/ui.h"
#include "korvane/korva_expand.h"
#include "korvane/korva_library.h"
#include "platform/file_paths.h"
#include "platform/threads.h"
#include "platform/timer.h"
#include "shell/number_text.h"
#include "shell/settings.h"
#include "shell/switches.h"
#include "shell/text_box.h"
#include "shell/window_cascade.h"

// When set, this text goes in front of the command line, so its switches and names are read as if
// typed first.
const char* korvaPlaySelfPlayText = nullptr;
// Added after the self-play text, up to the first '~' or 511 characters.
const char* korvaPlayDefaultBlock = nullptr;

namespace {

constexpr const char* kTitle = "KorvaPlay";
constexpr uint32_t kKeyQueueSize = 64;
constexpr uint32_t kSoundOnlyWidth = 160;
// The widest and highest picture the player shows: the windowed back end's textures take no more.
constexpr int32_t kLargestSide = 16384;

// One string is one group of names parted by semicolons, in the same spelling the switch readers
// take; nullptr ends the list.
const char* const kQuickPlayGroups[] = {
    "Window;NoCaption;NoBorder", "OnTop",     "NoCursor",    "NoClear",  "SoundOnly", "Sound;WinAudio;DirectSound",
    "Device",                    "Simulate",  "ExtraMem",    "PreFill",  "Disable",   "Summary;S",
    "RTStats;R",                 "FocusPause", "NoSkip",     "Loop;L",   "FrameRate;F", "Preload;P",
    "Tracks;T",                  "PosX;X",    "PosY;Y",      "Width;W",  "Height;H",  nullptr};

// Everything the player keeps while it runs; one run at a time.
struct Player {
  KorvaPlaySettings settings;
  UiWindow window = UI_NO_WINDOW;
  SysCascadeSlot place;  // the window's cascade place, held while it is open
  // The picture: 8-bit pixels (pitch x height) with their colour table of blue, green, red, 0, and
  // the same pixels expanded for the window (none headless, where nothing is drawn).
  std::vector<uint8_t> pixels, bgra;
  uint32_t colours[256] = {};
  // width and height are the buffer's size, which can be larger than the current video; pitch is
  // width rounded up to 4. The display size is what the window shows the buffer at.
  int32_t width = 0, height = 0, pitch = 0, displayWidth = 0, displayHeight = 0;
  uint8_t keys[kKeyQueueSize] = {};
  uint32_t keyCount = 0;
  // Set by the window procedure; PlayVideo acts on it only with focusPause.
  bool focusLost = false;
  KorvaHandle* video = nullptr;
  // Open only for a video read at an offset, else -1.
  int descriptor = -1;
  // What the summary shows: the last video's figures.
  KorvaSummary summary{};
  // Copied out of the video handle, because the summary is shown after it has been closed.
  uint32_t peakBytes = 0;
  int32_t peakStart = 0;
  bool summaryFilled = false;
};
Player* player = nullptr;

// One byte holds every kind of key: characters by their code, navigation keys as virtual key +
// 128, and 241 for a close request. With 64 waiting, further keys are dropped.
void QueueKey(uint32_t code) {
  if (player->keyCount < kKeyQueueSize) player->keys[player->keyCount++] = uint8_t(code);
}

// Gives the oldest key. The queue must not be empty: keyCount is lowered before memmove uses it as
// the length, and 0 would wrap round.
uint32_t TakeKey() {
  const uint32_t code = player->keys[0];
  std::memmove(player->keys, player->keys + 1, --player->keyCount);
  return code;
}

// Page Up to Insert as the virtual key codes they stand for.
int32_t VirtualKey(int32_t key) {
  switch (key) {
    case UI_KEY_PAGE_UP: return 0x21;
    case UI_KEY_PAGE_DOWN: return 0x22;
    case UI_KEY_END: return 0x23;
    case UI_KEY_HOME: return 0x24;
    case UI_KEY_LEFT: return 0x25;
    case UI_KEY_UP: return 0x26;
    case UI_KEY_RIGHT: return 0x27;
    case UI_KEY_DOWN: return 0x28;
    case UI_KEY_INSERT: return 0x2D;
    default: return 0;
  }
}

intptr_t WindowProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  switch (message) {
    // The quit message posted here makes Pump forget the window, which PlayVideo then takes as the
    // end of playback.
    case UI_MSG_DESTROY: UiPostQuitMessage(0); return 0;
    // The window is not destroyed here. The request waits as a key, so that KORVA_DISABLE_QUIT can
    // refuse it and PlayVideo can leave in order.
    case UI_MSG_CLOSE: QueueKey(241); return 0;
    case UI_MSG_QUERY_END_SESSION: return 1;
    case UI_MSG_CHAR: QueueKey(uint32_t(first)); return 0;
    case UI_MSG_KEY_DOWN:
      // Left is 0x25 and is queued as 165, which keeps it apart from the character '%', also 0x25.
      // Keys that VirtualKey does not list give 0 and are not queued.
      if (const int32_t vk = VirtualKey(int32_t(first))) QueueKey(uint32_t(vk + 128));
      return 0;
    case UI_MSG_SET_FOCUS: player->focusLost = false; return 0;
    case UI_MSG_KILL_FOCUS: player->focusLost = true; return 0;
    default: return UiDefWindowProc(window, message, first, second);
  }
}

// Dispatches every pending message; the quit message forgets the window.
void Pump() {
  UiMessage m;
  while (UiPeekMessage(&m)) {
    if (m.message == UI_MSG_QUIT) {
      // From here Blit does nothing and message boxes fall back to the owner from the settings.
      player->window = UI_NO_WINDOW;
      return;
    }
    UiDispatchMessage(&m);
  }
}

UiWindow Owner() { return player->window ? player->window : UiWindow(player->settings.owner); }

void ShowError(const char* text) { UiMessageBox(Owner(), kTitle, text, UI_ICON_ERROR, UI_BUTTONS_OK, 0); }

// The pixels through the colour table into the window, scaled to the display size.
void Blit() {
  Player& p = *player;
  // bgra is empty when headless and after MakeBuffer has failed.
  if (!p.window || p.bgra.empty()) return;
  // The whole buffer is expanded each time, so a palette change also recolours pixels that the new
  // frame left alone.
  KorvaExpand(p.pixels.data(), p.pitch, p.bgra.data(), p.width * 4, p.width, p.height, p.colours);
  UiSetSurface(p.window, p.bgra.data(), p.width * 4, p.width, p.height, {0, 0, p.displayWidth, p.displayHeight});
}

void ClearBuffer() {
  // Index 0 takes whatever colour entry 0 of the table has, which need not be black.
  std::fill(player->pixels.begin(), player->pixels.end(), 0);
}

// Centres where asked, and puts the client area at a screen x that is a multiple of 8.
void Place(int32_t x, int32_t y, int32_t w, int32_t h) {
  const UiRect screen = UiScreenRect();
  if (x == -1) x = int32_t((int64_t(screen.w) - w) / 2);
  if (y == -1) y = int32_t((int64_t(screen.h) - h) / 2);
  // Rounds to the nearest multiple, halves down: 100 becomes 96 and 101 becomes 104. It comes
  // after the centring, so a centred window is aligned too.
  x = int32_t((int64_t(x) + 3) & ~int64_t{7});
  UiMoveWindow(player->window, x, y);
  UiResizeWindow(player->window, w, h);
}

// A display size setting for content of `content` pixels: -1 the screen's, -k k times the content's
// (stored back for the videos that follow).
int32_t DisplaySize(int32_t* setting, int32_t content, int32_t screen) {
  // A setting of -2 with content 320 becomes 640 and stays 640 for later videos, whatever their
  // size. 0 is not stored back, so each video then gets its own size.
  if (*setting == -1) {
    *setting = screen;
  } else if (*setting < 0) {
    *setting = int32_t(std::clamp<int64_t>(-int64_t(*setting) * content, 1, 1 << 15));
  }
  return *setting ? *setting : content;
}

// The picture's buffers, made once for the videos they are large enough for; false when the size is
// past what the player shows or memory runs out.
bool MakeBuffer(int32_t w, int32_t h) {
  Player& p = *player;
  // The old buffers go before the new ones are made, so that both need not fit in memory at once.
  // Swapping with an empty vector gives the storage back, which clear() need not do.
  std::vector<uint8_t>().swap(p.pixels);
  std::vector<uint8_t>().swap(p.bgra);
  // A failure below leaves the size at 0, so the buffer counts as too small for the next video.
  p.width = p.height = 0;
  if (w > kLargestSide || h > kLargestSide) return false;
  try {
    // Rows are padded to 4 bytes: a width of 321 gives 324. At the largest size the pixels take
    // 256 MiB and the expanded copy 1 GiB, so running out of memory is a case to expect.
    p.pixels.assign(size_t((w + 3) & ~3) * h, 0);
    if (!UiIsHeadless()) p.bgra.assign(size_t(w) * h * 4, 0);
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(p.pixels);
    std::vector<uint8_t>().swap(p.bgra);
    return false;
  }
  p.width = w;
  p.height = h;
  p.pitch = (w + 3) & ~3;
  return true;
}

// The window and a buffer of at least a x b pixels; false when they cannot be made.
bool OpenWindow(int32_t a, int32_t b) {
  Player& p = *player;
  KorvaPlaySettings& s = p.settings;
  const UiRect screen = UiScreenRect();
  const int32_t w = DisplaySize(&s.displayWidth, a, screen.w), h = DisplaySize(&s.displayHeight, b, screen.h);
  if (p.window) {
    // A smaller video reuses the larger buffer, and PlayVideo centres it there. A new buffer comes
    // zeroed, so only a reused one needs clearing; with NoClear the last picture stays around the
    // new one.
    if (p.width < a || p.height < b) {
      if (!MakeBuffer(a, b)) return false;
    } else if (!(s.windowBits & KORVA_WINDOW_NO_CLEAR)) {
      ClearBuffer();
    }
    if (w != p.displayWidth || h != p.displayHeight) {
      p.displayWidth = w;
      p.displayHeight = h;
      Place(s.posX, s.posY, w, h);
    }
    Blit();
    return true;
  }
  uint32_t flags = 0;
  if (s.windowBits & KORVA_WINDOW_NO_CAPTION) flags |= UI_WINDOW_NO_CAPTION;
  if (s.windowBits & KORVA_WINDOW_ON_TOP) flags |= UI_WINDOW_ON_TOP;
  if (s.hideCursor) flags |= UI_WINDOW_HIDE_CURSOR;
  const UiWindowDesc desc = {kTitle, WindowProc, UiWindow(s.owner), {0, 0, 320, 240}, flags, nullptr};
  p.window = UiCreateWindow(&desc);
  if (!p.window) return false;
  UiSetWindowIcons(p.window, UiLoadWindowIcon("KRVVID", UiWindowIconSize(false)),
                   UiLoadWindowIcon("KRVVID", UiWindowIconSize(true)));
  if (!MakeBuffer(a, b)) {
    UiDestroyWindow(p.window);
    // Takes the quit message that destroying the window posts, so that it does not wait in the
    // queue for a later Pump.
    Pump();
    p.window = UI_NO_WINDOW;
    return false;
  }
  p.displayWidth = w;
  p.displayHeight = h;
  Place(s.posX, s.posY, w, h);
  UiRect alone;
  // Only a window centred both ways joins the cascade; a position given on either axis is kept.
  if (s.posX == -1 && s.posY == -1 && UiGetWindowRect(p.window, &alone)) {
    // Players started at once (of the same clip, say) stand apart, as tool windows do, instead of
    // one hiding the other.
    const UiRect placed = WindowCascadeTake("korvaplay", alone, UiWorkArea(p.window), &p.place);
    UiMoveWindow(p.window, placed.x, placed.y);
  }
  // Shown only now that it is sized and placed, so it is not seen to jump from 0, 0.
  UiShowWindow(p.window, true);
  UiSetFocus(p.window);
  // The window's first showing (mapping it, making its renderer) takes a while, most of all on a busy
  // machine: it happens here, on the cleared picture, so that the first frame and its sound, and the
  // clock that times the video, start when the frame can be seen.
  Blit();
  Pump();
  return true;
}

// "Window" w: 1000 and more hides the cursor; the last two digits choose the frame, a hundreds digit
// keeps the window on top.
void ApplyWindowValue(int32_t w, KorvaPlaySettings* s) {
  // 1103 hides the cursor and leaves 103: style 3, kept on top.
  if (w >= 1000) {
    s->hideCursor = true;
    w %= 1000;
  }
  // The value replaces an earlier style instead of adding to it. Last digits above 04 pick no
  // style, so the frame bits stay clear.
  s->windowBits &= ~(KORVA_WINDOW_NO_CAPTION | KORVA_WINDOW_THIN | KORVA_WINDOW_BORDER | KORVA_WINDOW_ON_TOP);
  static const uint32_t kStyles[5] = {0, 0xC000, 0xC200, 0x200, 0x4200};
  if (w >= 0 && w % 100 <= 4) s->windowBits |= kStyles[w % 100];
  if (w >= 100) s->windowBits |= KORVA_WINDOW_ON_TOP;
}

// Opens a name of the list: ":offset" this program's own file, "file|offset" a file at an offset,
// else the name (".Krv", then ".krv", added without an extension).
KorvaHandle* OpenVideo(const char* name, std::string* shownName) {
  Player& p = *player;
  const KorvaPlaySettings& s = p.settings;
  *shownName = name;
  std::string path = name;
  const char* offsetText = nullptr;
  if (name[0] == ':') {
    path = "/proc/self/exe";
    offsetText = name + 1;
  } else if (const char* bar = std::strrchr(name, '|')) {
    // The last bar counts, so a file name may contain others: "a|b|16" is file "a|b" at offset 16.
    path.assign(name, size_t(bar - name));
    offsetText = bar + 1;
  }
  KorvaSource source;
  uint32_t flags = s.openFlags;
  if (offsetText) {
    char* end = nullptr;
    const unsigned long long offset = std::strtoull(offsetText, &end, 10);
    // Refuses an offset without digits, with something after the digits, or of 2 GiB and more.
    if (end == offsetText || *end || offset >= 0x80000000ull) return nullptr;
    // Kept in the Player, not in a local, so that CloseVideo can close it even when the seek or
    // KorvaOpen fails.
    p.descriptor = PathOpenForReading(path.c_str());
    if (p.descriptor < 0 || lseek(p.descriptor, off_t(offset), SEEK_SET) != off_t(offset)) return nullptr;
    source.descriptor = p.descriptor;
    flags |= KORVA_OPEN_FILE_HANDLE;
    return KorvaOpen(source, flags, s.extraMemory);
  }
  const char* base = std::strrchr(name, '/');
  // Looks only behind the last slash, so "my.dir/clip" still gets an extension.
  if (!std::strchr(base ? base : name, '.')) {
    *shownName = path + ".Krv";
    // ".krv" is taken only when it exists and ".Krv" does not; with neither, the error message
    // names ".Krv".
    if (access(shownName->c_str(), F_OK) != 0 && access((path + ".krv").c_str(), F_OK) == 0) *shownName = path + ".krv";
  }
  // Points into the caller's string, which lives until after CloseVideo.
  source.name = shownName->c_str();
  return KorvaOpen(source, flags, s.extraMemory);
}

void CloseVideo() {
  Player& p = *player;
  if (p.video) {
    // The figures have to be taken before KorvaClose. Each video replaces those of the one before.
    KorvaGetSummary(p.video, &p.summary);
    p.peakBytes = p.video->peakOneSecondBytes;
    p.peakStart = p.video->peakOneSecondStart;
    p.summaryFilled = true;
    KorvaClose(p.video);
    p.video = nullptr;
  }
  // Runs without a video too: a failed open can leave a descriptor behind.
  if (p.descriptor >= 0) close(p.descriptor);
  p.descriptor = -1;
}

enum class VideoEnd { Next, Quit, Error };

// Plays the open video to its end; `single` with one file in the list (then the loop count counts
// its passes). `name` is the file's name as the messages show it.
VideoEnd PlayVideo(bool single, int32_t* loops, bool endless, const std::string& name) {
  Player& p = *player;
  KorvaPlaySettings& s = p.settings;
  KorvaHandle* h = p.video;
  const KorvaFileHeader& header = h->header;
  const bool interlaced = header.flags & KORVA_FLAG_INTERLACED;
  // An interlaced picture needs two buffer rows for each line of the header's height.
  int32_t a = int32_t(header.width), b = int32_t(header.height) * (interlaced ? 2 : 1);
  bool doubledSize = false;
  if (s.soundOnly) {
    a = kSoundOnlyWidth;
    b = 1;
  } else if ((header.flags & KORVA_FLAG_DOUBLED) && !interlaced && s.displayWidth == 0 && s.displayHeight == 0) {
    // Lends the display settings to OpenWindow: a 320 x 100 video is shown at 320 x 200. They go
    // back to 0 right after the call, even when it fails, or the next video would take them for
    // sizes the user chose.
    s.displayWidth = a;
    s.displayHeight = 2 * b;
    doubledSize = true;
  }
  const bool made = OpenWindow(a, b);
  if (doubledSize) s.displayWidth = s.displayHeight = 0;
  if (!made) {
    ShowError(" Error opening graphics buffer.");
    return VideoEnd::Error;
  }
  if (s.soundOnly) {
    // Palette changes are skipped for sound only, so this table lasts for the whole video.
    std::memset(p.colours, 0, sizeof p.colours);
    p.colours[9] = 0x808080;  // the bar in grey on black
  } else {
    // Centres the picture in a larger buffer: 320 pixels in a width of 640 start at 160.
    const int32_t x0 = (p.width - a) / 2, y0 = (p.height - b) / 2;
    // With the doubled pitch the lines land on every second row. Clearing keeps an earlier picture
    // from showing between them, even with NoClear.
    if (interlaced) ClearBuffer();
    KorvaToBuffer(h, p.pixels.data() + size_t(y0) * p.pitch + x0, p.pitch * (interlaced ? 2 : 1));
  }
  // A negative rate counts hundredths of a millisecond, so -4000 gives 40; a positive one is whole
  // milliseconds. The 64-bit negation also holds for the lowest int32_t.
  const uint32_t frameMs = header.frameRate < 0 ? uint32_t(-int64_t(header.frameRate) / 100) : uint32_t(header.frameRate);
  // A pass that the player follows with another: its sound goes on into the next without a gap.
  KorvaSetLooping(h, single && (endless || *loops > 1));
  bool paused = false, focusHeld = false, step = false;
  // Milliseconds of sleep still owed; below 0 when earlier sleeps ran over.
  int32_t debt = 0;
  for (;;) {
    if (h->readError) {
      // A frame that could not be read (the file is cut short or damaged): the library reads nothing
      // more of this file, so playing on would only repeat the last good picture.
      ShowError((" Error reading frame " + std::to_string(h->currentFrame + 1) + " of file: " + name + ".").c_str());
      return VideoEnd::Error;
    }
    if (h->paletteChanged && !s.soundOnly) KorvaPaletteToBgra(h, reinterpret_cast<uint8_t*>(p.colours));
    KorvaDoFrame(h);
    if (s.soundOnly) {
      // Frame 50 of 100 lights 50 * 160 / 100 + 1 = 81 pixels. The product is 64 bits wide so that
      // a high frame number cannot overflow it.
      const uint64_t lit = std::min<uint64_t>(uint64_t(h->currentFrame) * kSoundOnlyWidth / header.frameCount + 1, kSoundOnlyWidth);
      std::fill(p.pixels.begin(), p.pixels.begin() + int64_t(lit), 9);
      std::fill(p.pixels.begin() + int64_t(lit), p.pixels.begin() + kSoundOnlyWidth, 0);
    }
    Blit();
    if (s.frameInCaption && p.window) {
      char caption[48];
      std::snprintf(caption, sizeof caption, "KorvaPlay - Frame: %u", h->currentFrame + 1);
      UiSetWindowText(p.window, caption);
    }
    bool ending = false;
    // With one file the passes are counted here: a loop count of 3 drops to 2, then 1, and ends
    // the third pass at 0. With several files the whole list is what repeats, and KorvaPlayCommand
    // counts it.
    if (h->currentFrame + 1 == header.frameCount) {
      if (!single) {
        ending = true;
      } else if (!endless && --*loops <= 0) {
        ending = true;
      } else {
        KorvaNextFrame(h);
        // With a count of 1 left, the pass now starting is the last, so looping is switched off
        // for it.
        KorvaSetLooping(h, endless || *loops > 1);
      }
    } else {
      KorvaNextFrame(h);
    }
    step = false;
    // What is left of the frame's duration, lowered by 1 each time KorvaWait says the frame is not
    // due.
    int32_t budget = int32_t(frameMs);
    for (;;) {
      Pump();
      while (p.keyCount) {
        Pump();
        // 27 is Escape, 46 the full stop, 32 space, 13 Enter, and 241 a close request. A disabled
        // key is still taken out, so it does not take effect later.
        const uint32_t key = TakeKey();
        if ((key == 27 || key == 241) && !(s.disabled & KORVA_DISABLE_QUIT)) return VideoEnd::Quit;
        if (key == 46 && !(s.disabled & KORVA_DISABLE_SKIP)) return VideoEnd::Next;
        if (key == 32 && !(s.disabled & KORVA_DISABLE_PAUSE)) {
          paused = !paused;
          KorvaPauseSound(h, paused ? 0 : 1);
        }
        // Shows one more frame: step leaves the wait loop while paused stays set, and is cleared
        // again for the next frame.
        if (key == 13 && paused) step = true;
      }
      // A destroyed window ends playback even where the quit keys are disabled.
      if (!p.window) return VideoEnd::Quit;
      // focusHeld is dropped only once KorvaPauseSound reports success; until then the frame stays
      // held and the next turn tries again.
      if (s.focusPause && p.focusLost != focusHeld) {
        if (p.focusLost) {
          KorvaPauseSound(h, 0);
          focusHeld = true;
        } else if (KorvaPauseSound(h, 1)) {
          focusHeld = false;
        }
      }
      const int32_t w = KorvaWait(h);
      if (w && budget) {
        --budget;
        ++debt;
      }
      // Nothing is due while held, so each turn sleeps longer instead of polling every
      // millisecond.
      if (paused || focusHeld) {
        debt += 5;
        budget = std::max(budget - 5, 0);
      }
      if (debt > 0) {
        // The clock corrects the sleep: 3 ms planned that took 5 leave a debt of -2, and the next
        // two are made up by not sleeping. One sleep is at most 10 ms, so keys and messages are
        // not kept waiting, and an overrun past 100 ms is forgotten.
        const uint32_t before = TimerReadMs(), planned = uint32_t(std::min(debt, 10));
        qxThreadSleep(planned);
        debt = std::max(int32_t(before + planned - TimerReadMs()), -100);
      } else if (w && !budget) {
        // The frame has waited its whole duration and is still not due (the sound output stalls):
        // look again every millisecond rather than spin.
        qxThreadSleep(1);
      }
      if ((!w && !focusHeld && !paused) || step) break;
    }
    // Returning only after the wait gives the last frame its time on screen.
    if (ending) return VideoEnd::Next;
  }
}

void ShowSummary() {
  const Player& p = *player;
  const KorvaSummary& s = p.summary;
  if (!p.summaryFilled || s.framesDone == 0) return;
  std::string text;
  char number[NUM_TEXT_SIZE];
  // One decimal place in whole numbers, cut and not rounded: 100000 / 3336 gives 29, and 1000000 /
  // 3336 = 299 gives the digit 9, so "29.9". A divisor of 0 counts as 1.
  auto decimal = [&](uint64_t a, uint64_t b) {
    if (b == 0) b = 1;
    std::snprintf(number, sizeof number, "%llu.%llu", (unsigned long long)(a / b), (unsigned long long)(10 * a / b % 10));
    return std::string(number);
  };
  auto value = [&](uint64_t v) { return std::to_string(v); };
  text += "  Frame rate: " + (s.frameTime ? decimal(100000, s.frameTime) : std::string("As fast as possible."));
  text += "\r\n  Frame rate obtained: " + decimal(uint64_t(s.framesDone) * 1000, s.totalMs);
  text += "\r\n  Total frames played: " + value(s.framesDone);
  text += "\r\n  Skipped frames: " + value(s.framesSkipped);
  text += "\r\n  Sound skips: " + value(s.soundSkips);
  text += std::string("\r\n  Total playback time: ") + NumFormatDuration(number, s.totalMs);
  text += std::string("\r\n  Total open time: ") + NumFormatDuration(number, s.openMs);
  text += "\r\n\r\n  Average frame size: " + value(s.averageFrameSize);
  text += "\r\n  Highest one second data rate: " + value(p.peakBytes);
  text += "\r\n  Highest one second data rate start frame: " + std::to_string(p.peakStart);
  text += "\r\n  Speed of playback device: " + value(s.readSpeed);
  text += "\r\n  Memory used for playback: " + value(s.memoryPeak);
  text += "\r\n  Total extra buffering memory: " + value(s.ringSize);
  text += "\r\n  Highest extra buffering memory used: " + value(s.ringPeak);
  text += "\r\n\n  Percentage spent decompressing video: " + decimal(uint64_t(s.videoMs) * 100, s.totalMs);
  text += "\r\n  Percentage spent decompressing audio: " + decimal(uint64_t(s.audioMs) * 100, s.totalMs);
  text += "\r\n  Percentage spent reading: " + decimal(uint64_t(s.readMs) * 100, s.totalMs);
  text += "\r\n  Percentage spent background reading: " + decimal(uint64_t(s.backgroundMs) * 100, s.totalMs);
  text += " (when idle)\r\n\n  Slowest frame: " + value(s.slowestFrame) + "  Frame rate: " + decimal(1000, s.slowestMs);
  if (s.framesDone > 1)
    text += "\r\n  Second slowest frame: " + value(s.secondSlowestFrame) + "  Frame rate: " + decimal(1000, s.secondSlowestMs);
  UiMessageBox(Owner(), "Korvane Summary", text.c_str() + 1, UI_ICON_INFORMATION, UI_BUTTONS_OK, 0);
}

// Appends to a SWITCH_TEXT_SIZE text what fits.
void Append(char* text, const char* more, size_t limit = SWITCH_TEXT_SIZE) {
  // The text must already end in a 0. What does not fit is cut so that the closing 0 stays inside
  // the limit, and a full text is left as it is.
  const size_t have = std::strlen(text);
  if (have + 1 >= limit) return;
  const size_t n = std::min(std::strlen(more), limit - 1 - have);
  std::memcpy(text + have, more, n);
  text[have + n] = 0;
}

}  // namespace

void KorvaPlayReadSwitches(char* text, KorvaPlaySettings* s, const char* savedQuickPlay) {
  if (SwitchPresent(text, "!")) {
    static char saved[SWITCH_TEXT_SIZE];
    if (savedQuickPlay)
      std::snprintf(saved, sizeof saved, "%s", savedQuickPlay);
    else
      SettingsGetString(SETTINGS_SECTION, "KorvaQuickPlaySwitches", "", saved, sizeof saved);
    // Merged before the other switches are read, so the saved ones go through the same lines
    // below. The text must have room for SWITCH_TEXT_SIZE bytes, as Append fills it up to there.
    SwitchMergeSaved(saved, text, kQuickPlayGroups);
    Append(text, " ");
    Append(text, saved);
  }
  s->posX = SwitchGetInt(text, "PosX;X", s->posX);
  s->posY = SwitchGetInt(text, "PosY;Y", s->posY);
  if (SwitchPresent(text, "NoClear")) s->windowBits |= KORVA_WINDOW_NO_CLEAR;
  if (SwitchPresent(text, "SoundOnly")) s->soundOnly = true;
  s->simulatedSpeed = SwitchGetInt(text, "Simulate", s->simulatedSpeed);
  if (s->simulatedSpeed)
    s->openFlags |= KORVA_OPEN_SIMULATE;
  else
    s->openFlags &= ~KORVA_OPEN_SIMULATE;
  s->extraMemory = SwitchGetInt(text, "ExtraMem", s->extraMemory);
  const int32_t loops = SwitchGetInt(text, "Loop;L", s->loopCount);
  s->loopCount = loops;
  // /L3 gives a count above; a bare /L means endless, and so does a count of 0 or less.
  if (SwitchPresent(text, "Loop;L")) s->loopEndless = true;
  if (s->loopCount <= 0) s->loopEndless = true;
  if (SwitchPresent(text, "Preload;P")) s->openFlags |= KORVA_OPEN_PRELOAD;
  if (SwitchPresent(text, "NoSkip")) s->openFlags |= KORVA_OPEN_NO_SKIP;
  if (SwitchPresent(text, "PreFill")) s->openFlags |= KORVA_OPEN_PREFILL;
  uint32_t tracks[7];
  // A negative count leaves the track bits alone. Otherwise the list replaces them: 0 and 2 set
  // the first and third track bit, and numbers above 6 are passed over.
  const int32_t count = SwitchGetIntList(text, "Tracks;T", tracks, 7);
  if (count >= 0) {
    s->openFlags &= ~KORVA_OPEN_TRACK_BITS;
    for (int32_t i = 0; i < count; ++i)
      if (tracks[i] <= 6) s->openFlags |= KORVA_OPEN_TRACK0 << tracks[i];
  }
  // -1 means no override, and a bare /F gives 0, as fast as possible. -2 to -1500 are taken as
  // whole milliseconds and scaled to hundredths: -40 becomes -4000.
  int32_t rate = SwitchGetInt(text, "FrameRate;F", -1);
  if (SwitchPresent(text, "FrameRate;F")) rate = 0;
  if (rate <= -2 && rate >= -1500) rate *= 100;
  s->frameRate = rate;
  if (rate != -1) s->openFlags |= KORVA_OPEN_RATE_OVERRIDE;
  s->disabled = uint32_t(SwitchGetInt(text, "Disable", int32_t(s->disabled)));
  if (SwitchPresent(text, "Summary;S")) s->summary = true;
  if (SwitchPresent(text, "RTStats;R")) s->frameInCaption = true;
  const int32_t window = SwitchGetInt(text, "Window", -1);
  // Comes before NoCaption, NoBorder and OnTop, because it clears the bits they set.
  if (window >= 0) ApplyWindowValue(window, s);
  if (SwitchPresent(text, "NoCaption"))
    s->windowBits = (s->windowBits & ~(KORVA_WINDOW_THIN | KORVA_WINDOW_BORDER)) | KORVA_WINDOW_NO_CAPTION;
  if (SwitchPresent(text, "NoBorder"))
    s->windowBits = (s->windowBits & ~KORVA_WINDOW_BORDER) | KORVA_WINDOW_THIN | KORVA_WINDOW_NO_CAPTION;
  if (SwitchPresent(text, "FocusPause")) s->focusPause = true;
  s->soundKind = uint32_t(SwitchGetInt(text, "Sound", int32_t(s->soundKind)));
  if (SwitchPresent(text, "WinAudio")) s->soundKind = 0;
  // Read last, so it wins over both Sound and WinAudio.
  if (SwitchPresent(text, "DirectSound")) s->soundKind = 1;
  SwitchGetString(text, "Device", s->device, s->device, sizeof s->device);
  if (SwitchPresent(text, "OnTop")) s->windowBits |= KORVA_WINDOW_ON_TOP;
  if (SwitchPresent(text, "NoCursor")) s->hideCursor = true;
  s->displayHeight = SwitchGetInt(text, "Height;H", s->displayHeight);
  s->displayWidth = SwitchGetInt(text, "Width;W", s->displayWidth);
}

// A tab parts each switch from its description. The /Window numbers are indexes into kStyles in
// ApplyWindowValue, so the two have to change together.
const char* KorvaPlayHelpText() {
  return "Syntax:  KorvaPlay <Korva1 Korva2 ...> [/Switches]\t\n"
         "  KorvaPlay V 2026.11 for Linux x86-64\n"
         "\n"
         "  Video switches:\n"
         "    /Preload (/P)\tPreload the entire Korvane animation.\n"
         "    /Loop## (/L)\tLoop the animation (/L for infinite).\n"
         "    /FrameRate## (/F)\tUse this frame rate (/F for fast).\n"
         "    /PosX## (/X)\tSpecifies the X coordinate of the playback.\n"
         "    /PosY## (/Y)\tSpecifies the Y coordinate of the playback.\n"
         "    /Width## (/W)\tStretch to this width in pixels.\n"
         "    /Height## (/H)\tStretch to this height in pixels.\n"
         "    /NoCaption\tNo caption on the window.\n"
         "    /NoBorder\tNo caption and no border.\n"
         "    /Window#\tWindow style: 1=thin border, 2=thin, no caption, 3=no caption, 4=nothing.\n"
         "    /OnTop\tKeep the window on top.\n"
         "    /NoCursor\tHide the cursor over the window.\n"
         "    /NoClear\tDon't clear the buffer in between animations.\n"
         "\n"
         "  Audio switches:\n"
         "    /Tracks#,#,# (/T)\tPlay these sound tracks.\n"
         "    /WinAudio\tSound output through Windows Audio (the default).\n"
         "    /DirectSound\tSound output through DirectSound.\n"
         "    /Device\"dev\"\tUse the sound output device with 'dev' in its description (quoted).\n"
         "    /SoundOnly\tPlay sound tracks only - no video.\n"
         "\n"
         "  Other switches:\n"
         "    /Summary (/S)\tShow the playback summary when finished.\n"
         "    /RTStats (/R)\tShow the frame number in the caption.\n"
         "    /FocusPause\tPause the video when the focus is lost.\n"
         "    /NoSkip\tNever skip frames when falling behind.\n"
         "    /Disable##\tDisable controls: 1=pause, 2=skip, 4=quit.\n"
         "    /Simulate##\tSimulate this read speed (in bytes/second).\n"
         "    /ExtraMem##\tUse this much extra memory for buffering.\n"
         "    /PreFill\tFill the extra memory buffer in KorvaOpen.\n";
}

// Gives 1 when a video could not be opened or played, else 0, also after the help or when the user
// quits. A failure ends the whole list.
int32_t KorvaPlayCommand(InstanceHandle, InstanceHandle, char* commandText, int32_t) {
  Player state;
  // Points at a local, so each return below has to clear it first.
  player = &state;
  KorvaPlaySettings& s = state.settings;
  static char text[SWITCH_TEXT_SIZE];
  text[0] = 0;
  if (korvaPlaySelfPlayText) Append(text, korvaPlaySelfPlayText);
  if (korvaPlayDefaultBlock) {
    char block[512];
    size_t n = 0;
    while (n < 511 && korvaPlayDefaultBlock[n] && korvaPlayDefaultBlock[n] != '~') ++n;
    std::memcpy(block, korvaPlayDefaultBlock, n);
    block[n] = 0;
    if (text[0] && n) Append(text, " ");
    Append(text, block);
  }
  if (text[0]) Append(text, " ");
  Append(text, commandText ? commandText : "");
  s.owner = SwitchGetInt64(text, "#", 0);
  SwitchPresent(text, "AutoClose;#");
  Pump();
  SwitchApplyNegations(text);
  KorvaPlayReadSwitches(text, &s);
  // The low three bits choose the output; every value but 1 goes to Wasapi.
  if ((s.soundKind & 7) == 1)
    KorvaSoundUseDirectSound(s.device, 48000);
  else
    KorvaSoundUseWasapi(s.device, 48000);
  SwitchTrimBlanks(text);
  // The known switches have been read by now, so one still found is unknown; an empty text means
  // no file was named. Both show the help.
  if (SwitchFindNext(text) || !text[0]) {
    TextBoxShow(UiWindow(s.owner), "Korvane Player Help", KorvaPlayHelpText());
    player = nullptr;
    return 0;
  }

  static char list[SWITCH_TEXT_SIZE], name[SWITCH_TEXT_SIZE];
  // Taking names uses the text up, so the list is kept whole for the passes to come.
  std::memcpy(list, text, sizeof list);
  SwitchTakeFileName(name, text);
  SwitchTrimBlanks(text);
  // A first name is taken only to see whether more follow. This decides who counts the loops,
  // PlayVideo or the loop below.
  const bool single = !text[0];
  int32_t loops = s.loopCount;
  int32_t result = 0;
  for (bool more = true; more;) {
    std::memcpy(text, list, sizeof text);
    for (;;) {
      SwitchTakeFileName(name, text);
      if (!name[0]) break;
      KorvaSetSimulatedSpeed(s.simulatedSpeed);
      KorvaSetFrameRateOverride(s.frameRate);
      std::string shown;
      state.video = OpenVideo(name, &shown);
      if (!state.video) {
        CloseVideo();
        ShowError((" Error opening file: " + shown + ".").c_str());
        result = 1;
        more = false;
        break;
      }
      const VideoEnd end = PlayVideo(single, &loops, s.loopEndless, shown);
      CloseVideo();
      if (end != VideoEnd::Next) {
        if (end == VideoEnd::Error) result = 1;
        more = false;
        break;
      }
    }
    // PlayVideo has already done all passes of a single file. For a list, a count of 2 drops to 1
    // and plays it again, then to 0 and stops.
    if (more && (single || (!s.loopEndless && --loops <= 0))) more = false;
  }
  if (state.window) {
    UiDestroyWindow(state.window);
    UiMessage m;
    // WindowProc still needs player for these messages, so the pointer is cleared only further
    // down.
    while (state.window && UiPeekMessage(&m)) {
      if (m.message == UI_MSG_QUIT) break;
      UiDispatchMessage(&m);
    }
    state.window = UI_NO_WINDOW;
  }
  SysReleaseCascadeSlot(&state.place);
  // The window is gone by now, so the message box belongs to the owner from the settings.
  if (s.summary) ShowSummary();
  player = nullptr;
  return result;
}
