// The codec code: one word that carries the video format choice between the compressor command's
// switches, the options dialog and the command.
//
//   bits 0-9    format version: 100 (first generation, older file form), 101 (first generation),
//               200 (second generation), 270 (second generation HDR), plus 1 for sound coding 1.1 with
//               the second generation (201, 271); 0 = not chosen
//   bits 11-13  slices code: 0 default, 1 .. 4 = 2, 3, 4, 8 slices
//   bits 14-15  deblock code: 1 no up-down, 2 no left-right, 3 none
//   bits 16-17  VAQ code: 1 none, 2 light, 3 heavy
#pragma once

#include <cstdint>

typedef uint32_t KivoCodecCode;

inline uint32_t KivoCodecVersion(KivoCodecCode code) { return code & 0x3FF; }
inline uint32_t KivoCodecSlices(KivoCodecCode code) { return (code >> 11) & 7; }
inline uint32_t KivoCodecDeblock(KivoCodecCode code) { return (code >> 14) & 3; }
inline uint32_t KivoCodecVaq(KivoCodecCode code) { return (code >> 16) & 3; }

// Reads and removes the codec switches of a command text ("V", "Kivo1", "Kivo1Old", "Kivo2",
// "Kivo2HDR", "KivoAudio2", "KivoAudio11Deprecated", "Slices", "NoDeblockUpDown",
// "NoDeblockLeftRight", "NoDeblock", "NoVAQ", "LightVAQ", "HeavyVAQ") and returns their code.
KivoCodecCode KivoCompParseCodecSwitches(char* commandText);
// Appends the switch text of a code (" /v2 /slices8 /nodeblock" and the like) at text, which must
// have room for 80 more bytes, and returns the new end.
char* KivoCompFormatCodecSwitches(KivoCodecCode code, char* text);
