// Feeds arbitrary texts to the frame range list parser and the per-range switch reader. A list that
// parses must format back to a text that parses to the same list, and resolving any range against
// any frame count and rate must give an empty range or one within the frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/mem_alloc.h"
#include "shell/frame_ranges.h"
#include "shell/switches.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "frame_range_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > SWITCH_TEXT_SIZE) return 0;
  // The first bytes choose a frame count and a rate; the rest is the text.
  int32_t frameCount = int32_t(data[0]) * 37 + data[1];
  uint32_t rate = data[2] % 4 == 0 ? 0 : uint32_t(data[2]) * 1000;
  uint32_t scale = data[3] % 8 == 0 ? 0 : uint32_t(data[3]) * 7 + 1;
  char terminator = data[4] % 2 ? ')' : 0;
  std::vector<char> text(data + 5, data + size);
  text.push_back(0);

  FrameRangeList list;
  const char* end = RangeListParse(text.data(), terminator, &list);
  Check(end || list.count == 0, "a failed parse left ranges");
  if (end) {
    std::vector<char> formatted(size_t(list.count) * RANGE_TEXT_MAX + 1);
    char* formattedEnd = RangeListFormat(&list, formatted.data(), ' ');
    Check(formattedEnd <= formatted.data() + formatted.size() - 1, "formatted text too long");
    FrameRangeList again;
    Check(RangeListParseText(formatted.data(), &again), "formatted text does not parse");
    Check(again.count == list.count, "formatted text gives another count");
    for (int32_t i = 0; i < list.count; ++i) {
      int32_t first, last;
      RangeListResolve(&list, i, frameCount, rate, scale, &first, &last);
      Check(first > last || (first >= 0 && last < frameCount), "range resolved outside the frames");
    }
    int32_t count;
    uint32_t* frames = RangeListToFrames(&list, 0, INT32_MAX, frameCount, rate, scale, &count);
    for (int32_t i = 0; i < count; ++i) {
      Check(frames[i] < uint32_t(frameCount) && (i == 0 || frames[i] > frames[i - 1]), "frame list out of order");
      Check(RangeListContains(&list, int32_t(frames[i]), frameCount, rate, scale), "listed frame not in the list");
    }
    MemFree(frames);
    RangeListFree(&again);
    RangeListFree(&list);
  }

  std::vector<char> command(SWITCH_TEXT_SIZE);
  std::memcpy(command.data(), data + 5, size - 5);
  RangeOption* options;
  int32_t optionCount = RangeOptionsParseDataRate(command.data(), &options);
  Check(optionCount >= -1 && (optionCount > 0) == (options != nullptr), "option result inconsistent");
  RangeOptionsFree(options, optionCount > 0 ? optionCount : 0);
  return 0;
}
