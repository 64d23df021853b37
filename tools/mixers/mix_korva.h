// The older-format sound mixer command ("korvamix"): copies an older-format file chunk by chunk and
// removes one sound track (the sound name "-") or codes new sound in its place. The header, tables,
// trees, video and the other tracks are copied byte for byte, so the frame chunks start where the
// input's do. The output is written under a temporary name and replaces the output at the end. Runs in
// the tool window "korvamix" and ends with a ToolExitCode: 0 done, 8001 cancelled, 8002 the input or
// the sound cannot be read or coded, 8003 no overwrite, 8005 switch error, 8006 the output cannot be
// made, 8007 a failed write.
#pragma once

#include <cstdint>

#include "host/ui/ui.h"
#include "shell/entry.h"
#include "shell/tool_runner.h"

int32_t MixKorvaCommand(InstanceHandle instance, char* commandText, int32_t showCommand);
ToolExitCode MixKorvaWorker(char* commandText, UiWindow dialog);
int32_t MixKorvaCommandHandler(int32_t id, UiWindow dialog);
void MixKorvaUpdateStatus(UiWindow dialog);

// Tests: a function the worker calls on its thread after each frame chunk it copies (0-based index).
using MixKorvaFrameHook = void (*)(UiWindow dialog, uint32_t entry);
void MixKorvaSetFrameHook(MixKorvaFrameHook hook);

extern const char* const kMixKorvaSyntax;
extern const char* const kMixKorvaAbout;
