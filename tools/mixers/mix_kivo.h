// The main-format sound mixer command ("kivomix"): opens a sound through the audio input, makes it one
// or more new sound tracks (one per channel of a 5.1 or 7.1 source) and has the track mixer write the
// main-format input again with them; the sound name "-" removes the track of the given id. Runs in
// the tool window "kivomix" and ends with a ToolExitCode: 0 done, 8001 cancelled, 8002 the sound or
// the input cannot be read, 8003 no overwrite, 8005 switch error, 8006 the output cannot be made,
// 8007 a failed write.
#pragma once

#include <cstdint>

#include "host/ui/ui.h"
#include "shell/entry.h"
#include "shell/tool_runner.h"

int32_t MixKivoCommand(InstanceHandle instance, char* commandText, int32_t showCommand);
ToolExitCode MixKivoWorker(char* commandText, UiWindow dialog);
int32_t MixKivoCommandHandler(int32_t id, UiWindow dialog);
void MixKivoUpdateStatus(UiWindow dialog);

// Tests: a function the worker calls on its thread at each frame the mixer reaches (0-based).
using MixKivoFrameHook = void (*)(UiWindow dialog, uint32_t frame);
void MixKivoSetFrameHook(MixKivoFrameHook hook);
// Tests: the exit status of the last View player that ended, -1 before one has.
int32_t MixKivoLastViewStatus();

extern const char* const kMixKivoSyntax;
extern const char* const kMixKivoAbout;
