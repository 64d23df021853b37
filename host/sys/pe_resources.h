// A small reader of the resources of Windows executables (PE32 and PE32+ ".exe" and ".scr" files),
// enough to take a string table out of a player that has videos appended: the string-table block
// (resource type RT_STRING, the block number as its id, the first language) as UTF-16 units.
//
// Every offset and count comes from the file, so each is checked against the file before it is used;
// the directory is walked to a fixed depth, so offsets that point back into it cannot make a loop.
#pragma once

#include <cstdint>
#include <vector>

#include "host/sys/byte_source.h"

// Resource type of string tables. Block n holds the strings 16 x (n - 1) to 16 x n - 1, each as a
// 16-bit length followed by that many UTF-16 units.
constexpr uint32_t PE_RESOURCE_STRING = 6;
// The largest string-table block: 16 strings of at most 65535 units and their lengths.
constexpr uint32_t PE_STRING_BLOCK_MAX_BYTES = 16 * 2 * (65535 + 1);

// The units of string-table block `block`; false when the source is no PE file, has no such block,
// or a structure on the way lies outside the file.
bool PeReadStringBlock(const HostByteSource& source, uint32_t block, std::vector<uint16_t>* units);
