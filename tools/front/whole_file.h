// Writing a whole text file so that a failure never costs the file that was there: the bytes go to
// "<name>.tmp", which then replaces the file in one step.
#pragma once

#include <cstddef>

// True once name holds the bytes; false (name as it was, no temporary file left) on any failure.
bool ToolWriteWholeFile(const char* name, const char* bytes, size_t length);
