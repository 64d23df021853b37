/*
 * Translates codec switches between command text and one packed number. Parsing starts from the
 * numeric "V" value, which may itself be a packed code, and lets named switches override its
 * fields. Formatting goes the other way, appending one switch per field that is not at its
 * default.
 */
#include "kivo/encode/kivo_codec_switches.h"

#include <cstring>

#include "shell/file_names.h"
#include "shell/switches.h"

KivoCodecCode KivoCompParseCodecSwitches(char* text) {
  uint32_t v = static_cast<uint32_t>(SwitchGetInt(text, "V", 0));
  uint32_t b = v & 0x3FF;
  bool gen1, gen2, hdr, oldAudio = false;
  // Up to 3 the value is a generation number, above that a full version: 271 means second
  // generation, HDR and, being odd, the old audio.
  if (b > 3) {
    gen2 = b >= 200;
    hdr = b >= 270;
    gen1 = b > 0 && b < 200;
    oldAudio = gen2 && (v & 1);
  } else {
    gen1 = b == 1;
    hdr = b == 3;
    gen2 = b == 2 || b == 3;
  }
  // A slices code of the "V" value above 4 names no slice count: the default.
  uint32_t slices = (v >> 11) & 7;
  if (slices > 4) slices = 0;
  // Any other count leaves the code from "V" in place.
  switch (SwitchGetInt(text, "Slices", 0)) {
    case 2: slices = 1; break;
    case 3: slices = 2; break;
    case 4: slices = 3; break;
    case 8: slices = 4; break;
  }
  bool noDeblock = SwitchPresent(text, "NoDeblock");
  bool noLeftRight = SwitchPresent(text, "NoDeblockLeftRight");
  bool noUpDown = SwitchPresent(text, "NoDeblockUpDown");
  // The first switch present in this order wins; the bits of "V" count when none is given.
  uint32_t deblock = noDeblock ? 3 : noLeftRight ? 2 : noUpDown ? 1 : (v >> 14) & 3;
  bool heavy = SwitchPresent(text, "HeavyVAQ");
  bool light = SwitchPresent(text, "LightVAQ");
  bool none = SwitchPresent(text, "NoVAQ");
  uint32_t vaq = heavy ? 3 : light ? 2 : none ? 1 : (v >> 16) & 3;
  bool audio11 = SwitchPresent(text, "KivoAudio11Deprecated");
  bool audio2 = SwitchPresent(text, "KivoAudio2");
  if (audio11)
    oldAudio = true;
  else if (audio2)
    oldAudio = false;
  bool kivo1 = SwitchPresent(text, "Kivo1");
  bool kivo1Old = SwitchPresent(text, "Kivo1Old");
  bool kivo2 = SwitchPresent(text, "Kivo2");
  bool kivo2Hdr = SwitchPresent(text, "Kivo2HDR");

  uint32_t version;
  if (kivo2 || kivo2Hdr || (gen2 && !kivo1 && !kivo1Old)) {
    // A named generation beats the numeric one: V=3 alone gives 270, but with Kivo2 it gives 200.
    version = (kivo2Hdr || (hdr && !kivo1 && !kivo1Old && !kivo2)) ? 270 : 200;
    version += oldAudio ? 1 : 0;
  } else if (kivo1Old) {
    version = 100;
  } else if (kivo1) {
    version = 101;
  } else {
    // The first generation has the versions 100 and 101; any other first-generation code is 101.
    version = (gen1 && b != 100) ? 101 : b;
    // Here b is 0. Options without a version imply the second generation, while no switches at all
    // yield 0.
    if (!gen1 && (slices || deblock || vaq || oldAudio)) version = 200 + (oldAudio ? 1 : 0);
  }
  // Four slices without deblocking on version 200 give 200 + 3 * 2048 + 3 * 16384 = 55496.
  return version + slices * 2048 + deblock * 16384 + vaq * 65536;
}

// Returns the end of the written text so that the caller can go on appending. Nothing checks the
// size: the longest result has 66 characters plus the terminator.
char* KivoCompFormatCodecSwitches(KivoCodecCode code, char* text) {
  static const char* const slices[] = {"", " /slices2", " /slices3", " /slices4", " /slices8", "", "", ""};
  static const char* const deblock[] = {"", " /nodeblockupdown", " /nodeblockleftright", " /nodeblock"};
  static const char* const vaq[] = {"", " /novaq", " /lightvaq", " /heavyvaq"};
  uint32_t version = KivoCodecVersion(code);
  char* end = text;
  auto append = [&end](const char* part) { end = StrCopyEnd(end, part); };
  if (version < 200) {
    if (version == 100)
      append(" /kivo1old");
    else if (version != 0)
      append(" /v1");
  } else {
    append(version < 270 ? " /v2" : " /v3");
    if (version & 1) append(" /kivoaudio11deprecated");
  }
  append(slices[KivoCodecSlices(code)]);
  append(deblock[KivoCodecDeblock(code)]);
  append(vaq[KivoCodecVaq(code)]);
  return end;
}
