// What the SDL back end asks of an X11 window manager and of the X server's keyboard map itself. A
// window manager lets a window of one process come forward over the window the user works in only on
// a request that carries the time of the user's input that asked for it, and SDL has no call that
// takes such a time; nor does SDL tell when the user pressed a button, only when the program got to
// it. Kept apart so that Xlib's names stay out of the back end.
#pragma once

#include <SDL.h>

#include <cstdint>

// The X server's time of a key or button event that SDL passed on as a system event; 0 for any
// other event.
uint32_t SdlX11InputTime(const SDL_Event& event);
// The X server's time of a press of a mouse button, not of the wheel, that SDL passed on as a system
// event (ahead of its SDL_MOUSEBUTTONDOWN); 0 for any other event.
uint32_t SdlX11ButtonPressTime(const SDL_Event& event);
// Asks the window manager to make the window active, as an application does for the user's input
// at inputTime (_NET_ACTIVE_WINDOW, source 1). False, asking nothing, where the window is not on
// X11 or no window manager runs.
bool SdlX11RequestActivation(SDL_Window* window, uint32_t inputTime);
// Gives the keyboard focus back to the window, and raises it, as a window of this process that had
// it (from) goes after the user's input at inputTime (0: none yet). The focus is set at that time, so
// that the X server refuses it where a newer change took the focus meanwhile: a window of another
// process brought forward for the user on that input, which this process may not have heard of yet.
// Only where the focus is still on from or on no window is it taken as of now (from went without
// the user's input since it took the focus). False, doing nothing, where the window is not on X11.
bool SdlX11TakeFocusBack(SDL_Window* window, SDL_Window* from, uint32_t inputTime);
// Whether the keyboard map makes the right Alt key AltGr: its first symbol shifts to the third level
// (ISO_Level3_Shift) or switches the group (Mode_switch), as on gb, de, fr and pl layouts; on a us
// layout it is Alt_R. False where the window is not on X11.
bool SdlX11RightAltIsAltGr(SDL_Window* window);
