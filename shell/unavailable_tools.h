// The entry of a tool that this build does not have: "This tool is not available in this build." and
// the status 1.
#pragma once

#include <cstdint>

#include "shell/entry.h"

// The message box of an entry that is not built; returns 1.
int32_t ToolNotAvailable();
