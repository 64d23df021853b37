// The converter command ("kivoconv"): reads any input the input reader opens, through its filters, and
// writes a video file (AVI, MP4), numbered stills (PNG, TGA, BMP, TIF, JPG, EXR) or a sound file (WAV
// or RF64, or raw samples) chosen by the output name's extension, in the tool window "kivoconv".
// The process ends with a ToolExitCode: 0 done, 8001 cancelled by the user, 8002 input error, 8003 no
// overwrite, 8004 alpha missing and the user cancelled, 8005 switch error, 8006 the output cannot be
// made or equals an input, 8007 write failure, 8008 the output cannot keep alpha and the user
// cancelled.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"
#include "shell/entry.h"
#include "shell/tool_runner.h"

// Sound output types of ConvSoundOutputType.
enum ConvSoundOutput : int32_t { CONV_SOUND_NONE = 0, CONV_SOUND_WAVE = 1, CONV_SOUND_RAW = 2 };

int32_t ConvCommand(InstanceHandle instance, char* commandText, int32_t showCommand);
ToolExitCode ConvWorker(char* commandText, UiWindow dialog);
int32_t ConvCommandHandler(int32_t id, UiWindow dialog);
// The message callback of the reader, the audio input and the writer: the text becomes the status
// line; kind 2 shows it and stops the work, kind 3 stops silently, kind 4 shows it. Non-zero: stop.
int32_t ConvMessage(const char* text, int32_t kind);
void ConvUpdateStatus(UiWindow dialog);

// Tests of the output name's extension, compared whole without regard to case.
bool ConvOutputIsExr(const char* name);
int32_t ConvSoundOutputType(const char* name);

// Tests: a function the worker calls on its thread after each frame or sound block it writes, with
// the count done so far, and with 0 before the first frame is read.
using ConvProgressHook = void (*)(UiWindow dialog, uint64_t done);
void ConvSetProgressHook(ConvProgressHook hook);
// Tests: the name the sound file is written under until it is complete.
std::string ConvSoundTempName(const char* output);

extern const char* const kConvSyntax;
extern const char* const kConvAbout;
