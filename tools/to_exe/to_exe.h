// The video-to-executable tool ("zel2exe"): joins videos of the two own formats to a copy of a
// player executable and writes, into the copy's command area, where they start and the player
// switches (":512 :1048576 /L"), so that the result plays them by itself. The result is the player
// padded with zeros to a multiple of 512 bytes, then each video padded likewise.
//
// The output is written to "<output>.tmp" and replaces the output only when complete; it gets the
// player's permission bits. Exit codes: 0 done, 8001 cancelled, 8002 an input cannot be read (the
// player, a video, no command area, a text too long for it), 8003 no overwrite, 8005 names missing,
// 8006 the output names an input or cannot be made, 8007 a write failed.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"
#include "shell/entry.h"
#include "shell/self_play.h"
#include "shell/tool_runner.h"

struct BufFile;

constexpr uint32_t TO_EXE_MAX_VIDEOS = 256;

// The tool entry: owner from "#", auto-close with "AutoClose;#", then the tool window "zel2exe";
// waits for a result started with View.
int32_t ToExeCommand(InstanceHandle instance, char* commandText, int32_t showCommand);
ToolExitCode ToExeWorker(char* commandText, UiWindow dialog);
int32_t ToExeCommandHandler(int32_t id, UiWindow dialog);

// Appends source from byte start to its end to output, then zeros up to a multiple of 512 of the
// bytes copied. 0, or the exit code of the failure (after its message): 8002 the source does not
// open or ends early, 8007 a write failed, 8001 cancelled.
ToolExitCode ToExeCopyPadded(BufFile* output, const char* source, uint64_t start);
// Status kinds: 0 a progress line (shown at most every 500 ms), 1 the same at once, 2 an error
// shown in a box that cancels, 3 cancel silently. Returns whether the work is cancelled.
bool ToExeStatus(const char* text, int32_t kind);
// Runs the finished executable by its full path and waits for it, then gives the run counter back
// (View takes it, so that one result runs at a time). One that cannot be started (deleted, not
// executable) is reported in an error box.
void ToExeRunThread();

// The command area of a player as the tool takes it: the first match of the wide 512-character form,
// then the wide 256-character form, then the narrow form. False when there is none, when the first
// area found is not all "~" (zero bytes for the narrow form) inside, or when the player already
// carries a text (a finished self-playing executable, whose written area could hold a run of the
// smaller wide form).
bool ToExeFindArea(const HostByteSource& player, SelfPlayArea* area);
// The bytes a text is written as over an area: 16-bit units for the wide forms, bytes for the
// narrow one; no terminator (the area's own "~" or zero bytes end it).
std::string ToExeAreaBytes(int32_t form, const std::string& text);

// The self-play text of videos that are `sizes` bytes long (from their start offsets) after a player
// of playerSize bytes, and the switches: " :<offset>" each, a blank and the switches, leading blanks
// removed; the finished size in total.
std::string ToExeSelfPlayText(uint64_t playerSize, const uint64_t* sizes, uint32_t count, const char* switches,
                              uint64_t* total);

// Tests: called on the worker after each piece it copies, with the bytes copied of that source.
void ToExeSetCopyHook(void (*hook)(UiWindow dialog, uint64_t copied));
extern const char* const kToExeAbout;
