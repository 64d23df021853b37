// Check program of the compressor command end to end at full size: the sample clip (60 frames of
// 1280x720 panned over a photo, as a numbered PNG series and as clip.kv2 with a 2 s WAV) and the WAV
// alone go through the tools program, headless, in one pass (a key rate asks for one) and in two.
// Every output must end with status 0, open and decode frame by frame through the run-time library
// and look like the clip; clip.kv2's and the WAV's sound must come through at the video's length and
// not silent; two-pass runs must show "Pass 2 of 2". Prints a line per run (time, frames, size,
// PSNR, sound) and exits with 1 on a failure. Too long for the test suite; run by hand, optionally
// with another width, height and frame count: kivo_compress_clip_check [width height frames].
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"
#include "platform/testing/test_temp_folder.h"

namespace {

struct Case {
  const char* input;  // "%u" takes the frame count
  const char* output;
  bool twoPasses;
  bool video;  // the clip's pictures (not the black frames of a sound-only input)
  bool sound;
};

}  // namespace

int main(int argc, char** argv) {
  const uint32_t width = argc > 3 ? uint32_t(std::atoi(argv[1])) : 1280;
  const uint32_t height = argc > 3 ? uint32_t(std::atoi(argv[2])) : 720;
  const uint32_t frames = argc > 3 ? uint32_t(std::atoi(argv[3])) : 60;
  setenv("ZEL_HEADLESS", "1", 1);
  TestTempFolder folder;
  const KivoCompClip clip = KivoCompMakeClip(folder.path.string(), width, height, frames);
  if (!clip.error.empty()) {
    std::printf("no clip: %s\n", clip.error.c_str());
    return clip.missingTool ? 0 : 1;
  }
  const Case cases[] = {
      {"shot???.png*1-%u", "out.kv2", false, true, false}, {"shot???.png*1-%u", "out.kv2", true, true, false},
      {"clip.kv2", "out2.kv2", false, true, true},         {"clip.kv2", "out2.kv2", true, true, true},
      {"clip.wav", "sound.kv2", true, false, true},
  };
  int failures = 0;
  std::printf("%u x %u, %u frames\n%-18s %-6s %6s %8s %7s %10s %8s %8s %10s %7s\n", width, height, frames, "input",
              "passes", "status", "seconds", "frames", "bytes", "PSNR", "worst", "sound s", "RMS");
  for (const Case& c : cases) {
    char input[64];
    std::snprintf(input, sizeof input, c.input, frames);
    std::vector<std::string> arguments = {"kivo2c", input, c.output, "/o", "/#"};
    if (!c.twoPasses) arguments.push_back("/KeyRate1");
    const KivoCompProgramRun run = KivoCompRunProgram(ZEL_VIDEO64_BINARY, folder.path.string(), arguments, nullptr);
    const KivoCompOutputFacts facts = KivoCompReadOutput(folder.Name(c.output), c.video ? &clip : nullptr);
    const double soundSeconds = facts.soundRate ? double(facts.soundFrames) / facts.soundRate : 0;
    const double videoSeconds =
        facts.rateNumerator ? double(facts.frames) * facts.rateDenominator / facts.rateNumerator : 0;
    std::printf("%-18s %-6s %6i %8.1f %7u %10llu %8.2f %8.2f %10.3f %7.0f\n", input, c.twoPasses ? "two" : "one",
                run.status, run.seconds, facts.frames,
                static_cast<unsigned long long>(std::filesystem::exists(folder.Name(c.output))
                                                    ? std::filesystem::file_size(folder.Name(c.output))
                                                    : 0),
                facts.meanPsnr, facts.worstPsnr, soundSeconds, facts.soundRms);
    std::vector<std::string> faults;
    if (run.status != 0) faults.push_back("status " + std::to_string(run.status));
    if (!facts.error.empty()) faults.push_back(facts.error);
    if (c.video && (facts.frames != frames || facts.width != width || facts.height != height))
      faults.push_back("not the clip's frames and size");
    if (c.video && facts.worstPsnr < 12) faults.push_back("frame " + std::to_string(facts.worstFrame) + " unlike the clip");
    if (c.twoPasses && run.printed.find("Pass 2 of 2: ") == std::string::npos) faults.push_back("no \"Pass 2 of 2\"");
    if (!c.video && (facts.frames != 2 * 15 + 1 || facts.width != 4 || facts.height != 4))
      faults.push_back("not the black 4 x 4 frames of a sound-only input");
    if (c.sound && (facts.tracks != 1 || std::fabs(soundSeconds - videoSeconds) > 1.0 / 15 || facts.soundRms < 1000))
      faults.push_back("the sound is not the WAV's at the video's length");
    if (!c.sound && facts.tracks != 0) faults.push_back("a sound track without sound");
    for (const std::string& fault : faults) std::printf("  FAULT: %s\n", fault.c_str());
    if (!faults.empty() && run.status != 0) std::printf("%s\n", run.printed.c_str());
    failures += !faults.empty();
  }
  return failures ? 1 : 0;
}
