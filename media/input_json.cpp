// Tests only: opens an input with the input switches given after its name and prints the record as
// one JSON object, or the messages and exit code 1 when the open fails.
//   input_json NAME [switches...]
#include <cstdio>
#include <cstring>
#include <string>

#include "media/input.h"
#include "media/input_switches.h"
#include "shell/switches.h"

namespace {

int32_t PrintMessage(const char* text, int32_t kind) {
  // Messages go to stderr, so stdout carries nothing but the JSON object.
  std::fprintf(stderr, "message %d: %s\n", kind, text);
  return 0;
}

std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') {
      out += '\\';
      // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the test
      // and be escaped. As it stands they are copied unchanged.
      out += *c;
    } else if (uint8_t(*c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(uint8_t(*c)));
      out += escape;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

}  // namespace

// Exit codes: 0 after printing the record, 1 when the open fails, 2 for missing, overlong or bad
// arguments.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: input_json NAME [switches...]\n");
    return 2;
  }
  // Static storage starts zeroed, so the first strcat finds an empty string.
  static char command[SWITCH_TEXT_SIZE];
  for (int i = 2; i < argc; ++i) {
    // The 2 covers the blank put before each argument and the terminator.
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
  InputRecord* r = InputOpen(argv[1], flags, forcedNumerator, forcedDenominator, adjustNumerator, adjustDenominator,
                             nullptr, 0, &include, nullptr, PrintMessage);
  // Released before the result is tested, so a failed open frees the list as well.
  RangeListFree(&include);
  if (!r) return 1;
  // The strings made by Quoted live until the full printf call ends, so their c_str pointers hold
  // that long.
  std::printf("{\"name\": %s, \"format_text\": %s, \"format_code\": %d, ", Quoted(r->name).c_str(),
              Quoted(r->formatText).c_str(), r->formatCode);
  std::printf("\"source_width\": %u, \"source_height\": %u, \"output_width\": %u, \"output_height\": %u, ",
              r->sourceWidth, r->sourceHeight, r->outputWidth, r->outputHeight);
  std::printf("\"output_pixel_code\": %d, \"source_bits\": %d, \"has_alpha\": %d, \"has_audio\": %d, \"hdr\": %d, ",
              r->outputPixelCode, r->sourceBits, r->hasAlpha, r->hasAudio, r->hdr);
  std::printf("\"source_rate\": [%u, %u], \"read_rate\": [%u, %u], \"output_rate\": [%u, %u], ", r->sourceRateNumerator,
              r->sourceRateDenominator, r->readRateNumerator, r->readRateDenominator, r->outputRateNumerator,
              r->outputRateDenominator);
  // source_frames is the count after the include list; frames_before_includes is what the probe
  // found.
  std::printf("\"source_frames\": %u, \"frames_before_includes\": %u, \"first_included_frame\": %u, ",
              r->sourceFrameCount, r->sourceFrameCountBeforeIncludes, r->firstIncludedFrame);
  // uint64_t is unsigned long on some platforms, so the casts make the arguments match %llu.
  std::printf("\"output_frames\": %u, \"flags\": %u, \"executable_offset\": %llu, \"total_input_bytes\": %llu}\n",
              r->outputFrameCount, r->flags, (unsigned long long)r->executableOffset,
              (unsigned long long)r->totalInputBytes);
  InputClose(r);
  return 0;
}
