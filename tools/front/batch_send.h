// The front end's side of the hand-off to the batch editor: find a running editor that takes
// hand-offs (or start one on "Default.zlst" in the tools folder) and queue a command line into it.
#pragma once

#include <cstdint>
#include <string>

// The socket of a batch editor on this process's display that takes hand-offs, found within 1000 ms;
// the first round without one starts "ZELVideo64 ZELBatch <tools folder>Default.zlst /#<frame> /D" and the time starts again.
// Empty, after the notice "Error loading the ZEL scheduler.", when none answers or the start fails,
// and at once when the socket folder is not this user's own (why goes to stderr).
std::string BatchFindOrStart();
// Queues the text into that editor, again while it is full, for at most 1000 ms: 1 when it took it,
// 0 when the line is dropped.
int32_t BatchSendLine(const char* text);
