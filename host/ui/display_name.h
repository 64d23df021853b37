// The name of the display this process's windows show on, for what the processes of one user share
// per display (which windows cascade together, which batch editor takes a hand-off).
#pragma once

#include <string>

// $DISPLAY, else $WAYLAND_DISPLAY, of a process with windows, in the form UiSameDisplayName gives;
// empty headless.
std::string UiDisplayName();

// One name for each X screen, read as X reads "[protocol/][host]:display[.screen]": the display and
// screen numbers in decimal (screen 0 when not given), and no host for a connection through the
// local socket, which is what an empty host, the host "unix" and the protocol "unix" or "local" ask
// for. So ":71", ":71.0", "unix:71" and "unix/:71" give ":71.0". A host that goes over the network,
// "localhost" among them, is kept: its server may be another one (a forwarded display). A name that
// is no X display name (a Wayland socket's) comes back as it is.
std::string UiSameDisplayName(const std::string& name);
