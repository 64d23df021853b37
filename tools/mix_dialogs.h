// The sound mixers' option dialogs of the file browser ("Mi&x in sound"): "KIVOMDLG" for a
// main-format video and "KRVMDLG" for an older-format one. Each names the sound to mix in and the
// output, shows the mixer's saved switches (KivoMixSwitches, KorvaMixSwitches) as controls, and
// starts the mixer as a process or queues it in the batch editor.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"

// The browser's actions on its selection text: the video first, the sound second (swapped when only
// the second name is a video of the format).
void ToolDlgKivoMix(UiWindow owner, const char* selection);
void ToolDlgKorvaMix(UiWindow owner, const char* selection);

intptr_t ToolDlgMixProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second);
// Switches to controls, and controls to the saved switches (true when sound and output are named).
void ToolDlgKivoMixFill(UiWindow dialog);
bool ToolDlgKivoMixStore(UiWindow dialog);
void ToolDlgKorvaMixFill(UiWindow dialog);
bool ToolDlgKorvaMixStore(UiWindow dialog);

// One run's state, set before the dialog shows and left by the store for the line.
struct MixDialogState {
  int32_t kivo = 1;         // 1 the main-format mixer, 0 the older-format one
  int32_t secondGen = 0;    // the video is of the second generation: the output proposes ".kv2"
  std::string video, sound, output;
};
MixDialogState& MixDialog();
