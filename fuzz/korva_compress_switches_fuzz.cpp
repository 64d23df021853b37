// Feeds arbitrary command texts to the Korvane compressor's switch reading and checks that every value
// with a range lands in it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/switches.h"
#include "tools/korva_compress/korva_compress_command.h"

namespace {

// Aborting makes the fuzzer record the input as a crash; the line on stderr says which value was
// out of range.
void Check(bool inRange, const char* what, int32_t value) {
  if (inRange) return;
  std::fprintf(stderr, "%s %i is out of its range\n", what, value);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Leaves room for the terminating zero, written at index size.
  if (size > SWITCH_TEXT_SIZE - 1) return 0;
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::memcpy(text.data(), data, size);
  text[size] = 0;
  SwitchApplyNegations(text.data());
  KorvaCompTempographSwitch(text.data());
  // Static, so one object serves every input, and a field the parse leaves alone is checked with
  // its earlier value.
  static KorvaCompSwitches s;
  const bool ok = KorvaCompParseSwitches(text.data(), &s);
  Check(s.keyFrameEvery >= 1, "KeyFrameEvery", s.keyFrameEvery);
  Check(s.heightMode >= 0 && s.heightMode <= 2, "HeightMode", s.heightMode);
  Check(s.autoKey >= 0 && s.autoKey <= 100, "AutoKey", s.autoKey);
  Check(s.previewFrames >= 1 && s.previewFrames <= 64, "PreviewFrames", s.previewFrames);
  const KorvaPaletteSwitches& p = s.palette;
  Check(p.palMode >= 1 && p.palMode <= 3, "PalMode", p.palMode);
  Check(p.colors >= 1 && p.colors <= 256, "Colors", p.colors);
  // The limit depends on the colours: 16 of them may start at 240 at most, all 256 only at 0.
  Check(p.palStart >= 0 && p.palStart <= 256 - p.colors, "PalStart", p.palStart);
  Check(p.palEvery >= 1 && p.palEvery <= 65536, "PalEvery", p.palEvery);
  // Half the colours, rounded up: 5 allow 3.
  Check(p.palRotate >= 0 && p.palRotate <= (p.colors + 1) / 2, "PalRotate", p.palRotate);
  // Unlike the values above, the level is checked only after a successful parse.
  Check(!ok || (s.audio.level >= -1 && s.audio.level <= 199), "SoundCompress level", s.audio.level);
  KorvaCompFreeSwitches(&s);
  return 0;
}
