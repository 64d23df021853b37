// Tests only: how long a program lives after its window goes from an X display, as a client that
// watches the window sees it go (unmapped or destroyed), for tests of how promptly a program ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>

struct WindowToExit {
  bool watched = false;  // the window existed when the watch began
  bool ended = false;    // the program ended within the patience (and was reaped)
  int status = -1;       // its wait status
  double seconds = 0;    // from the window's going to the program's end; 0 when it ended first
};

// Watches `window` (an id as xwininfo prints it) of `display`, then runs `action` (the key that ends
// the program, say) and waits up to `patienceSeconds` for the program `pid` to end, reaping it.
WindowToExit WatchWindowToExit(const std::string& display, const std::string& window, pid_t pid,
                               const std::function<void()>& action, int patienceSeconds);

// The shortest time from the window's going to the program's end over up to `tries` runs, stopping
// at the first within `enough`: each run `start` starts the program and waits for its window to
// show and have the keyboard, returning the program's id and the window's (-1 and empty when the
// window did not show), and `action` ends it. A run that goes wrong ends the tries with -1 and says
// why in *failure.
double ShortestWindowToExit(const std::string& display, int tries, double enough,
                            const std::function<std::pair<pid_t, std::string>()>& start,
                            const std::function<void()>& action, int patienceSeconds, std::string* failure);
