// The text of keys that the keyboard map lends a character for a moment. On-screen keyboards,
// password managers' auto-type and xdotool type a character the layout lacks by mapping a key that
// the layout leaves without a symbol to it, pressing that key and mapping it back. SDL reads a key's
// text with the map as it stands when SDL gets to the key, which may be a map or two later: the
// letter is lost, or typed as the next one. A thread of this back end therefore takes the keys that
// go to the windows on an X connection of its own, as they come, and reads each lent key with the
// map in force when it went down, the map's changes taken in the order they came with the keys.
// Kept apart so that Xlib's names stay out of the back end.
#pragma once

#include <SDL.h>

#include <string>

// Makes the window's keys known to the reading thread (started with the first window) before the
// window is shown. Nothing where the window is not on X11 or the display cannot be opened again.
void SdlX11WatchKeys(SDL_Window* window);
// For a key press that SDL passed on as a system event: whether the key is one the layout leaves
// without a symbol, which may have been lent a character when it went down. *text is what the key
// typed then, in UTF-8 (empty for none); it stands for any text SDL gives for that press. A press
// whose map the thread could not read before the key was mapped anew types nothing: it is late only
// when the thread was not given the processor for as long as the lending program kept the key
// mapped (about a quarter of xdotool's delay). False for every other event and key, whose text SDL
// gives rightly.
bool SdlX11LentKeyText(const SDL_Event& event, std::string* text);
// Ends the reading thread (at the end of the process).
void SdlX11StopWatchingKeys();
