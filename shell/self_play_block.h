// The command area the stand-alone players carry in their data, for the video-to-executable tool to
// write a self-play text into (":512 :1048576 /L"; see self_play.h for the forms and how they are
// found). Both players hold the wide form, 512 UTF-16 "~"; the older-format player holds the narrow
// form too ("SELFPLAY", 208 zero bytes, "KORVANE!"). The blocks are linked only into the players,
// never into the tools program, whose file must not look like a player to the sniffer.
#pragma once

#include <cstdint>

constexpr uint32_t SELF_PLAY_BLOCK_UNITS = 512;
constexpr uint32_t SELF_PLAY_BLOCK_NARROW_ROOM = 208;

// The text of a wide area: its 16-bit units as 8-bit characters up to the first "~" or zero unit,
// at most 512, zero-terminated (`text` holds 513 bytes). Units are read one by one through volatile
// accesses: the area changes in the file after the program is built.
void SelfPlayWideText(const volatile uint16_t* units, char* text);
// The text of a narrow area: its 208 bytes up to the first zero byte, zero-terminated (`text` holds
// 209 bytes).
void SelfPlayNarrowText(const volatile uint8_t* room, char* text);

// The text written into this program's wide area; empty in a player as built.
const char* SelfPlayBlockText();
// The text written into this program's narrow area (the older-format player only).
const char* SelfPlayBlockNarrowText();
