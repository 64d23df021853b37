// Entries of the tools that this build does not have yet. Each shows "This tool is not available in
// this build." and returns 1; a module that brings a tool replaces its entry here with its own.
#pragma once

#include <cstdint>

#include "shell/entry.h"

int32_t KorvaCompressCommand(InstanceHandle instance, char* commandText, int32_t showCommand);

// The message box of an entry that is not built; returns 1.
int32_t ToolNotAvailable();
