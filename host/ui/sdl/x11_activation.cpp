#include "host/ui/sdl/x11_activation.h"

#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstring>

uint32_t SdlX11InputTime(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg->subsystem != SDL_SYSWM_X11) return 0;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  switch (x.type) {
    case KeyPress: case KeyRelease: return static_cast<uint32_t>(x.xkey.time);
    case ButtonPress: case ButtonRelease: return static_cast<uint32_t>(x.xbutton.time);
    default: return 0;
  }
}

uint32_t SdlX11ButtonPressTime(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg->subsystem != SDL_SYSWM_X11) return 0;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  // Buttons 4 to 7 are the wheel's notches, which SDL passes on as wheel events.
  const bool wheel = x.xbutton.button >= 4 && x.xbutton.button <= 7;
  return x.type == ButtonPress && !wheel ? static_cast<uint32_t>(x.xbutton.time) : 0;
}

bool SdlX11RequestActivation(SDL_Window* window, uint32_t inputTime) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  // A window manager holds the selection WM_S<screen> while it manages the screen.
  const int screen = DefaultScreen(display);
  char selection[32];
  SDL_snprintf(selection, sizeof selection, "WM_S%d", screen);
  if (XGetSelectionOwner(display, XInternAtom(display, selection, False)) == None) return false;
  XEvent request = {};
  request.xclient.type = ClientMessage;
  request.xclient.window = info.info.x11.window;
  request.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = 1;  // the source: an application
  request.xclient.data.l[1] = static_cast<long>(inputTime);
  request.xclient.data.l[2] = None;  // the window active in this process: none
  XSendEvent(display, RootWindow(display, screen), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
  return true;
}

bool SdlX11TakeFocusBack(SDL_Window* window, SDL_Window* from, uint32_t inputTime) {
  SDL_SysWMinfo info, fromInfo;
  SDL_VERSION(&info.version);
  SDL_VERSION(&fromInfo.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  const Window fromWindow =
      SDL_GetWindowWMInfo(from, &fromInfo) && fromInfo.subsystem == SDL_SYSWM_X11 ? fromInfo.info.x11.window : None;
  Display* display = info.info.x11.display;
  const Window own = info.info.x11.window;
  // The X server gives the focus only to a window that is shown (a minimised one is not).
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, own, &attributes) || attributes.map_state != IsViewable) return true;
  if (inputTime) XSetInputFocus(display, own, RevertToNone, inputTime);
  // The answer comes after the request above was carried out or refused.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus != own) {
    if (focus != None && focus != PointerRoot && focus != fromWindow) return true;  // another window has it
    XSetInputFocus(display, own, RevertToNone, CurrentTime);
  }
  XRaiseWindow(display, own);
  XFlush(display);
  return true;
}

bool SdlX11RightAltIsAltGr(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!keyboard) return false;
  bool altGr = false;
  // The key is found by its name in the keyboard map (RALT), whatever its keycode and symbols.
  if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
    XkbStateRec state = {};
    XkbGetState(display, XkbUseCoreKbd, &state);
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
      if (std::strncmp(keyboard->names->keys[code].name, "RALT", XkbKeyNameLength) != 0) continue;
      KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), state.group, 0);
      if (symbol == NoSymbol) symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
      altGr = symbol == XK_ISO_Level3_Shift || symbol == XK_Mode_switch;
      break;
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return altGr;
}
