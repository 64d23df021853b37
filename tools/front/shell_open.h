// Opening a file or a web address with the desktop's default program, as the front end and the
// tools' Open buttons do, without ever holding up the window that asked.
#pragma once

#include <cstdint>
#include <functional>

// How long the opener may run before what it opens counts as shown: under a window manager without a
// desktop, xdg-open runs the program itself and keeps running while that program is open.
constexpr uint32_t TOOL_OPENER_PATIENCE_MS = 10000;

// Opens target (a name relative to folder when folder is neither null nor empty, or a web address).
// The answer comes later, on the calling thread while it serves its messages: answer(true) once the
// opener ends well or still runs after TOOL_OPENER_PATIENCE_MS, answer(false) when it ends before
// that with one of its own failures (no such file, no program for the type, the program failed). An
// opener that cannot start is answered false at once, before this returns. An opener that runs on
// is looked at until it ends, so that no ended process is left uncollected.
void ToolShellOpen(const char* target, const char* folder, std::function<void(bool opened)> answer);
