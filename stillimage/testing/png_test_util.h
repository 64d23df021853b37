// Test helpers: PNG files built chunk by chunk (CRC and zlib from zlib itself, not from the library
// under test), files and folders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stillimage/testing/libpng_reference.h"

// The signature, then chunks appended with Chunk.
Bytes PngSignature();
void PngChunk(Bytes& file, const char* type, const Bytes& data);
Bytes PngIhdr(uint32_t width, uint32_t height, int depth, int colourType, int interlace = 0);
Bytes Zlib(const Bytes& raw, int level = 6);
// A whole file: IHDR, the extra chunks, one IDAT over `raw` (filter bytes included), IEND.
Bytes PngFile(const Bytes& ihdr, const Bytes& raw, const std::vector<std::pair<std::string, Bytes>>& extra = {});

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
// A fresh, empty folder for one test.
std::string TestFolder(const std::string& name);
// Runs `save` in a child process that may write files of at most `limit` bytes; true when the child
// ran and `save` returned true.
bool RunUnderFileLimit(uint64_t limit, const std::function<bool()>& save);
