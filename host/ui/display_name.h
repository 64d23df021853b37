// The name of the display this process's windows show on, for what the processes of one user share
// per display (which windows cascade together, which batch editor takes a hand-off).
#pragma once

#include <string>

// $DISPLAY, else $WAYLAND_DISPLAY, of a process with windows; empty headless.
std::string UiDisplayName();
