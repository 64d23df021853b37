// The batch editor ("zelbatch"): a list of command lines in a text control, run one after another as
// processes of their own, each line marked with a status prefix from its exit code; saved and loaded
// as a ".zlst" file byte for byte. Other processes queue lines into a running editor through the
// hand-off socket (host/sys/batch_handoff.h).
//
// A line (trimmed) is empty or a comment ("#", also every marked line) and skipped; "Cd" folder;
// "Pause" [text]; "Wait" n [s|m|h]; "Wait until" h[:mm][am|pm]; a tool word of this program
// ("Kivoc", "Kivo2c", "Kivo2c64", "KivoMix", "Korva", "KorvaMix", "KivoConv", "Zel2Exe"), started as
// this program with the line and "/# /#<dialog>"; or any other command line, started as it stands.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"
#include "shell/entry.h"
#include "shell/tool_runner.h"
#include "tools/batch/text_string.h"

// The status prefixes in index order: 0 done, 1 running, 2 error returned, 3 error running, 4 to 10
// for the exit codes 8001 to 8007.
constexpr int32_t BATCH_STATUS_COUNT = 11;
extern const char* const BatchStatusLabels[BATCH_STATUS_COUNT];

constexpr uint32_t BATCH_INBOX_SIZE = 0x20000;

// The prefix index of a process's exit status (its low 8 bits; 65 to 74 stand for 8001 to 8010,
// -1 for a status that cannot be read).
int32_t BatchStatusIndex(int32_t status);

// The tool entry: owner from "#", auto-close with "AutoClose;#", then the tool window "zelbatch".
// 1; but where nobody can press a button (headless), a list run with "/R" ends the editor, and
// under "AutoClose" with the list's result: 0 when every line ended done, else the status of the
// first line that did not (1 for one that could not be started). Without "/R" it closes at once.
int32_t BatchCommand(InstanceHandle instance, char* commandText, int32_t showCommand);
ToolExitCode BatchWorker(char* commandText, UiWindow dialog);
int32_t BatchCommandHandler(int32_t id, UiWindow dialog);
intptr_t BatchMessageHook(UiWindow window, uint32_t message, uintptr_t first, intptr_t second);

// Removes the first "/" + letter (either case) that is followed by the end or a character below "0",
// outside double-quoted runs; true when there was one.
bool BatchTakeFlag(StrObject* command, char letter);

// The list text with every repeated folder change removed: a "Cd" line whose folder equals that of
// the "Cd" line before it (without regard to case) goes.
void BatchDropRepeatedCd(StrObject* text);
// The first line (a line runs up to and including its LF) whose trimmed text is neither empty nor
// begins with "#": its start, or -1. line gets its trimmed text.
int32_t BatchFindNextLine(StrObject* text, StrObject* line);
// The bytes of a list file for the text: every line ended by CR LF (the text control ends a typed
// line with a bare LF).
std::string BatchListFileText(const char* text, int32_t length);
// The milliseconds a "Wait" line's argument (what follows "Wait") asks for; 0 when it is not
// understood or comes to 0. minuteOfDay is the local time's hour x 60 + minute.
uint32_t BatchWaitMs(StrObject* argument, int32_t minuteOfDay);

// Tests: the program that tool lines start (null: this one); the editor's dialog while it runs.
void BatchSetToolsProgram(const char* path);
UiWindow BatchEditorDialog();
