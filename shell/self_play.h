// Self-playing executables: a player with videos appended and, in its command area, a text that
// names where they start (":512 :1048576 /L"). The input reader, the audio input, the file sniffer and
// the video-to-executable tool find the area and read the text through these functions.
//
// Our players are ELF files and carry the command area as a block in their data, in one of three
// forms, tried in this order:
//   wide 512: 64 UTF-16 "~", 768 bytes, 64 more "~" (1024 bytes); a text of fewer than 512 characters
//             written as 16-bit units over the "~"s, ending at the first "~" left
//   wide 256: the same with 256 bytes between the runs (512 bytes); fewer than 256 characters
//   narrow:   "SELFPLAY", 208 zero bytes, "KORVANE!"; fewer than 208 characters after "SELFPLAY",
//             ending at the first zero byte
// An area with a text written into it no longer shows the first run of a wide form; it is recognised by
// its text (which starts with ":") followed by "~" units up to the area's end. Windows players (".exe"
// and ".scr" in PE form) carry the text in their string table instead: block 2 (string 16), else 1.
#pragma once

#include <cstdint>

#include "host/sys/byte_source.h"

enum SelfPlayForm : int32_t { SELF_PLAY_WIDE_512 = 0, SELF_PLAY_WIDE_256 = 1, SELF_PLAY_NARROW = 2 };

// Where a command area lies: the offset of its first text byte and its form.
struct SelfPlayArea {
  int32_t form;     // SelfPlayForm
  uint64_t offset;  // wide forms: the first marker; narrow: 8 bytes after "SELFPLAY"
};

// Characters the text of a form holds at most (one less than its room).
uint32_t SelfPlayTextLimit(int32_t form);

// The first position where marker 1 stands and marker 2 stands `gap` bytes after its end, or -1. The
// source is scanned from its start in 32,768-byte pieces.
int64_t SelfPlayFindMarker(const HostByteSource& source, const uint8_t* marker1, uint32_t length1, uint32_t gap,
                           const uint8_t* marker2, uint32_t length2);

// The first command area of the first form found (as made, or with a text written into it).
bool SelfPlayFindArea(const HostByteSource& source, SelfPlayArea* area);

// The text of an area as 8-bit characters, zero-terminated; `text` holds 513 bytes.
bool SelfPlayReadText(const HostByteSource& source, const SelfPlayArea& area, char* text);

// The first ":" followed by a decimal digit, and its run of digits as a byte offset; false when there
// is none or it does not fit in 64 bits.
bool SelfPlayFirstOffset(const char* text, uint64_t* offset);
bool SelfPlayFirstOffset(const uint16_t* units, uint32_t count, uint64_t* offset);

// The offset of the first appended video of an executable: from the PE string table when the file is
// a PE file, else from its command area. False when there is no text with an offset, or the offset
// lies at or beyond the file's end.
bool SelfPlayFindVideoOffset(const HostByteSource& source, uint64_t* offset);
bool SelfPlayFindVideoOffset(const char* path, uint64_t* offset);
