// Feeds arbitrary command texts to the compressor command's switch reading, and checks the codec code:
// the code read from the text, written back as switches and read again, is the same code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kivo/encode/kivo_codec_switches.h"
#include "tools/kivo_compress/kivo_compress_command.h"
#include "shell/switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > SWITCH_TEXT_SIZE - 1) return 0;
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::memcpy(text.data(), data, size);
  text[size] = 0;

  std::vector<char> copy = text;
  static KivoCompOptions options;
  KivoCompReadSwitches(copy.data(), &options);
  KivoCompFreeOptions(&options);

  copy = text;
  KivoCodecCode code = KivoCompParseCodecSwitches(copy.data());
  char switches[128];
  *KivoCompFormatCodecSwitches(code, switches) = 0;
  KivoCodecCode again = KivoCompParseCodecSwitches(switches);
  if (again != code) {
    std::fprintf(stderr, "codec code %u written as \"%s\" reads back as %u\n", code, switches, again);
    std::abort();
  }
  return 0;
}
