// Builds the file information text of arbitrary bytes written to a file named as a main-format video,
// an older-format video, a WAV or a PNG (byte 0 picks which). Whatever the text says, building it
// must not crash, hang or read out of bounds, and its heading names the file.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_folder.h"
#include "kivo/decode/kivo_decoders.h"
#include "media/korva_input_services.h"
#include "tools/file_info/file_info.h"

namespace {

// The folder; the decoders and the older-format reader are set up with it.
const std::string& folder() {
  static const FuzzFolder made("zel-info-fuzz");
  static const bool setUp = (KivoInstallDecoders(), KorvaRegisterInputServices(), true);
  (void)setUp;
  return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"in.kv2", "in.krv", "in.wav", "in.png"};
  std::string name = folder() + "/" + kNames[data[0] % 4];
  std::ofstream(name, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  std::string text, error;
  const std::string given = name;
  FileInfoBuild(&name, &text, &error);
  if (text.rfind("Information on " + given + "\t", 0) != 0) std::abort();
  std::filesystem::remove(given);
  return 0;
}
