// Tests only: opens an input with the input switches given after its name and prints the record as
// one JSON object, or the messages and exit code 1 when the open fails. With --frames it then reads
// every frame and writes each as PREFIX000000.pam (8-bit frames: RGB, or RGB_ALPHA with alpha) or
// PREFIX000000.pfm (float frames: colour, bottom row first), so that delivered frames can be looked at.
//   input_json NAME [--frames PREFIX] [switches...]
#include <cstdio>
#include <cstring>
#include <string>

#include "media/input.h"
#include "media/input_read.h"
#include "media/input_switches.h"
#include "shell/switches.h"

namespace {

int32_t PrintMessage(const char* text, int32_t kind) {
  std::fprintf(stderr, "message %d: %s\n", kind, text);
  return 0;
}

std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') {
      out += '\\';
      out += *c;
    } else if (uint8_t(*c) < 0x20) {
      // Six characters and the NUL need seven bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(uint8_t(*c)));
      out += escape;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

// Writes the record's output frame; false when the file cannot be written.
bool DumpFrame(const InputRecord* r, const std::string& prefix, uint32_t index) {
  const bool isFloat = FramePixelIsFloat(r->outputPixelCode), alpha = FramePixelHasAlpha(r->outputPixelCode);
  char name[32];
  std::snprintf(name, sizeof name, "%06u.%s", index, isFloat ? "pfm" : "pam");
  FILE* file = std::fopen((prefix + name).c_str(), "wb");
  if (!file) return false;
  // The negative scale in the PFM header declares little-endian samples; the floats are written
  // exactly as they lie in memory, so this holds on a little-endian host.
  if (isFloat)
    std::fprintf(file, "PF\n%u %u\n-1.0\n", r->outputWidth, r->outputHeight);
  else
    std::fprintf(file, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", r->outputWidth,
                 r->outputHeight, alpha ? 4 : 3, alpha ? "RGB_ALPHA" : "RGB");
  const auto* base = static_cast<const uint8_t*>(r->outputBuffer);
  for (uint32_t row = 0; row < r->outputHeight; ++row) {
    const uint32_t y = isFloat ? r->outputHeight - 1 - row : row;
    const uint8_t* line = base + size_t(y) * uint32_t(r->outputPitch);
    for (uint32_t x = 0; x < r->outputWidth; ++x) {
      if (isFloat) {
        const float* px = reinterpret_cast<const float*>(line) + 4 * x;
        // Pixels are held as B, G, R, A while the file wants R, G, B; a PFM has no place for
        // alpha, so it is dropped.
        const float rgb[3] = {px[2], px[1], px[0]};
        std::fwrite(rgb, sizeof rgb, 1, file);
      } else {
        const uint8_t* px = line + 4 * x;
        const uint8_t rgba[4] = {px[2], px[1], px[0], px[3]};
        // Alpha is last in the array, so writing three bytes instead of four is enough to leave it
        // out.
        std::fwrite(rgba, alpha ? 4 : 3, 1, file);
      }
    }
  }
  // Closing flushes what stdio still buffers, so a failure of that last write is reported here.
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: input_json NAME [switches...]\n");
    return 2;
  }
  // Static storage starts zeroed, which makes this an empty string for the first strcat.
  static char command[SWITCH_TEXT_SIZE];
  const char* framePrefix = nullptr;
  // Takes out --frames with its value and joins the other arguments into one text with a space
  // before each. A --frames in last place has no value and goes to the switch parser like the
  // rest.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      framePrefix = argv[++i];
      continue;
    }
    // The 2 covers the space and the terminating NUL, so the two strcat calls cannot run past the
    // array.
    if (std::strlen(command) + std::strlen(argv[i]) + 2 >= sizeof command) return 2;
    std::strcat(command, " ");
    std::strcat(command, argv[i]);
  }
  uint32_t flags, forcedNumerator, forcedDenominator, adjustNumerator, adjustDenominator;
  FrameRangeList include{};
  if (!InputParseSwitches(command, &flags, &forcedNumerator, &forcedDenominator, &adjustNumerator, &adjustDenominator,
                          &include)) {
    std::fprintf(stderr, "bad switches\n");
    return 2;
  }
  // PrintMessage writes to stderr, which keeps stdout to the JSON object alone.
  InputRecord* r = InputOpen(argv[1], flags, forcedNumerator, forcedDenominator, adjustNumerator, adjustDenominator,
                             nullptr, 0, &include, nullptr, PrintMessage);
  // Released before the result is looked at, so that a failed open frees the list too.
  RangeListFree(&include);
  if (!r) return 1;
  std::printf("{\"name\": %s, \"format_text\": %s, \"format_code\": %d, ", Quoted(r->name).c_str(),
              Quoted(r->formatText).c_str(), r->formatCode);
  std::printf("\"source_width\": %u, \"source_height\": %u, \"output_width\": %u, \"output_height\": %u, ",
              r->sourceWidth, r->sourceHeight, r->outputWidth, r->outputHeight);
  std::printf("\"output_pixel_code\": %d, \"source_bits\": %d, \"has_alpha\": %d, \"has_audio\": %d, \"hdr\": %d, ",
              r->outputPixelCode, r->sourceBits, r->hasAlpha, r->hasAudio, r->hdr);
  std::printf("\"source_rate\": [%u, %u], \"read_rate\": [%u, %u], \"output_rate\": [%u, %u], ", r->sourceRateNumerator,
              r->sourceRateDenominator, r->readRateNumerator, r->readRateDenominator, r->outputRateNumerator,
              r->outputRateDenominator);
  std::printf("\"source_frames\": %u, \"frames_before_includes\": %u, \"first_included_frame\": %u, ",
              r->sourceFrameCount, r->sourceFrameCountBeforeIncludes, r->firstIncludedFrame);
  std::printf("\"output_frames\": %u, \"flags\": %u, \"executable_offset\": %llu, \"total_input_bytes\": %llu}\n",
              r->outputFrameCount, r->flags, (unsigned long long)r->executableOffset,
              (unsigned long long)r->totalInputBytes);
  // The JSON is already printed at this point, so a frame that cannot be read or written still
  // leaves the record on stdout and shows in exit code 1. Without a prefix no frame is read.
  for (uint32_t k = 0; framePrefix && k < r->outputFrameCount; ++k) {
    if (!InputReadFrame(r) || !DumpFrame(r, framePrefix, k)) {
      InputClose(r);
      return 1;
    }
  }
  InputClose(r);
  return 0;
}
