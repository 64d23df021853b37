// Copies arbitrary bytes, written to a file, as an older-format input through the older-format sound
// mixer: byte 0 picks the track (0 to 9, so that a track the file lacks, and the numbers outside 1 to 7,
// are tried too), and, from 128 on, puts a short silent sound into it (from 192 on through the main
// codec) instead of removing it with the sound name "-". The mixer must not crash, hang or read out of
// bounds; it writes its output only when it reports success, and never leaves its temporary file.
// New sound lasts as long as the video, up to an hour a frame: a header that declares more than a
// minute asks for that much sound to be coded, which is work, not a hang, and is left out (eight
// minutes of it took over 20 seconds in the instrumented build).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_folder.h"
#include "korvane/korva_format.h"
#include "media/testing/wav_test_file.h"
#include "shell/switches.h"
#include "tools/mixers/mix_korva.h"

namespace {

const std::string& folder() {
  static const FuzzFolder made("zel-korvamix-fuzz");
  return made.path;
}

// A tenth of a second of silence at 22,050 Hz.
const std::string& silence() {
  static const std::string path = [] {
    const std::string name = folder() + "/silence.wav";
    const std::string bytes = Wav16(22050, 1, std::vector<int16_t>(2205, 0));
    std::ofstream(name, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    return name;
  }();
  return path;
}

// Whether the file's header declares a video longer than a minute.
bool DeclaresLongVideo(const uint8_t* file, size_t size) {
  KorvaFileHeader header;
  if (size < sizeof header) return false;
  std::memcpy(&header, file, sizeof header);
  constexpr uint64_t kOneMinute = 6000000;  // in 10-microsecond units
  return uint64_t(KorvaTableEntries(header)) * std::min(KorvaFrameTimeOf(header.frameRate), KorvaMaxFrameTime) > kOneMinute;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || DeclaresLongVideo(data + 1, size - 1)) return 0;
  const std::string input = folder() + "/in.krv", output = folder() + "/out.krv";
  std::ofstream(input, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  std::vector<char> text(SWITCH_TEXT_SIZE);
  const std::string sound = data[0] < 128 ? std::string("-") : "\"" + silence() + "\"";
  std::snprintf(text.data(), text.size(), "\"%s\" %s \"%s\" /T%u /O%s", input.c_str(), sound.c_str(), output.c_str(),
                data[0] % 10u, data[0] >= 128 && data[0] < 192 ? " /KorvaneAudio" : "");
  const ToolExitCode result = MixKorvaWorker(text.data(), UI_NO_WINDOW);
  if (std::filesystem::exists(output) != (result == TOOL_EXIT_DONE)) std::abort();
  if (std::filesystem::exists(output + ".tmp")) std::abort();
  std::filesystem::remove(output);
  return 0;
}
