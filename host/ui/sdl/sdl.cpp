// The windowed back end: one SDL window with its own OpenGL context and Dear ImGui context per
// visible top-level window of the model. Everything SDL and ImGui is touched only on the display
// thread (the thread that started SDL) inside pump(): it takes the native events and turns them
// into messages for the windows' threads, makes and drops native windows as the model's windows
// appear and go, and draws each one: first what its OpenGL hook draws, then its picture of pixels,
// the picture its procedure painted and its controls.
//
// Contexts are OpenGL 3.3 core where the driver makes one, else OpenGL 2.1 (ImGui's OpenGL2
// renderer draws there); a window that asks for its context (UiGlMakeCurrent) keeps its native
// window, hidden, while it is not shown, so that the context and what was made on it stay.
//
// Ctrl-C and SIGTERM end a windowed program the way its windows end: the handlers only note the
// signal, and the next pump asks every window the user could close now to close (a box takes its
// close answer, a tool window asks its tool, a text box closes). With no such window, or when a
// second signal comes before the first was answered (nobody pumps), the signal takes its default
// action. Signals that were ignored when the back end started stay ignored.
#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl2.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "host/ui/display_order.h"
#include "host/ui/edit_text.h"
#include "host/ui/fonts.h"
#include "host/ui/sdl/x11_activation.h"
#include "host/ui/sdl/x11_keys.h"
#include "host/ui/ui_backend.h"
#include "host/ui/window_icon.h"

namespace {

std::thread::id displayThread;
bool started = false;

// The frames a window is drawn for after an input or a change, so that ImGui's states settle.
constexpr int32_t SETTLE_FRAMES = 3;
// A list's rows as drawn last, and its scroll offset in pixels then.
struct ShownRows {
  std::vector<std::string> items;
  float scroll = 0;
  float widest = 0;      // the widest row's text in pixels
  std::string selected;  // the selected row's text as drawn last
  uint32_t topSets = 0;  // the program's requests for a first row carried out
};

struct Native {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  ImGuiContext* imgui = nullptr;
  bool legacyGl = false;       // an OpenGL 2.1 context, drawn by ImGui's OpenGL2 renderer
  bool glHeld = false;         // its context was asked for: kept while the window exists
  bool hidden = false;
  int32_t swapInterval = -2;  // the interval given to SDL last; none yet
  bool exposed = false;        // uncovered since the last frame
  uint64_t pictureSerial = 0;  // of the painted picture drawn last
  UiRect applied = {};         // the model's client rectangle as last given to SDL
  int32_t appliedMinW = 0, appliedMinH = 0;  // the smallest size as last given to SDL, the scroll bar's included
  std::string title;
  UiWindowIcon icon = UI_NO_ICON;  // the icon given to SDL last
  bool scrollBar = false;
  bool overItem = false;       // the pointer was over a control in the last frame
  bool enabled = true;
  bool framed = false;         // the window manager's frame round it was measured
  bool popupOpen = false;
  bool altHeld = false;        // Alt is down while the window has the keys: mnemonic letters are underlined
  uint32_t activations = 0;  // the model's UiActivateWindow calls carried out
  bool keysLost = false;     // the keyboard went to another window since the window last had it
  ImVec2 popupPointer;  // where the pointer was when the open menu's highlight last followed it
  // ImGui reads the pointer once a frame: a frame is drawn after each press or release of a button,
  // before further events are taken, with the pointer where that event had it, so that ImGui's
  // controls take every click where it was made.
  bool buttonFrame = false;
  ImVec2 pointer = ImVec2(-FLT_MAX, -FLT_MAX);  // where the last pointer event routed had it
  bool swallowText = false;  // a key went down with Alt: the text it types is no typing
  UiPointerState pointerState;  // what the pointer holds, and each list's scroll as drawn last
  UiWindowView last;           // what was drawn last, for hit tests of the scroll bar and the controls
  std::map<UiWindow, std::string> logs;   // the text a read-only log showed last
  std::map<UiWindow, uint32_t> keyMoves;  // each list's moves of the selection by key, as last brought into view
  UiWindow comboShown = UI_NO_WINDOW;  // the combo box whose list ImGui shows open
  std::map<UiWindow, int32_t> comboHighlights;  // each open list's highlight as last brought into view
  std::map<UiWindow, ShownRows> lists;    // each list's rows as last drawn
  uint32_t lastRender = 0;     // SDL_GetTicks of the last frame drawn
  bool rendered = false;
  // Frames still to draw after an input or a change of what the window shows: ImGui takes a press
  // and its release in frames of their own, and shows a new popup a frame after it sized it.
  int32_t settleFrames = SETTLE_FRAMES;
  // The window's picture of pixels: a texture updated when the model's picture is new, drawn through
  // a framebuffer that reads from it.
  GLuint texture = 0, framebuffer = 0;
  int32_t textureWidth = 0, textureHeight = 0;
  uint64_t surfaceSerial = 0;
  uint32_t fontGeneration = 0;  // of the characters its font atlas holds
};

// The framebuffer entry points of OpenGL 3, which the system header does not declare.
struct FramebufferFunctions {
  PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC del = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC attach = nullptr;
  PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
  bool loaded = false;
} framebufferGl;

bool LoadFramebufferFunctions() {
  if (!framebufferGl.loaded) {
    framebufferGl.gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    framebufferGl.del = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
    framebufferGl.bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    framebufferGl.attach =
        reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    framebufferGl.blit = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBlitFramebuffer"));
    framebufferGl.loaded = true;
  }
  return framebufferGl.gen && framebufferGl.del && framebufferGl.bind && framebufferGl.attach && framebufferGl.blit;
}

std::map<UiWindow, Native> natives;

// The modifier keys (UI_MOD_*) as the keyboard events routed so far left them: each key event
// carries the state after it, and a window that gains or loses the keyboard starts from none. Read
// by other threads (UiGetModifierState).
std::atomic<int32_t> eventModifiers{0};
// The display's time of the last key or button event (UiLastInputTime).
std::atomic<uint32_t> lastInputTime{0};

// The clicks of a run of presses, as the desktop counts them: by the display's times of the presses,
// not by when the program got to them, so that a program busy drawing still hears a double click.
// The time is the one SDL judges by; the distance the desktop's, a few pixels, as the hand holds the
// pointer still for a double click (a press on the row below is a new click). Whether the presses
// fell on the same control, row and word is the dialog engine's to judge.
constexpr uint32_t kDoubleClickMs = 500;
constexpr int32_t kDoubleClickRadius = 4;
struct ClickRun {
  uint32_t window = 0;
  uint8_t button = 0;
  uint8_t clicks = 0;  // none: no run to go on with
  uint32_t time = 0;
  int32_t x = 0, y = 0;
} clickRun;
uint32_t pressTime = 0;  // the display's time of the press whose SDL event comes next; 0 unknown

// The press's count of clicks in its run; SDL's own count where the display gave no time.
uint8_t ClicksOf(const SDL_MouseButtonEvent& press) {
  const uint32_t time = std::exchange(pressTime, 0);
  if (!time) {
    clickRun.clicks = 0;
    return press.clicks;
  }
  const bool goesOn = clickRun.clicks && press.windowID == clickRun.window && press.button == clickRun.button &&
                      time - clickRun.time <= kDoubleClickMs && std::abs(press.x - clickRun.x) <= kDoubleClickRadius &&
                      std::abs(press.y - clickRun.y) <= kDoubleClickRadius;
  const uint8_t clicks = goesOn ? static_cast<uint8_t>(std::min(clickRun.clicks + 1, UINT8_MAX)) : 1;
  clickRun = {press.windowID, press.button, clicks, time, press.x, press.y};
  return clicks;
}

int32_t ModifiersOf(uint16_t mod) {
  return ((mod & KMOD_CTRL) ? UI_MOD_CTRL : 0) | ((mod & KMOD_SHIFT) ? UI_MOD_SHIFT : 0) |
         ((mod & KMOD_ALT) ? UI_MOD_ALT : 0);
}

std::mutex clipboardLock;
std::string pendingClipboard;
bool clipboardPending = false;

bool OnDisplayThread() { return started && std::this_thread::get_id() == displayThread; }

volatile std::sig_atomic_t pendingSignal = 0;

void NoteSignal(int signal) {
  if (pendingSignal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  pendingSignal = signal;
}

void InstallSignalHandlers() {
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction action = {};
    if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler != SIG_DFL) continue;
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

void AnswerSignal() {
  int signal = pendingSignal;
  if (!signal) return;
  if (UiModelCloseActiveWindows() == 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  pendingSignal = 0;
}

void SdlShutdown();
void RefreshDisplayAreas();

bool SdlAvailable() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // When the display does not answer, SDL falls back to drivers that show nothing: a window there
  // would wait for a click nobody can give. A busy server can refuse one connection, so the display
  // is tried a few times before the program runs without windows.
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    if (attempt) SDL_Delay(200);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) continue;
    const char* driver = SDL_GetCurrentVideoDriver();
    shown = driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    if (!shown) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  if (!shown) return false;
  InstallSignalHandlers();
  RefreshDisplayAreas();
  // The system's events carry the times of the user's input (UiLastInputTime).
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  displayThread = std::this_thread::get_id();
  started = true;
  std::atexit(SdlShutdown);
  return true;
}

ImU32 Colour(UiColour colour, int alpha = 255) {
  return IM_COL32((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, alpha);
}

// Frames of fields and groups, and the tracks of scroll and progress bars; the frames of check boxes
// and radio buttons, darker, as they stand on the face with no field round them.
constexpr UiColour FRAME_COLOUR = 0xA0A0A0, TRACK_COLOUR = 0xE6E6E6, MARK_FRAME_COLOUR = 0x333333;

Native* NativeOf(Uint32 windowId) {
  SDL_Window* window = SDL_GetWindowFromID(windowId);
  for (auto& [handle, native] : natives)
    if (native.window == window) return &native;
  return nullptr;
}

UiWindow HandleOf(const Native* native) {
  for (auto& [handle, candidate] : natives)
    if (&candidate == native) return handle;
  return UI_NO_WINDOW;
}

// ImGui's renderer of the context's version.
void RendererNewFrame(const Native& native) {
  native.legacyGl ? ImGui_ImplOpenGL2_NewFrame() : ImGui_ImplOpenGL3_NewFrame();
}
void RendererDraw(const Native& native) {
  native.legacyGl ? ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData())
                  : ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

UiGlFailure lastGlFailure = UI_GL_OK;

// The context a window asked for; its renderer for the layer's drawing follows the version obtained.
SDL_GLContext CreateRequestedContext(SDL_Window* window, const UiGlContextRequest& request, bool* legacy) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, request.compatibility ? SDL_GL_CONTEXT_PROFILE_COMPATIBILITY : 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, request.major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, request.minor);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, request.debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  if (!context) return nullptr;
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  *legacy = !version || std::atoi(version) < 3;
  return context;
}

// OpenGL 3.3 core, or 2.1 where the driver has no 3.3 core.
SDL_GLContext CreateContext(SDL_Window* window, bool* legacy) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  *legacy = false;
  if (SDL_GLContext context = SDL_GL_CreateContext(window)) return context;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  *legacy = true;
  return SDL_GL_CreateContext(window);
}

// Every text the window is about to draw, as it is shown, so that the fonts have the glyphs of its
// characters before the frame that draws them.
void NoteTexts(const UiWindowView& view) {
  const auto note = [](const std::string& text) {
    const std::string shown = UiShownText(text);
    UiFontsNote(shown.data(), shown.size());
  };
  for (const UiWindowView& control : view.controls) {
    note(control.text);
    for (const std::string& item : control.items) note(item);
  }
  for (const std::string& item : view.popupItems) note(item);
  for (const UiDrawCommand& command : view.picture) note(command.text);
}

// Gives the window's ImGui context the glyphs noted since its atlas was built: the atlas is built
// anew between two frames and its texture made again (by the first frame when it has none yet). A
// window drawn once while hidden has its texture although it counts as not drawn when it shows;
// building the atlas forgets the texture, which is then made again.
void RefreshFonts(Native& native) {
  if (UiFontsGeneration() == native.fontGeneration) return;
  const bool textured = ImGui::GetIO().Fonts->TexID != nullptr;
  UiFontsBuildAtlas(ImGui::GetIO().Fonts, &native.fontGeneration);
  if (!textured) return;
  if (native.legacyGl) {
    ImGui_ImplOpenGL2_DestroyFontsTexture();
    ImGui_ImplOpenGL2_CreateFontsTexture();
  } else {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
}

// What the X server shows of the window where nothing was drawn yet (as it maps the window, before
// the first frame is swapped): the window's own face, or black for a window that shows a picture.
// SDL leaves it none, and the window would show the pixels behind it.
void SetBackground(SDL_Window* window, const UiWindowView& view) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  const bool picture = view.surface || view.glHook || (view.flags & UI_WINDOW_OWNER_DRAWN);
  XSetWindowBackground(info.info.x11.display, info.info.x11.window, picture ? 0ul : static_cast<unsigned long>(UI_COLOUR_FACE));
}

// The native window is made hidden and shown (in the pump) only once its first frame is drawn, so
// that it never shows a frame without its picture.
Native* Create(const UiWindowView& view) {
  Native native;
  bool scroll = (view.flags & UI_WINDOW_VSCROLL) != 0;
  int w = view.rect.w + (scroll ? UiScrollBarWidth() : 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  native.hidden = true;
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN |
                 ((view.flags & UI_WINDOW_RESIZABLE) ? SDL_WINDOW_RESIZABLE : 0) |
                 ((view.flags & UI_WINDOW_BOX) ? SDL_WINDOW_UTILITY : 0) |
                 ((view.flags & UI_WINDOW_NO_CAPTION) ? SDL_WINDOW_BORDERLESS : 0) |
                 ((view.flags & UI_WINDOW_ON_TOP) ? SDL_WINDOW_ALWAYS_ON_TOP : 0);
  const bool placed = (view.flags & UI_WINDOW_DEFAULT_POSITION) == 0;
  native.window = SDL_CreateWindow(view.text.c_str(), placed ? view.rect.x : SDL_WINDOWPOS_UNDEFINED,
                                   placed ? view.rect.y : SDL_WINDOWPOS_UNDEFINED, w, view.rect.h, flags);
  if (!native.window) {
    // SDL makes the window and its visual together: without a visual for OpenGL there is no window.
    lastGlFailure = std::strstr(SDL_GetError(), "GLX") || std::strstr(SDL_GetError(), "visual")
                        ? UI_GL_NO_PIXEL_FORMAT
                        : UI_GL_NO_WINDOW;
    return nullptr;
  }
  SetBackground(native.window, view);
  SdlX11WatchKeys(native.window);
  if (view.flags & UI_WINDOW_FULLSCREEN) {
    SDL_DisplayMode mode = {};
    mode.w = view.rect.w;
    mode.h = view.rect.h;
    SDL_DisplayMode closest;
    if (SDL_GetClosestDisplayMode(0, &mode, &closest) && SDL_SetWindowDisplayMode(native.window, &closest) == 0)
      SDL_SetWindowFullscreen(native.window, SDL_WINDOW_FULLSCREEN);
  }
  // A box stays over its owner (the window manager's transient-for).
  auto owner = natives.find(view.owner);
  if ((view.flags & UI_WINDOW_BOX) && owner != natives.end()) SDL_SetWindowModalFor(native.window, owner->second.window);
  native.gl = view.glRequest.major ? CreateRequestedContext(native.window, view.glRequest, &native.legacyGl)
                                   : CreateContext(native.window, &native.legacyGl);
  if (!native.gl) {
    SDL_DestroyWindow(native.window);
    lastGlFailure = UI_GL_NO_CONTEXT;
    return nullptr;
  }
  SDL_GL_MakeCurrent(native.window, native.gl);
  SDL_GL_SetSwapInterval(0);
  native.imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(native.imgui);
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().ConfigInputTextCursorBlink = false;  // a blinking caret would draw a window at rest
  ImGui::StyleColorsLight();
  ImGui::GetStyle().WindowRounding = 0;
  NoteTexts(view);
  UiFontsBuildAtlas(ImGui::GetIO().Fonts, &native.fontGeneration);
  ImGui_ImplSDL2_InitForOpenGL(native.window, native.gl);
  if (native.legacyGl)
    ImGui_ImplOpenGL2_Init();
  else
    ImGui_ImplOpenGL3_Init("#version 330 core");
  native.applied = view.rect;
  if (!placed) {
    SDL_GetWindowPosition(native.window, &native.applied.x, &native.applied.y);
    UiMoveWindow(view.handle, native.applied.x, native.applied.y);
  }
  native.title = view.text;
  native.scrollBar = scroll;
  return &(natives[view.handle] = std::move(native));
}

void Drop(Native& native) {
  SDL_GL_MakeCurrent(native.window, native.gl);
  if (native.framebuffer) framebufferGl.del(1, &native.framebuffer);
  if (native.texture) glDeleteTextures(1, &native.texture);
  ImGui::SetCurrentContext(native.imgui);
  native.legacyGl ? ImGui_ImplOpenGL2_Shutdown() : ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(native.imgui);
  SDL_GL_DeleteContext(native.gl);
  SDL_DestroyWindow(native.window);
}

// At the end of the process: the windows still open go with their contexts (a program may end
// right after its last box closed, before a pump could drop it). Only the display thread may.
void SdlShutdown() {
  SdlX11StopWatchingKeys();
  if (!OnDisplayThread()) return;
  for (auto& [handle, native] : natives) Drop(native);
  natives.clear();
}

// The key a key of the keypad stands for with Num Lock off, as the keypad's legends show (7 Home,
// 4 Left, . Delete...); other keys as they are. With Num Lock on the keypad types its digits.
SDL_Keycode KeypadAsKey(const SDL_Keysym& keysym) {
  if (keysym.mod & KMOD_NUM) return keysym.sym;
  switch (keysym.sym) {
    case SDLK_KP_7: return SDLK_HOME;
    case SDLK_KP_8: return SDLK_UP;
    case SDLK_KP_9: return SDLK_PAGEUP;
    case SDLK_KP_4: return SDLK_LEFT;
    case SDLK_KP_6: return SDLK_RIGHT;
    case SDLK_KP_1: return SDLK_END;
    case SDLK_KP_2: return SDLK_DOWN;
    case SDLK_KP_3: return SDLK_PAGEDOWN;
    case SDLK_KP_0: return SDLK_INSERT;
    case SDLK_KP_PERIOD: return SDLK_DELETE;
    default: return keysym.sym;
  }
}

// Keys the model knows; UI_KEY_OTHER for the rest.
int32_t KeyOf(const SDL_Keysym& keysym) {
  const SDL_Keycode key = KeypadAsKey(keysym);
  switch (key) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return UI_KEY_ENTER;
    case SDLK_ESCAPE: return UI_KEY_ESCAPE;
    case SDLK_TAB: return UI_KEY_TAB;
    case SDLK_UP: return UI_KEY_UP;
    case SDLK_DOWN: return UI_KEY_DOWN;
    case SDLK_PAGEUP: return UI_KEY_PAGE_UP;
    case SDLK_PAGEDOWN: return UI_KEY_PAGE_DOWN;
    case SDLK_HOME: return UI_KEY_HOME;
    case SDLK_END: return UI_KEY_END;
    case SDLK_INSERT: return UI_KEY_INSERT;
    case SDLK_LEFT: return UI_KEY_LEFT;
    case SDLK_RIGHT: return UI_KEY_RIGHT;
    case SDLK_F5: return UI_KEY_F5;
    case SDLK_F4: return UI_KEY_F4;
    case SDLK_BACKSPACE: return UI_KEY_BACKSPACE;
    case SDLK_DELETE: return UI_KEY_DELETE;
    case SDLK_SPACE: return UI_KEY_SPACE;
    default: break;
  }
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  return UI_KEY_OTHER;
}

// Hands an input to the window's raw-input hook, if it has one.
void RawInput(const Native& native, UiWindow handle, UiRawInput input) {
  UiRawInputHook hook;
  void* user;
  if (!UiModelRawInputHook(handle, &hook, &user)) return;
  if (input.kind == UI_RAW_BUTTON && native.popupOpen) return;
  hook(user, input);
}

int32_t RawModifiers() {
  const SDL_Keymod mod = SDL_GetModState();
  return ((mod & KMOD_LSHIFT) ? UI_RAW_LSHIFT : 0) | ((mod & KMOD_RSHIFT) ? UI_RAW_RSHIFT : 0) |
         ((mod & KMOD_LCTRL) ? UI_RAW_LCTRL : 0) | ((mod & KMOD_RCTRL) ? UI_RAW_RCTRL : 0) |
         ((mod & KMOD_LALT) ? UI_RAW_LALT : 0) | ((mod & KMOD_RALT) ? UI_RAW_RALT : 0);
}

int32_t RawButton(uint8_t button) {
  return button == SDL_BUTTON_LEFT ? 0 : button == SDL_BUTTON_MIDDLE ? 1 : button == SDL_BUTTON_RIGHT ? 2 : -1;
}

void RawEvent(const Native& native, UiWindow handle, const SDL_Event& event) {
  UiRawInput input = {};
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      input.kind = UI_RAW_KEY;
      input.scancode = event.key.keysym.scancode;
      input.down = event.key.state == SDL_PRESSED;
      input.repeat = event.key.repeat != 0;
      input.numLock = (event.key.keysym.mod & KMOD_NUM) != 0;
      break;
    case SDL_TEXTINPUT:
      input.kind = UI_RAW_TEXT;
      std::snprintf(input.text, sizeof input.text, "%s", event.text.text);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      input.kind = UI_RAW_BUTTON;
      input.button = RawButton(event.button.button);
      if (input.button < 0) return;
      input.down = event.type == SDL_MOUSEBUTTONDOWN;
      input.clicks = event.button.clicks;
      input.x = event.button.x;
      input.y = event.button.y;
      input.modifiers = RawModifiers();
      break;
    case SDL_MOUSEWHEEL:
      input.kind = UI_RAW_WHEEL;
      input.wheel = event.wheel.preciseY * (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f);
      break;
    case SDL_MOUSEMOTION:
      input.kind = UI_RAW_MOTION;
      input.x = event.motion.x;
      input.y = event.motion.y;
      input.dx = event.motion.xrel;
      input.dy = event.motion.yrel;
      break;
    default:
      return;
  }
  RawInput(native, handle, input);
}

// While the window's menu is open the keys go to it (UiModelPopupKey), and no further.
bool MenuKey(UiWindow handle, const SDL_Event& event) {
  if ((event.type != SDL_KEYDOWN && event.type != SDL_TEXTINPUT) || !UiMenuOpen(handle)) return false;
  if (event.type == SDL_KEYDOWN) {
    const SDL_Keycode sym = event.key.keysym.sym;
    UiModelPopupKey(handle, KeyOf(event.key.keysym), sym > 0 && sym < 128 && std::isalnum(sym) ? sym : 0);
  }
  return true;
}

// Whether a key went down with AltGr held. Layouts that make characters with a third level (gb,
// German, French, Polish, Nordic...) shift to it with the right Alt, which their keyboard map makes
// AltGr, or with the mode key. On a layout without a third level (us) the right Alt is Alt.
bool AltGrHeld(const Native& native, const SDL_KeyboardEvent& key) {
  const uint16_t mod = key.keysym.mod;
  return (mod & KMOD_MODE) || ((mod & KMOD_RALT) && SdlX11RightAltIsAltGr(native.window));
}

// Whether a key that went down with AltGr (altGr), or with Ctrl+Alt as some set-ups send AltGr,
// types a character: the text such a key types comes right after it in the queue. With AltGr it is
// typing whatever it types (on gb AltGr+e types its own "e"), never a mnemonic or shortcut. With
// Ctrl+Alt a key that types its own letter is a shortcut.
bool TypesWithAltGr(const SDL_KeyboardEvent& key, bool altGr) {
  const uint16_t mod = key.keysym.mod;
  if (!altGr && !((mod & KMOD_CTRL) && (mod & KMOD_ALT))) return false;
  SDL_Event next[4];
  const int count = SDL_PeepEvents(next, 4, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_TEXTINPUT);
  for (int i = 0; i < count; ++i) {
    if (next[i].type == SDL_KEYDOWN) return false;  // the text of the next key, if any
    if (next[i].type != SDL_TEXTINPUT) continue;
    const char* text = next[i].text.text;
    const bool ownLetter = text[0] && !text[1] && std::tolower(static_cast<unsigned char>(text[0])) == key.keysym.sym;
    return altGr || !ownLetter;
  }
  return false;
}

// Each character of typed UTF-8 text goes to the window as UI_MSG_CHAR.
void PostText(UiWindow handle, const char* text) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    // The code point of each UTF-8 sequence.
    uint32_t code = *c;
    int more = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
    code &= more ? 0x3F >> more : 0x7F;
    for (; more > 0 && (c[1] & 0xC0) == 0x80; --more) code = code << 6 | (*++c & 0x3F);
    UiPostMessage(handle, UI_MSG_CHAR, code, 0);
  }
}

// Raises the window and gives it the input focus.
void Activate(Native& native) {
  SDL_RaiseWindow(native.window);
  SDL_SetWindowInputFocus(native.window);
}

// The window that blocks a disabled one, as the model has it now: the newest visible window made
// over it (a box, a modal dialog), or the one that blocks that in turn. Its native window is made here
// when the pump has not made it yet, so that keys typed as it comes up reach it. Null when none.
Native* BlockerOf(UiWindow blocked) {
  const std::vector<UiWindowView> views = UiModelVisibleWindows();
  for (size_t depth = 0; depth < views.size(); ++depth) {
    const UiWindowView* newest = nullptr;
    for (const UiWindowView& view : views)
      if (view.owner == blocked && view.handle != blocked && (!newest || view.handle > newest->handle)) newest = &view;
    if (!newest) return nullptr;
    if (newest->enabled) {
      auto found = natives.find(newest->handle);
      return found != natives.end() ? &found->second : Create(*newest);
    }
    blocked = newest->handle;
  }
  return nullptr;
}

void Route(const SDL_Event& event) {
  Uint32 windowId = 0;
  switch (event.type) {
    case SDL_WINDOWEVENT: windowId = event.window.windowID; break;
    case SDL_KEYDOWN: case SDL_KEYUP: windowId = event.key.windowID; break;
    case SDL_TEXTINPUT: windowId = event.text.windowID; break;
    case SDL_MOUSEMOTION: windowId = event.motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: windowId = event.button.windowID; break;
    case SDL_MOUSEWHEEL: windowId = event.wheel.windowID; break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: {
      // A controller belongs to no window: every window that takes raw input hears of it.
      UiRawInput notice = {};
      notice.kind = event.type == SDL_CONTROLLERDEVICEADDED ? UI_RAW_PAD_ADDED : UI_RAW_PAD_REMOVED;
      for (auto& [handle, native] : natives) RawInput(native, handle, notice);
      return;
    }
    default: return;
  }
  Native* native = NativeOf(windowId);
  if (!native) return;
  native->settleFrames = SETTLE_FRAMES;
  UiWindow handle = HandleOf(native);
  if (event.type == SDL_WINDOWEVENT) {
    if (event.window.event == SDL_WINDOWEVENT_CLOSE && UiIsWindowEnabled(handle)) UiPostMessage(handle, UI_MSG_CLOSE, 0, 0);
    if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      native->applied.w = event.window.data1 - (native->scrollBar ? UiScrollBarWidth() : 0);
      native->applied.h = event.window.data2;
      UiModelUserResize(handle, event.window.data1, event.window.data2);
    }
    if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
      native->exposed = true;
      // Only its owner draws such a window again: it hears of the uncovering as a paint.
      if (native->last.flags & UI_WINDOW_OWNER_DRAWN) UiInvalidate(handle);
    }
    if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) UiPostMessage(handle, UI_MSG_SET_FOCUS, 0, 0);
    if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) UiPostMessage(handle, UI_MSG_KILL_FOCUS, 0, 0);
    if (event.window.event == SDL_WINDOWEVENT_MOVED) {
      native->applied.x = event.window.data1;
      native->applied.y = event.window.data2;
      UiMoveWindow(handle, event.window.data1, event.window.data2);
    }
  }
  if (event.type == SDL_WINDOWEVENT) {
    UiRawInput notice = {};
    notice.kind = event.window.event == SDL_WINDOWEVENT_MINIMIZED ? UI_RAW_MINIMISED : UI_RAW_RESTORED;
    if (event.window.event == SDL_WINDOWEVENT_MINIMIZED || event.window.event == SDL_WINDOWEVENT_RESTORED)
      RawInput(*native, handle, notice);
  }
  if (event.type == SDL_WINDOWEVENT &&
      (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)) {
    eventModifiers = 0;
    native->pointerState.pressedEdit = UI_NO_WINDOW;
    native->swallowText = false;
  }
  if (event.type == SDL_WINDOWEVENT) {
    if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) native->keysLost = false;
    if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) native->keysLost = true;
  }
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) eventModifiers = ModifiersOf(event.key.keysym.mod);
  // Whether the window takes input is the model's answer at this moment: the window was drawn
  // enabled a moment ago, maybe, and a box made over it since then takes the keys typed now.
  if (!UiIsWindowEnabled(handle)) {
    // A window under a box or a modal dialog takes no input. A click on it or the keyboard given to
    // it brings the window that blocks it forward, and the keys that reach it before that go there.
    const bool keys = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT;
    const bool brought = event.type == SDL_MOUSEBUTTONDOWN ||
                         (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
    // Only these look for the blocker: the pointer moving over the window is no reason to.
    if (!keys && !brought) return;
    Native* blocker = BlockerOf(handle);
    if (!blocker) return;
    // A blocker not shown yet takes the keys when it shows.
    if (brought && !blocker->hidden) Activate(*blocker);
    if (!keys) return;
    native = blocker;
    handle = HandleOf(native);
  }
  RawEvent(*native, handle, event);
  if (MenuKey(handle, event)) {
    // A key that picked from the menu (a letter) typed no character: the text it brings next goes nowhere.
    if (event.type == SDL_KEYDOWN && !UiMenuOpen(handle)) native->swallowText = true;
    return;
  }
  // Every key and character goes to the window's queue as it comes, with the modifiers its event
  // carries: the dialog engine applies them in that order to the control that has the focus by
  // then. ImGui sees only the pointer, for the controls it draws.
  SDL_GL_MakeCurrent(native->window, native->gl);
  ImGui::SetCurrentContext(native->imgui);
  switch (event.type) {
    case SDL_KEYDOWN: {
      const int32_t key = KeyOf(event.key.keysym);
      int32_t mods = ModifiersOf(event.key.keysym.mod);
      // A key that types a character with AltGr is typing, and only that: its text follows.
      const bool altGr = AltGrHeld(*native, event.key);
      if (TypesWithAltGr(event.key, altGr)) {
        native->swallowText = false;
        return;
      }
      // One that types nothing (an arrow) is that key, without the Alt that AltGr is not.
      if (altGr && !(event.key.keysym.mod & KMOD_LALT)) mods &= ~UI_MOD_ALT;
      // Alt with a key is a mnemonic or a shortcut: the character it may type is no typing.
      native->swallowText = (mods & (UI_MOD_ALT | UI_MOD_CTRL)) == UI_MOD_ALT;
      if (key != UI_KEY_OTHER) UiPostMessage(handle, UI_MSG_KEY_DOWN, static_cast<uint32_t>(key), mods);
      // Enter and Escape type characters too; text input brings the others.
      if (key == UI_KEY_ENTER || key == UI_KEY_ESCAPE) UiPostMessage(handle, UI_MSG_CHAR, key == UI_KEY_ENTER ? 13 : 27, 0);
      return;
    }
    case SDL_TEXTINPUT:
      if (!std::exchange(native->swallowText, false)) PostText(handle, event.text.text);
      return;
    case SDL_KEYUP: {
      const int32_t key = KeyOf(event.key.keysym);
      if (key != UI_KEY_OTHER)
        UiPostMessage(handle, UI_MSG_KEY_UP, static_cast<uint32_t>(key), ModifiersOf(event.key.keysym.mod));
      return;
    }
    case SDL_TEXTEDITING:
      return;
    default:
      break;
  }
  ImGui_ImplSDL2_ProcessEvent(&event);
  if (event.type == SDL_MOUSEMOTION) native->pointer = ImVec2(event.motion.x, event.motion.y);
  if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP)
    native->pointer = ImVec2(event.button.x, event.button.y);
  // The model applies the pointer to the window as it was drawn, with what ImGui knows of its own
  // items: a menu or an open drop-down list takes presses for itself.
  UiPointerEvent pointer;
  pointer.mods = eventModifiers;
  pointer.overDrawnItem = native->overItem;
  pointer.menuOpen = native->popupOpen || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // The side buttons (back, forward) mean nothing to the windows.
      if (event.button.button != SDL_BUTTON_LEFT && event.button.button != SDL_BUTTON_RIGHT &&
          event.button.button != SDL_BUTTON_MIDDLE)
        return;
      pointer.kind = event.type == SDL_MOUSEBUTTONDOWN ? UiPointerEvent::PRESS : UiPointerEvent::RELEASE;
      pointer.button = event.button.button == SDL_BUTTON_RIGHT    ? UI_MOUSE_RIGHT
                       : event.button.button == SDL_BUTTON_MIDDLE ? UI_MOUSE_MIDDLE
                                                                  : UI_MOUSE_LEFT;
      pointer.clicks = event.button.clicks;
      pointer.x = event.button.x;
      pointer.y = event.button.y;
      break;
    case SDL_MOUSEMOTION:
      pointer.kind = UiPointerEvent::MOVE;
      pointer.leftHeld = (event.motion.state & SDL_BUTTON_LMASK) != 0;
      pointer.x = event.motion.x;
      pointer.y = event.motion.y;
      break;
    case SDL_MOUSEWHEEL:
      pointer.kind = UiPointerEvent::WHEEL;
      pointer.wheel = event.wheel.y;
      pointer.x = static_cast<int32_t>(native->pointer.x);
      pointer.y = static_cast<int32_t>(native->pointer.y);
      break;
    default:
      return;
  }
  UiModelPointer(native->last, &native->pointerState, pointer);
}

void DrawPicture(const UiWindowView& view) {
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  bool clipped = false;
  for (const UiDrawCommand& command : view.picture) {
    const UiRect& r = command.rect;
    switch (command.kind) {
      case UiDrawCommand::FILL:
        draw->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h), Colour(command.colour));
        break;
      case UiDrawCommand::TEXT: {
        const std::string shown = UiShownText(command.text);
        const char* begin = shown.data();
        const char* end = begin + shown.size();
        draw->AddText(ImVec2(r.x, r.y), Colour(command.colour), begin, end);
        if (command.bold) draw->AddText(ImVec2(r.x + 1, r.y), Colour(command.colour), begin, end);
        break;
      }
      case UiDrawCommand::CLIP:
        if (clipped) draw->PopClipRect();
        draw->PushClipRect(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h));
        clipped = true;
        break;
    }
  }
  if (clipped) draw->PopClipRect();
}

void DrawScrollBar(const UiWindowView& view) {
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  float x = view.rect.w;
  draw->AddRectFilled(ImVec2(x, 0), ImVec2(x + UiScrollBarWidth(), view.rect.h), Colour(TRACK_COLOUR));
  if (!view.scrollEnabled) return;
  const UiThumb thumb = UiWindowThumb(view);
  draw->AddRectFilled(ImVec2(x + 3, thumb.top), ImVec2(x + UiScrollBarWidth() - 3, thumb.top + thumb.height),
                      Colour(FRAME_COLOUR));
}

// A log: a framed white field that shows whole lines, centred in it with a margin. It scrolls by
// whole lines and goes to the end whenever its text changes, so that the last line is then fully in
// view. The font's letters take rows 2 to 13 of their 13-row line, so a descender hangs one row
// into the line below: the lines are shown one row above their places, which cuts off the
// (empty) first row of the top line together with the descenders of the line above it.
void DrawLog(Native& native, const UiWindowView& control) {
  constexpr float MARGIN = 4;
  const UiRect& r = control.rect;
  const float line = ImGui::GetTextLineHeight();
  int32_t rows = std::max(1, static_cast<int32_t>((r.h - 2 * MARGIN) / line));
  ImVec2 origin = ImGui::GetWindowPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 topLeft(origin.x + r.x, origin.y + r.y), bottomRight(origin.x + r.x + r.w, origin.y + r.y + r.h);
  draw->AddRectFilled(topLeft, bottomRight, Colour(0xFFFFFF));
  draw->AddRect(topLeft, bottomRight, Colour(FRAME_COLOUR));
  // Lines as the text has them: a line feed at the very end starts no further line.
  const std::string& text = control.text;
  int32_t lines = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  ImGui::SetCursorPos(ImVec2(r.x + 1, r.y + std::floor((r.h - rows * line) / 2)));
  // One row of padding above and below the text gives the scroll range the two rows it needs.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MARGIN - 1, 1));
  ImGui::BeginChild("log", ImVec2(r.w - 2, rows * line), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoBackground |
                        (lines <= rows ? ImGuiWindowFlags_NoScrollbar : 0));
  const std::string shownText = UiShownText(text);
  ImGui::TextUnformatted(shownText.data(), shownText.data() + shownText.size());
  // The top line wanted, as a scroll position; the window keeps it within its range from the next
  // frame on, when it knows the new text's height.
  std::string& shown = native.logs[control.handle];
  float topLine = shown != text ? lines - rows : std::round((ImGui::GetScrollY() - 2) / line);
  float wanted = std::max(topLine, 0.0f) * line + 2;
  if (wanted != ImGui::GetScrollY()) ImGui::SetScrollY(wanted);
  shown = text;
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// One line of text in its field, clipped to it, its line's top at y.
void DrawLine(const std::string& text, const UiRect& r, int32_t y) {
  const ImVec2 origin = ImGui::GetWindowPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(ImVec2(origin.x + r.x, origin.y + r.y), ImVec2(origin.x + r.x + r.w, origin.y + r.y + r.h), true);
  const std::string shown = UiShownText(text);
  draw->AddText(ImVec2(origin.x + r.x, origin.y + y), ImGui::GetColorU32(ImGuiCol_Text), shown.data(),
                shown.data() + shown.size());
  draw->PopClipRect();
}

// The dotted frame round the control with the keyboard focus.
void DrawFocusFrame(ImVec2 min, ImVec2 max) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 colour = Colour(UI_COLOUR_TEXT);
  for (float x = min.x; x < max.x; x += 2) {
    draw->AddRectFilled(ImVec2(x, min.y), ImVec2(x + 1, min.y + 1), colour);
    draw->AddRectFilled(ImVec2(x, max.y - 1), ImVec2(x + 1, max.y), colour);
  }
  for (float y = min.y; y < max.y; y += 2) {
    draw->AddRectFilled(ImVec2(min.x, y), ImVec2(min.x + 1, y + 1), colour);
    draw->AddRectFilled(ImVec2(max.x - 1, y), ImVec2(max.x, y + 1), colour);
  }
}

// The underline of the letter a caption marks with "&", under the caption as drawn from (x, y); shown
// while Alt is held, as the platform shows which letter reaches the control with Alt.
void DrawMnemonic(const Native& native, const std::string& caption, float x, float y) {
  const size_t at = UiMnemonicPosition(caption);
  if (!native.altHeld || at == std::string::npos) return;
  const std::string shown = UiWithoutMnemonic(caption);
  const float left = std::floor(x) + UiTextWidth(shown.data(), at, false);
  const float row = std::floor(y) + UiLineHeight() - 2;  // the row below the letters' baseline
  const float right = left + UiTextWidth(shown.data() + at, 1, false) - 1;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(left, row), ImVec2(right, row + 1), ImGui::GetColorU32(ImGuiCol_Text));
}

// Popup menus and open drop-down lists are opaque, framed and keep their items off their edges.
void PushPopupStyle() {
  ImGui::PushStyleColor(ImGuiCol_PopupBg, Colour(0xFFFFFF));
  ImGui::PushStyleColor(ImGuiCol_Border, Colour(FRAME_COLOUR));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 3));
}
void PopPopupStyle() {
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
}

// What a control draws from here on stays inside its rectangle, however long its caption: a caption
// wider than its control is cut there, not drawn over a neighbour.
void PushClip(const UiRect& r) {
  const ImVec2 origin = ImGui::GetWindowPos();
  ImGui::PushClipRect(ImVec2(origin.x + r.x, origin.y + r.y), ImVec2(origin.x + r.x + r.w, origin.y + r.y + r.h), true);
}

// Check boxes and radio buttons: their marks framed.
void PushMarkStyle(const ImVec2& padding) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(padding.x, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Border, Colour(MARK_FRAME_COLOUR));
}
void PopMarkStyle() {
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

// The last item drawn shows the focus, when it has it, with a frame inset by inset pixels (negative:
// outside it). A click gives it the focus in turn with the keys (UiModelPointer).
void FocusOfItem(const Native& native, const UiWindowView& control, float inset) {
  if (control.handle != native.last.focus) return;
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  DrawFocusFrame(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset));
}

// The index of an item in a list's items, -1 when it has none of that text.
int32_t IndexOf(const std::vector<std::string>& items, const std::string& item) {
  const auto found = std::find(items.begin(), items.end(), item);
  return found == items.end() ? -1 : static_cast<int32_t>(found - items.begin());
}

// A list: rows where UiListRowRect puts them, the selected ones highlighted; only the rows in view
// are drawn, and the scroll they were drawn at is kept, so that a click takes the row drawn under the
// pointer (UiModelPointer). A row wider than the list brings a horizontal scroll bar, as a list box that
// knows its widest row has: the content is as wide as the widest of all rows, not of those in view,
// so the bar stays while the rows scroll, and the last row scrolls whole above it. When a key or the
// program moved the selection to another item, its row comes into view. Rows that come or go (a
// folder shown as it changes) do not move the rows under the pointer: a list at its top stays there,
// so that a row that comes first shows, and otherwise the view stays on the first row in view that
// is still there. The program's request for a first row (UiListSetTopIndex: a folder shown anew)
// comes before both.
void DrawList(Native& native, const UiWindowView& control) {
  const UiRect& r = control.rect;
  const UiRect firstRow = UiListRowRect(r, 0);
  const float rowH = static_cast<float>(firstRow.h);
  ShownRows& shown = native.lists[control.handle];
  if (shown.items != control.items) {
    const int32_t top = static_cast<int32_t>(shown.scroll / rowH);
    const int32_t rows = static_cast<int32_t>(std::ceil(r.h / rowH));
    for (int32_t row = top; shown.scroll > 0 && row >= 0 && row < top + rows &&
                            row < static_cast<int32_t>(shown.items.size());
         ++row) {
      const int32_t anchor = IndexOf(control.items, shown.items[row]);
      if (anchor < 0) continue;
      ImGui::SetNextWindowScroll(ImVec2(-1.0f, std::max((anchor - (row - top)) * rowH + (shown.scroll - top * rowH), 0.0f)));
      break;
    }
    shown.items = control.items;
    shown.widest = 0;
    for (const std::string& item : control.items)
      shown.widest = std::max(shown.widest, static_cast<float>(UiTextWidth(item.data(), item.size(), false)));
  }
  if (shown.topSets != control.topSets) {
    ImGui::SetNextWindowScroll(ImVec2(0.0f, control.topIndex * rowH));
    shown.topSets = control.topSets;
  }
  // Rows span the list's width at least, so that a highlight runs across it.
  const float padX = static_cast<float>(firstRow.x - r.x), padY = static_cast<float>(firstRow.y - r.y);
  const bool vertical = control.items.size() * rowH + 2 * padY > r.h;
  const float innerW = r.w - 2 * padX - (vertical ? ImGui::GetStyle().ScrollbarSize : 0.0f);
  ImGui::SetNextWindowContentSize(ImVec2(std::max(shown.widest, innerW), control.items.size() * rowH));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padX, padY));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Colour(0xFFFFFF));
  ImGui::PushStyleColor(ImGuiCol_Header, Colour(UI_COLOUR_HIGHLIGHT));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, Colour(UI_COLOUR_HIGHLIGHT, 160));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, Colour(UI_COLOUR_HIGHLIGHT));
  if (ImGui::BeginChild("##list", ImVec2(r.w, r.h), true,
                        ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_HorizontalScrollbar)) {
    const bool multiple = (control.flags & UI_CONTROL_MULTIPLE) != 0;
    uint32_t& shownMoves = native.keyMoves[control.handle];
    const bool hasSelection = control.selection >= 0 && control.selection < static_cast<int32_t>(control.items.size());
    const std::string selectedText = hasSelection ? control.items[control.selection] : std::string();
    if (hasSelection && (shownMoves != control.keyMoves || selectedText != shown.selected)) {
      // The rows show above the horizontal bar, when there is one (known from the rows' widths
      // before ImGui shows it a frame later).
      const float shownH = r.h - (shown.widest > innerW ? ImGui::GetStyle().ScrollbarSize : 0.0f);
      const float top = control.selection * rowH, scroll = ImGui::GetScrollY();
      if (top < scroll)
        ImGui::SetScrollY(top);
      else if (top + rowH + 2 * padY > scroll + shownH)
        ImGui::SetScrollY(top + rowH + 2 * padY - shownH);
    }
    shownMoves = control.keyMoves;
    shown.selected = selectedText;
    shown.scroll = ImGui::GetScrollY();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(control.items.size()), rowH);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const bool selected = multiple ? i < static_cast<int>(control.marked.size()) && control.marked[i]
                                       : i == control.selection;
        ImGui::PushID(i);
        // A selected row looks the same under the pointer.
        if (selected) {
          ImGui::PushStyleColor(ImGuiCol_Text, Colour(UI_COLOUR_HIGHLIGHT_TEXT));
          ImGui::PushStyleColor(ImGuiCol_HeaderHovered, Colour(UI_COLOUR_HIGHLIGHT));
        }
        ImGui::Selectable(UiShownText(control.items[i]).c_str(), selected, 0, ImVec2(0, rowH));
        if (selected) ImGui::PopStyleColor(2);
        ImGui::PopID();
      }
    }
    native.pointerState.listScroll[control.handle] = static_cast<int32_t>(ImGui::GetScrollY());
  }
  ImGui::EndChild();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
  FocusOfItem(native, control, 2);
}

// A combo box: the selection's text beside an arrow button, drawn as ImGui draws its combo box, and
// the model's drop-down list below it. A click on the box gives it the focus and opens or closes the
// list; the list is ImGui's popup, which opens and closes with the model's, and which a click outside
// closes. The highlight is the model's: keys move it (UiIsDialogMessage), the pointer takes it along
// as it moves over the items, and a click takes an item.
void DrawCombo(Native& native, const UiWindowView& control) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = ImGui::GetID("##combo"), popup = ImHashStr("##ComboPopup", 0, id);
  const float arrow = ImGui::GetFrameHeight();
  const ImVec2 at = window->DC.CursorPos;
  const ImRect box(at, ImVec2(at.x + control.rect.w, at.y + arrow));
  ImGui::ItemSize(box, style.FramePadding.y);
  if (!ImGui::ItemAdd(box, id)) return;
  bool hovered, held;
  // It opens as the button goes down. A click on it while the list is open goes to the popup, which
  // closes. ImGui's own keyboard focus, which comes back to the box as its popup closes, is not shown
  // as the pointer over it.
  if (ImGui::ButtonBehavior(box, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_NoHoveredOnFocus)) {
    UiSetFocus(control.handle);
    UiModelComboOpen(control.handle, !control.listOpen);
  }
  const float textEnd = std::max(box.Min.x, box.Max.x - arrow);
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(box.Min, ImVec2(textEnd, box.Max.y),
                      ImGui::GetColorU32(hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg));
  draw->AddRectFilled(ImVec2(textEnd, box.Min.y), box.Max,
                      ImGui::GetColorU32(control.listOpen || hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button));
  ImGui::RenderArrow(draw, ImVec2(textEnd + style.FramePadding.y, box.Min.y + style.FramePadding.y),
                     ImGui::GetColorU32(ImGuiCol_Text), ImGuiDir_Down, 1.0f);
  ImGui::RenderFrameBorder(box.Min, box.Max, style.FrameRounding);
  ImGui::RenderTextClipped(ImVec2(box.Min.x + style.FramePadding.x, box.Min.y + style.FramePadding.y),
                           ImVec2(textEnd, box.Max.y), UiShownText(control.text).c_str(), nullptr, nullptr);
  FocusOfItem(native, control, 2);

  UiWindow& shown = native.comboShown;
  if (!control.listOpen) {
    // Closed by the model (a key, a pick) while ImGui still shows it: it goes there too.
    if (shown != control.handle) return;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int level = 0; level < g.OpenPopupStack.Size; ++level)
      if (g.OpenPopupStack[level].PopupId == popup) {
        ImGui::ClosePopupToLevel(level, true);
        break;
      }
    shown = UI_NO_WINDOW;
    return;
  }
  if (shown != control.handle) {
    ImGui::OpenPopupEx(popup);
    shown = control.handle;
  }
  const float rows = ImGui::GetTextLineHeightWithSpacing() * UI_COMBO_LIST_ROWS + style.WindowPadding.y * 2;
  const float width = std::max(control.dropWidth, control.rect.w);
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, rows));
  PushPopupStyle();
  const bool open = ImGui::BeginComboPopup(popup, box, ImGuiComboFlags_None);
  PopPopupStyle();
  if (!open) {
    // ImGui closed it: a click outside.
    UiModelComboOpen(control.handle, false);
    shown = UI_NO_WINDOW;
    return;
  }
  int32_t& shownHighlight = native.comboHighlights[control.handle];
  const ImVec2 moved = ImGui::GetIO().MouseDelta;
  for (size_t i = 0; i < control.items.size(); ++i) {
    const bool highlighted = static_cast<int32_t>(i) == control.listHighlight;
    ImGui::PushID(static_cast<int>(i));
    // Only the model's highlight shows, not ImGui's hover colour.
    const ImU32 hover = highlighted ? Colour(UI_COLOUR_HIGHLIGHT) : IM_COL32(0, 0, 0, 0);
    ImGui::PushStyleColor(ImGuiCol_Header, Colour(UI_COLOUR_HIGHLIGHT));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, hover);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, hover);
    if (highlighted) ImGui::PushStyleColor(ImGuiCol_Text, Colour(UI_COLOUR_HIGHLIGHT_TEXT));
    if (ImGui::Selectable(UiShownText(control.items[i]).c_str(), highlighted)) UiModelComboTake(control.handle, static_cast<int32_t>(i));
    ImGui::PopStyleColor(highlighted ? 4 : 3);
    if (highlighted && shownHighlight != control.listHighlight) ImGui::ScrollToItem();
    if ((moved.x != 0 || moved.y != 0) && !highlighted && ImGui::IsItemHovered())
      UiModelComboHighlight(control.handle, static_cast<int32_t>(i));
    ImGui::PopID();
  }
  shownHighlight = control.listHighlight;
  ImGui::EndCombo();
}

// An icon's picture centred in a control's rectangle, a filled square per pixel that shows.
void DrawIcon(UiWindowIcon icon, const UiRect& r) {
  const UiIconPicture* picture = UiWindowIconPicture(icon);
  if (!picture) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const float left = origin.x + r.x + (r.w - picture->size) / 2, top = origin.y + r.y + (r.h - picture->size) / 2;
  for (int32_t y = 0; y < picture->size; ++y)
    for (int32_t x = 0; x < picture->size; ++x) {
      const uint32_t argb = picture->argb[static_cast<size_t>(y) * picture->size + x];
      if ((argb >> 24) == 0) continue;
      const ImU32 colour = IM_COL32((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24);
      draw->AddRectFilled(ImVec2(left + x, top + y), ImVec2(left + x + 1, top + y + 1), colour);
    }
}

// Controls are drawn where UiLayOutControl puts their parts: ImGui's fields, buttons and marks are a
// line high inside a padding that keeps them in their rectangles.
// An edit the user types into, drawn from the model's state: its lines scrolled as the model keeps
// them (the caret in view), the selection highlighted and the caret shown while the edit has the
// focus in the window that has the keyboard.
void DrawEdit(const Native& native, const UiWindowView& control) {
  const UiRect frame = UiLayOutControl(control.kind, control.flags, control.rect, "").frame;
  const UiRect area = UiEditTextArea(control.rect, control.flags);
  const ImVec2 origin = ImGui::GetWindowPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 frameMin(origin.x + frame.x, origin.y + frame.y), frameMax(frameMin.x + frame.w, frameMin.y + frame.h);
  draw->AddRectFilled(frameMin, frameMax, Colour(control.enabled ? UiColour{0xFFFFFF} : UiColour{UI_COLOUR_FACE}));
  draw->AddRect(frameMin, frameMax, Colour(FRAME_COLOUR));
  const bool focused = control.handle == native.last.focus && native.last.enabled && control.enabled &&
                       SDL_GetKeyboardFocus() == native.window;
  const ImU32 ink = ImGui::GetColorU32(control.enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
  // The font's descenders hang one row below its line: text is cut at the inside of the frame, not
  // at its line, and a one-line field with less than two rows between its line and its frame shows
  // its text a row higher (the top row of the font's line is empty), so that "g" and "y" stay whole.
  const int32_t lift = (control.flags & UI_CONTROL_MULTILINE) || area.y - frame.y >= 2 ? 0 : 1;
  const ImVec4 clip(origin.x + area.x, origin.y + frame.y + 1, origin.x + area.x + area.w, origin.y + frame.y + frame.h - 1);
  draw->PushClipRect(ImVec2(clip.x, clip.y), ImVec2(clip.z, clip.w), true);
  const std::string& text = control.text;
  const int32_t from = std::min(control.editStart, control.editEnd), to = std::max(control.editStart, control.editEnd);
  const std::vector<int32_t> starts = UiEditLineStarts(text);
  const int32_t line = UiLineHeight();
  const int32_t rows = (control.flags & UI_CONTROL_MULTILINE) ? area.h / std::max(line, 1) + 1 : 1;
  for (int32_t row = 0; row < rows && control.editScrollY + row < static_cast<int32_t>(starts.size()); ++row) {
    const int32_t start = starts[control.editScrollY + row], end = UiEditLineEnd(text, start);
    const float x = origin.x + area.x - control.editScrollX, y = origin.y + area.y - lift + row * line;
    const UiShownLine shown = UiShowLine(text.data() + start, static_cast<size_t>(end - start));
    const char* begin = shown.text.data();
    const char* finish = begin + shown.text.size();
    draw->AddText(nullptr, 0.0f, ImVec2(x, y), ink, begin, finish, 0.0f, &clip);
    if (focused) {
      // The selected characters, which a line of both directions shows in several places; a selection
      // that goes on past the line's end shows a little of its break after the line.
      std::vector<UiShownSpan> spans = UiShownSpans(shown, from - start, to - start);
      if (from <= end && to > end) spans.push_back({shown.width, shown.width + 4});
      for (const UiShownSpan& span : spans) {
        const ImVec4 inside(std::max(clip.x, x + span.left), clip.y, std::min(clip.z, x + span.right), clip.w);
        if (inside.x >= inside.z) continue;
        draw->AddRectFilled(ImVec2(x + span.left, y), ImVec2(x + span.right, y + line), Colour(UI_COLOUR_HIGHLIGHT));
        draw->AddText(nullptr, 0.0f, ImVec2(x, y), Colour(UI_COLOUR_HIGHLIGHT_TEXT), begin, finish, 0.0f, &inside);
      }
    }
    if (focused && control.editEnd >= start && control.editEnd <= end) {
      const float caret = std::floor(x + UiShownCaretX(shown, control.editEnd - start));
      draw->AddRectFilled(ImVec2(caret, y), ImVec2(caret + 1, y + line), Colour(UI_COLOUR_TEXT));
    }
  }
  draw->PopClipRect();
  const UiEditBar bar = UiEditBarOf(control);
  if (bar.rect.w <= 0 || bar.rect.h <= 0) return;
  const ImVec2 barMin(origin.x + bar.rect.x, origin.y + bar.rect.y);
  draw->AddRectFilled(barMin, ImVec2(barMin.x + bar.rect.w, barMin.y + bar.rect.h), Colour(TRACK_COLOUR));
  // A text that fits shows the track alone, as a bar that is not needed is disabled.
  if (bar.lines <= bar.rows) return;
  draw->AddRectFilled(ImVec2(barMin.x + 3, barMin.y + bar.thumb.top),
                      ImVec2(barMin.x + bar.rect.w - 3, barMin.y + bar.thumb.top + bar.thumb.height), Colour(FRAME_COLOUR));
}

void DrawControl(Native& native, UiWindow dialog, const UiWindowView& control) {
  const UiRect& r = control.rect;
  const UiControlLayout layout = UiLayOutControl(control.kind, control.flags, r, control.text);
  ImGui::PushID(static_cast<int>(control.handle));
  ImGui::SetCursorPos(ImVec2(r.x, r.y));
  ImGui::BeginDisabled(!control.enabled);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(padding.x, UiEditFramePadding(r.h)));
  const std::string label = UiWithoutMnemonic(control.text), shownLabel = UiShownText(label);
  switch (control.kind) {
    case UI_CONTROL_STATIC:
      if (control.icon) {
        DrawIcon(control.icon, r);
      } else if (UiStaticIsSingleLine(r)) {
        // The font's descenders hang on the row below its line, and the line's top row is empty in
        // every letter: a static no higher than a line shows its line a row higher, so that "g" and
        // "y" stay whole inside it.
        const int32_t top = r.y - (r.h <= UiLineHeight() ? 1 : 0);
        DrawLine(UiSingleLineText(label, r.w, control.flags), r, top);
        DrawMnemonic(native, control.text, r.x, top);
      } else {
        // Broken into lines before each is put in display order.
        PushClip(r);
        const std::string wrapped = UiShownWrappedText(label, r.w);
        ImGui::TextUnformatted(wrapped.data(), wrapped.data() + wrapped.size());
        ImGui::PopClipRect();
      }
      break;
    case UI_CONTROL_PROGRESS:
      ImGui::PushStyleColor(ImGuiCol_FrameBg, Colour(TRACK_COLOUR));
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, Colour(UI_COLOUR_HIGHLIGHT));
      ImGui::PushStyleColor(ImGuiCol_Border, Colour(FRAME_COLOUR));
      ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
      ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
      ImGui::ProgressBar(static_cast<float>(UiProgressFraction(control)), ImVec2(r.w, r.h), "");
      ImGui::PopStyleVar(2);
      ImGui::PopStyleColor(3);
      break;
    case UI_CONTROL_EDIT:
      if (control.flags & UI_CONTROL_READONLY) {
        DrawLog(native, control);
      } else {
        DrawEdit(native, control);
      }
      break;
    case UI_CONTROL_BUTTON: {
      bool isDefault = (control.flags & UI_CONTROL_DEFAULT) != 0;
      if (isDefault) ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 2.0f);
      // A checked push button looks held down.
      if (control.check) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
      if (ImGui::Button(control.icon ? "##icon" : shownLabel.c_str(), ImVec2(r.w, r.h))) UiClickControl(dialog, control.id);
      FocusOfItem(native, control, 3);
      if (!control.icon) DrawMnemonic(native, control.text, layout.text.x, layout.text.y);
      if (control.check) ImGui::PopStyleColor();
      if (control.icon) DrawIcon(control.icon, r);
      if (isDefault) ImGui::PopStyleVar();
      break;
    }
    case UI_CONTROL_CHECK: {
      PushMarkStyle(padding);
      ImGui::SetCursorPos(ImVec2(layout.mark.x, layout.mark.y));
      bool checked = control.check != 0;
      PushClip(r);
      if (ImGui::Checkbox(shownLabel.c_str(), &checked)) UiClickControl(dialog, control.id);
      ImGui::PopClipRect();
      FocusOfItem(native, control, -1);
      DrawMnemonic(native, control.text, layout.text.x, layout.text.y);
      PopMarkStyle();
      break;
    }
    case UI_CONTROL_RADIO:
      PushMarkStyle(padding);
      ImGui::SetCursorPos(ImVec2(layout.mark.x, layout.mark.y));
      PushClip(r);
      if (ImGui::RadioButton(shownLabel.c_str(), control.check != 0)) UiClickControl(dialog, control.id);
      ImGui::PopClipRect();
      FocusOfItem(native, control, -1);
      DrawMnemonic(native, control.text, layout.text.x, layout.text.y);
      PopMarkStyle();
      break;
    case UI_CONTROL_COMBO:
      DrawCombo(native, control);
      break;
    case UI_CONTROL_LIST:
      DrawList(native, control);
      break;
    case UI_CONTROL_GROUP: {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const UiRect& frame = layout.frame;
      draw->AddRect(ImVec2(frame.x, frame.y), ImVec2(frame.x + frame.w, frame.y + frame.h), Colour(FRAME_COLOUR));
      if (!label.empty()) {
        const UiRect& text = layout.text;
        // The caption sits on a gap in the top line, both cut at the group's side.
        const UiRect gap = {text.x - 2, text.y, std::min(text.w, layout.room.w) + 4, text.h};
        draw->AddRectFilled(ImVec2(gap.x, gap.y), ImVec2(gap.x + gap.w, gap.y + gap.h), Colour(UI_COLOUR_FACE));
        PushClip(gap);
        draw->AddText(ImVec2(text.x, text.y), Colour(UI_COLOUR_TEXT), shownLabel.c_str());
        ImGui::PopClipRect();
        DrawMnemonic(native, control.text, text.x, text.y);
      }
      break;
    }
    case UI_CONTROL_WINDOW:
      break;
  }
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
  ImGui::PopID();
}

// A menu of the window: opened at its point, closed by a pick, a click elsewhere or a key
// (UiModelPopupKey). The highlight is the model's: keys move it, and once the pointer has moved,
// however far in one step, it goes to the item under the pointer; ImGui's own hover colour is not
// drawn.
void DrawPopup(Native& native, const UiWindowView& view) {
  if (view.popupItems.empty()) {
    // Closed by the model (a key, an interrupt) while ImGui still shows it: it goes there too.
    if (native.popupOpen && ImGui::IsPopupOpen("menu")) ImGui::ClosePopupToLevel(0, true);
    native.popupOpen = false;
    return;
  }
  int32_t highlight = view.popupHighlight;
  if (!native.popupOpen) {
    ImGui::SetNextWindowPos(ImVec2(view.popupX, view.popupY));
    ImGui::OpenPopup("menu");
    native.popupOpen = true;
    // A menu opened where the pointer is (a context menu) was opened by the mouse: it starts without
    // a highlight. One a control opens starts on its first item, for the keys.
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    native.popupPointer = pointer;
    if (std::fabs(pointer.x - view.popupX) <= 2 && std::fabs(pointer.y - view.popupY) <= 2) {
      UiModelPopupHighlight(view.handle, -1);
      highlight = -1;
    }
  }
  PushPopupStyle();
  const bool open = ImGui::BeginPopup("menu");
  PopPopupStyle();
  if (!open) {
    UiModelPopupDone(view.handle, 0);
    return;
  }
  // A menu with no room below its point inside the window opens above it, and one with no room on its
  // right moves left, as the desktop's menus do, so that every item shows.
  const ImVec2 size = ImGui::GetWindowSize(), room = ImGui::GetIO().DisplaySize;
  ImVec2 at(static_cast<float>(view.popupX), static_cast<float>(view.popupY));
  if (at.y + size.y > room.y) at.y = at.y >= size.y ? at.y - size.y : std::max(room.y - size.y, 0.0f);
  if (at.x + size.x > room.x) at.x = std::max(room.x - size.x, 0.0f);
  if (at.x != ImGui::GetWindowPos().x || at.y != ImGui::GetWindowPos().y) ImGui::SetWindowPos(at);
  // The pointer's position against the one the highlight last followed, not ImGui's delta of one
  // frame: a jump between two frames drawn is a move all the same.
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  const bool moved = ImGui::IsMousePosValid(&pointer) &&
                     (pointer.x != native.popupPointer.x || pointer.y != native.popupPointer.y);
  if (moved) native.popupPointer = pointer;
  const float pad = ImGui::GetStyle().ItemSpacing.y / 2;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);  // the highlight goes below the items' text
  draw->ChannelsSetCurrent(1);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(0, 0, 0, 0));
  for (size_t i = 0; i < view.popupItems.size(); ++i) {
    if (i < view.popupSeparators.size() && view.popupSeparators[i]) {
      ImGui::Separator();
      continue;
    }
    const bool ticked = i < view.popupTicks.size() && view.popupTicks[i];
    const bool greyed = i < view.popupGreyed.size() && view.popupGreyed[i];
    const bool highlighted = static_cast<int32_t>(i) == highlight;
    const std::string& item = view.popupItems[i];
    size_t tab = item.find('\t');
    std::string label = UiShownText(UiWithoutMnemonic(item.substr(0, tab)));
    std::string shortcut = tab == std::string::npos ? "" : item.substr(tab + 1);
    if (highlighted) ImGui::PushStyleColor(ImGuiCol_Text, Colour(UI_COLOUR_HIGHLIGHT_TEXT));
    const ImVec2 at = ImGui::GetCursorScreenPos();  // where the item's text starts
    // The shortcut is drawn as its item is, not in ImGui's light grey.
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::GetColorU32(ImGuiCol_Text));
    if (ImGui::MenuItem(label.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(), ticked, !greyed)) {
      UiModelPopupDone(view.handle, static_cast<int32_t>(i) + 1);
      ImGui::CloseCurrentPopup();
    }
    ImGui::PopStyleColor();
    if (greyed) ImGui::BeginDisabled();
    DrawMnemonic(native, item.substr(0, tab), at.x, at.y);
    if (greyed) ImGui::EndDisabled();
    if (highlighted) {
      ImGui::PopStyleColor();
      draw->ChannelsSetCurrent(0);
      const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      draw->AddRectFilled(ImVec2(min.x - pad, min.y - pad), ImVec2(max.x + pad, max.y + pad), Colour(UI_COLOUR_HIGHLIGHT));
      draw->ChannelsSetCurrent(1);
    }
    if (moved && !highlighted && ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), false))
      UiModelPopupHighlight(view.handle, static_cast<int32_t>(i));
  }
  ImGui::PopStyleColor(2);
  draw->ChannelsMerge();
  ImGui::EndPopup();
}

// SDL takes one picture per window: the big icon, or the small one when there is no big one; the
// window manager scales it.
void ApplyIcon(Native& native, const UiWindowView& view) {
  UiWindowIcon icon = view.bigIcon ? view.bigIcon : view.smallIcon;
  const UiIconPicture* picture = UiWindowIconPicture(icon);
  if (icon == native.icon || !picture) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(picture->argb.data()), picture->size,
                                                            picture->size, 32, picture->size * 4,
                                                            SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return;
  SDL_SetWindowIcon(native.window, surface);
  SDL_FreeSurface(surface);
  native.icon = icon;
}

// The picture of pixels scaled into its destination by nearest neighbour: the texture, updated when
// the picture is new, is the read buffer of a framebuffer blit. Rows run top-down in the picture and
// bottom-up in OpenGL, so the blit turns them over.
void DrawSurface(Native& native, const UiSurface& surface, int drawableHeight) {
  if (!LoadFramebufferFunctions()) return;
  if (!native.texture) {
    glGenTextures(1, &native.texture);
    framebufferGl.gen(1, &native.framebuffer);
  }
  glBindTexture(GL_TEXTURE_2D, native.texture);
  if (surface.serial != native.surfaceSerial) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (surface.width != native.textureWidth || surface.height != native.textureHeight) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, surface.width, surface.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                   surface.pixels.data());
      native.textureWidth = surface.width;
      native.textureHeight = surface.height;
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, surface.width, surface.height, GL_BGRA, GL_UNSIGNED_BYTE,
                      surface.pixels.data());
    }
    native.surfaceSerial = surface.serial;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  framebufferGl.bind(GL_READ_FRAMEBUFFER, native.framebuffer);
  framebufferGl.attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, native.texture, 0);
  framebufferGl.bind(GL_DRAW_FRAMEBUFFER, 0);
  const UiRect& d = surface.destination;
  framebufferGl.blit(0, 0, surface.width, surface.height, d.x, drawableHeight - d.y, d.x + d.w,
                     drawableHeight - d.y - d.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  framebufferGl.bind(GL_READ_FRAMEBUFFER, 0);
}

// The frame the window manager put round a window with a caption, once it tells: the estimate
// of where a stored place may go (UiPlaceOnScreen).
std::mutex frameLock;
UiFrameExtents frameExtents = {4, 30, 4, 4};

void MeasureFrame(Native& native, const UiWindowView& view) {
  if (view.flags & (UI_WINDOW_NO_CAPTION | UI_WINDOW_FULLSCREEN)) return;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(native.window, &top, &left, &bottom, &right) != 0 || top <= 0) return;
  native.framed = true;
  std::lock_guard<std::mutex> guard(frameLock);
  frameExtents = {left, top, right, bottom};
}

// Brings the native window in line with the model and draws one frame.
void Render(Native& native, const UiWindowView& view) {
  if (view.text != native.title) {
    SDL_SetWindowTitle(native.window, view.text.c_str());
    native.title = view.text;
  }
  ApplyIcon(native, view);
  const UiRect& r = view.rect;
  if (r.x != native.applied.x || r.y != native.applied.y) SDL_SetWindowPosition(native.window, r.x, r.y);
  // A scroll bar the window gained took its width from the client area: the native window keeps its
  // size. Its smallest size holds the bar besides the client area's.
  if (const bool scrollBar = (view.flags & UI_WINDOW_VSCROLL) != 0; scrollBar != native.scrollBar) {
    native.applied.w += scrollBar ? -UiScrollBarWidth() : UiScrollBarWidth();
    native.scrollBar = scrollBar;
  }
  const int32_t bar = native.scrollBar ? UiScrollBarWidth() : 0;
  if (view.minW + bar != native.appliedMinW || view.minH != native.appliedMinH) {
    SDL_SetWindowMinimumSize(native.window, std::max(view.minW + bar, 1), std::max(view.minH, 1));
    native.appliedMinW = view.minW + bar;
    native.appliedMinH = view.minH;
  }
  if (r.w != native.applied.w || r.h != native.applied.h) SDL_SetWindowSize(native.window, r.w + bar, r.h);
  native.applied = r;
  native.enabled = view.enabled;
  native.last = view;

  SDL_GL_MakeCurrent(native.window, native.gl);
  ImGui::SetCurrentContext(native.imgui);
  NoteTexts(view);
  RefreshFonts(native);
  RendererNewFrame(native);
  ImGui_ImplSDL2_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // The SDL binding reads the mouse buttons globally: a window the pointer is not over, or one that
  // is disabled, must not see them.
  if (SDL_GetMouseFocus() != native.window || !native.enabled) {
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    for (bool& down : io.MouseDown) down = false;
  } else {
    io.MousePos = native.pointer;  // SDL's own record has gone on to the events not yet routed
  }
  native.buttonFrame = false;
  ImGui::NewFrame();
  native.altHeld = SDL_GetKeyboardFocus() == native.window && (eventModifiers & UI_MOD_ALT);
  DrawPicture(view);
  if (native.scrollBar) DrawScrollBar(view);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(r.w, r.h));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("client", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::BeginDisabled(!view.enabled);
  for (const UiWindowView& control : view.controls)
    if (control.visible) DrawControl(native, view.handle, control);
  ImGui::EndDisabled();
  DrawPopup(native, view);
  native.overItem = ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive() || native.popupOpen;
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::Render();
  int w, h;
  SDL_GL_GetDrawableSize(native.window, &w, &h);
  // A window its owner draws keeps the owner's frame: only the menus go on top.
  const bool ownerDrawn = (view.flags & UI_WINDOW_OWNER_DRAWN) != 0;
  if (!ownerDrawn) glViewport(0, 0, w, h);
  if (ownerDrawn) {
  } else if (view.surface || view.glHook) {
    glClearColor(0, 0, 0, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (view.glHook) {
      view.glHook(view.glUser, w, h);
      glViewport(0, 0, w, h);
    }
    if (view.surface) DrawSurface(native, *view.surface, h);
    native.last.surface.reset();  // the model may reuse the picture's memory
  } else {
    glClearColor(((UI_COLOUR_FACE >> 16) & 0xFF) / 255.0f, ((UI_COLOUR_FACE >> 8) & 0xFF) / 255.0f,
                 (UI_COLOUR_FACE & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  RendererDraw(native);
  SDL_GL_SwapWindow(native.window);
  native.lastRender = SDL_GetTicks();
  native.rendered = true;
  native.exposed = false;
  native.pictureSerial = view.pictureSerial;
  native.settleFrames = std::max(native.settleFrames - 1, 0);
  if (!native.framed && !native.hidden) MeasureFrame(native, view);
}

// Whether the model shows the window otherwise than it was drawn last: its texts, states, lists,
// focus, progress, picture, rectangle or menu. Its picture of pixels counts by its serial (Due),
// since the copy drawn lets go of it.
bool ModelChanged(Native& native, const UiWindowView& view) {
  native.last.surface = view.surface;
  const bool changed = !(view == native.last);
  native.last.surface.reset();
  return changed;
}

// Whether the pump draws a window now. A window with an OpenGL hook is drawn when presented and
// when something it shows changed. The others are drawn when something changed: an input reached
// them (then for a few frames, so that ImGui settles), the model shows them otherwise, or they were
// uncovered; at most about 60 times a second, and at once when their picture of pixels is new. A
// window at rest is not drawn at all: the caret of an edit stays on rather than blinking.
bool Due(Native& native, const UiWindowView& view, uint32_t now) {
  if (view.flags & UI_WINDOW_OWNER_DRAWN) return false;
  if (!native.rendered || native.buttonFrame || (view.surface && view.surface->serial != native.surfaceSerial))
    return true;
  if (view.glHook)
    return native.exposed || view.pictureSerial != native.pictureSerial || view.rect.w != native.last.rect.w ||
           view.rect.h != native.last.rect.h;
  if (now - native.lastRender < 16) return false;
  if (ModelChanged(native, view)) native.settleFrames = SETTLE_FRAMES;
  return native.exposed || native.settleFrames > 0;
}

// Brings the window forward for another process, after the user's input at inputTime there: a
// window manager is asked with that time, as it lets a window come forward over the one the user
// works in only for the user's input; without one, or without a time, the window is raised and
// given the focus itself.
void ActivateFor(Native& native, uint32_t inputTime) {
  if (!inputTime || !SdlX11RequestActivation(native.window, inputTime)) Activate(native);
}

// Gives the keys back to the window that a window of this process (from) blocked, as from goes:
// unless another window took them after the user's last input here (see SdlX11TakeFocusBack).
void TakeKeysBack(Native& native, Native& from) {
  if (!SdlX11TakeFocusBack(native.window, from.window, lastInputTime)) Activate(native);
}

// A press of a key that the keyboard map lent a character (SdlX11LentKeyText) types what it meant
// when it went down: that text goes in place of SDL's text for the press. SDL passes the press on
// as a system event, then its key event and its text event, where it has them.
struct LentText {
  bool pending = false;
  std::string text;
} lentText;

// The lent key's text, where SDL gave it none, to the window that has the keyboard.
void RouteLentText() {
  if (!std::exchange(lentText.pending, false) || lentText.text.empty()) return;
  SDL_Window* focus = SDL_GetKeyboardFocus();
  if (!focus) return;
  SDL_Event typed = {};
  typed.type = SDL_TEXTINPUT;
  typed.text.windowID = SDL_GetWindowID(focus);
  SDL_strlcpy(typed.text.text, lentText.text.c_str(), sizeof typed.text.text);
  Route(typed);
}

int32_t SdlPump() {
  if (!OnDisplayThread()) return -1;
  {
    std::lock_guard<std::mutex> guard(clipboardLock);
    if (clipboardPending) SDL_SetClipboardText(pendingClipboard.c_str());
    clipboardPending = false;
  }
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_SYSWMEVENT) {
      RouteLentText();
      if (const uint32_t time = SdlX11InputTime(event)) lastInputTime = time;
      if (const uint32_t time = SdlX11ButtonPressTime(event)) pressTime = time;
      if (SdlX11LentKeyText(event, &lentText.text)) lentText.pending = true;
      continue;
    }
    if (event.type == SDL_TEXTINPUT && std::exchange(lentText.pending, false)) {
      if (lentText.text.empty()) continue;
      SDL_strlcpy(event.text.text, lentText.text.c_str(), sizeof event.text.text);
    }
    if (event.type == SDL_MOUSEBUTTONDOWN) event.button.clicks = ClicksOf(event.button);
    if (event.type == SDL_DISPLAYEVENT) RefreshDisplayAreas();
    Route(event);
    if (event.type != SDL_MOUSEBUTTONDOWN && event.type != SDL_MOUSEBUTTONUP) continue;
    if (Native* native = NativeOf(event.button.windowID)) {
      native->buttonFrame = true;
      break;  // the rest once the press or release is drawn
    }
  }
  RouteLentText();
  AnswerSignal();
  std::vector<UiWindowView> views = UiModelVisibleWindows();
  for (auto it = natives.begin(); it != natives.end();) {
    bool kept = false;
    for (const UiWindowView& view : views) kept |= view.handle == it->first;
    UiWindowView hiddenView;
    if (kept) {
      ++it;
    } else if (it->second.glHeld && UiModelWindowView(it->first, &hiddenView)) {
      if (!it->second.hidden) SDL_HideWindow(it->second.window);
      it->second.hidden = true;
      ++it;
    } else {
      const UiWindow owner = it->second.last.owner;
      // The window it blocked takes the keys again, unless a window of another process (one brought
      // forward for the user) took them from it: as this process may hear of that late, the X
      // server is asked to judge.
      const bool keysElsewhere = it->second.keysLost && !SDL_GetKeyboardFocus();
      auto blocked = natives.find(owner);
      if (!keysElsewhere && blocked != natives.end() && !blocked->second.hidden)
        TakeKeysBack(blocked->second, it->second);
      Drop(it->second);
      it = natives.erase(it);
    }
  }
  const uint32_t now = SDL_GetTicks();
  bool hideCursor = false;
  for (const UiWindowView& view : views) {
    auto found = natives.find(view.handle);
    const bool made = found == natives.end();
    Native* native = made ? Create(view) : &found->second;
    if (!native) continue;
    bool shown = false;
    if (native->hidden) {
      // A frame is drawn while the window is still hidden (the fonts, shaders and buffers are made
      // then, which takes a while), and drawn again as soon as it shows.
      if (!native->rendered && !(view.flags & UI_WINDOW_OWNER_DRAWN)) Render(*native, view);
      // Hidden by its program meanwhile (a tool window hidden to show its switch help alone): it
      // never shows, and goes with the next pump.
      if (!UiIsWindowVisible(view.handle)) continue;
      SDL_ShowWindow(native->window);
      native->hidden = false;
      native->exposed = true;
      native->rendered = false;
      shown = true;
    }
    // A window shown over a window of this process (a box, a dialog opened from a dialog) takes the
    // keys from the window it blocks: a window manager may leave it unfocused (openbox does so with
    // a box, which is a utility window), and the keys would go to the disabled owner.
    if (shown && natives.count(view.owner)) Activate(*native);
    if (std::exchange(native->activations, view.activations) != view.activations)
      ActivateFor(*native, view.activationTime);
    if (Due(*native, view, now)) Render(*native, view);
    hideCursor |= (view.flags & UI_WINDOW_HIDE_CURSOR) && SDL_GetMouseFocus() == native->window;
  }
  SDL_ShowCursor(hideCursor ? SDL_DISABLE : SDL_ENABLE);
  // Events are looked for about 60 times a second while windows are open (a window is drawn only
  // when due); otherwise now and then, for windows that other threads make.
  return natives.empty() ? 50 : 16;
}

void SdlControlChanged(UiWindow, const UiWindowView&, const std::string&) {}
void SdlWindowDestroyed(const UiWindowView&) {}

bool SdlSetClipboard(const char* text) {
  std::lock_guard<std::mutex> guard(clipboardLock);
  pendingClipboard = text;
  clipboardPending = true;
  return true;
}

bool SdlGetClipboard(std::string* text) {
  {
    std::lock_guard<std::mutex> guard(clipboardLock);
    if (clipboardPending || !OnDisplayThread()) {
      *text = pendingClipboard;
      return true;
    }
  }
  char* held = SDL_GetClipboardText();
  *text = held ? held : "";
  SDL_free(held);
  return true;
}

UiRect Rect(const SDL_Rect& rect) { return {rect.x, rect.y, rect.w, rect.h}; }

// The screen and each display's usable area, read on the display thread when SDL starts and when a
// display changes: other threads (a tool's worker placing a box) read this copy, never the X connection.
struct DisplayAreas {
  UiRect screen = {0, 0, 1920, 1080};
  std::vector<UiRect> usable;
};
std::mutex displayAreasLock;
DisplayAreas displayAreas;

void RefreshDisplayAreas() {
  DisplayAreas areas;
  SDL_Rect rect;
  if (SDL_GetDisplayBounds(0, &rect) == 0) areas.screen = Rect(rect);
  for (int i = 0, count = SDL_GetNumVideoDisplays(); i < count; ++i)
    areas.usable.push_back(SDL_GetDisplayUsableBounds(i, &rect) == 0 ? Rect(rect) : areas.screen);
  std::lock_guard<std::mutex> guard(displayAreasLock);
  displayAreas = std::move(areas);
}

UiRect SdlScreenRect() {
  std::lock_guard<std::mutex> guard(displayAreasLock);
  return displayAreas.screen;
}

UiRect SdlWorkArea(UiWindow owner) {
  size_t display = 0;
  if (OnDisplayThread()) {
    auto found = natives.find(owner);
    if (found != natives.end()) display = static_cast<size_t>(std::max(SDL_GetWindowDisplayIndex(found->second.window), 0));
  }
  std::lock_guard<std::mutex> guard(displayAreasLock);
  return display < displayAreas.usable.size() ? displayAreas.usable[display] : displayAreas.screen;
}

std::vector<UiDisplay> SdlDisplays() {
  std::vector<UiDisplay> displays;
  int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(i, &mode) != 0) break;
    const char* name = SDL_GetDisplayName(i);
    displays.push_back({name ? name : "", mode.w, mode.h, static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format)),
                        mode.refresh_rate});
  }
  return displays;
}

bool SdlHasDisplayMode(int32_t w, int32_t h) {
  if (!OnDisplayThread()) return false;
  for (int i = 0, count = SDL_GetNumDisplayModes(0); i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(0, i, &mode) == 0 && mode.w == w && mode.h == h) return true;
  }
  return false;
}

// The native window of a window, made (hidden while the window is) when it has none yet.
Native* HeldNative(UiWindow window, UiWindowView* view) {
  if (!OnDisplayThread() || !UiModelWindowView(window, view)) return nullptr;
  auto found = natives.find(window);
  Native* native = found != natives.end() ? &found->second : Create(*view);
  if (native) native->glHeld = true;
  return native;
}

bool SdlGlMakeCurrent(UiWindow window) {
  UiWindowView view;
  lastGlFailure = UI_GL_OK;
  Native* native = HeldNative(window, &view);
  return native && SDL_GL_MakeCurrent(native->window, native->gl) == 0;
}

bool SdlGlPresent(UiWindow window, int32_t interval) {
  UiWindowView view;
  Native* native = HeldNative(window, &view);
  if (!native || SDL_GL_MakeCurrent(native->window, native->gl) != 0) return false;
  if (interval != native->swapInterval && SDL_GL_SetSwapInterval(interval) == 0) native->swapInterval = interval;
  Render(*native, view);
  return true;
}

const UiBackend sdl = {"sdl",           SdlAvailable,      UiModelMessageBox, SdlPump,         SdlControlChanged,
                       SdlWindowDestroyed, SdlSetClipboard, SdlGetClipboard, SdlWorkArea,     SdlScreenRect,
                       SdlDisplays,     SdlHasDisplayMode, SdlGlMakeCurrent, SdlGlPresent};

}  // namespace

const UiBackend* UiSdlBackend() { return &sdl; }

UiGlFailure UiSdlGlLastFailure() { return lastGlFailure; }

void* UiGlGetProcAddress(const char* name) {
  if (!OnDisplayThread() || !SDL_GL_GetCurrentContext()) return nullptr;
  return SDL_GL_GetProcAddress(name);
}

bool UiGetRawState(UiWindow window, UiRawState* state) {
  if (!OnDisplayThread()) return false;
  auto found = natives.find(window);
  if (found == natives.end()) return false;
  *state = {};
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  for (int i = 0; i < count && i < 512; ++i) state->keys[i] = keys[i] != 0;
  // Over the window (or while it holds the pointer) SDL's own record follows every motion event;
  // elsewhere the pointer is asked for.
  int x, y;
  Uint32 buttons;
  if (SDL_GetMouseFocus() == found->second.window) {
    buttons = SDL_GetMouseState(&x, &y);
  } else {
    int wx, wy;
    buttons = SDL_GetGlobalMouseState(&x, &y);
    SDL_GetWindowPosition(found->second.window, &wx, &wy);
    x -= wx;
    y -= wy;
  }
  state->buttons[0] = (buttons & SDL_BUTTON_LMASK) != 0;
  state->buttons[1] = (buttons & SDL_BUTTON_MMASK) != 0;
  state->buttons[2] = (buttons & SDL_BUTTON_RMASK) != 0;
  state->numLock = (SDL_GetModState() & KMOD_NUM) != 0;
  state->cursorX = x;
  state->cursorY = y;
  return true;
}

bool UiGetFrameMargins(UiWindow window, UiFrameExtents* frame) {
  *frame = {};
  if (!OnDisplayThread()) return false;
  auto found = natives.find(window);
  if (found == natives.end()) return false;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(found->second.window, &top, &left, &bottom, &right) != 0) return false;
  *frame = {left, top, right, bottom};
  return true;
}

int32_t UiKeyLayoutCharacter(int32_t scancode) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  const SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
  return key > 0 && key < 127 ? key : 0;
}

int32_t UiSdlModifierState() { return eventModifiers; }

std::vector<UiRect> UiSdlWorkAreas() {
  std::lock_guard<std::mutex> guard(displayAreasLock);
  return displayAreas.usable.empty() ? std::vector<UiRect>{displayAreas.screen} : displayAreas.usable;
}

UiFrameExtents UiSdlFrameExtents() {
  std::lock_guard<std::mutex> guard(frameLock);
  return frameExtents;
}

uint32_t UiSdlLastInputTime() { return lastInputTime; }
