/*
 * Turns filter switches in a command text into an array of records and cuts each accepted switch
 * out of the text. The main loop finds a switch, matches it against a table, reads its numbers and
 * then its optional frame list, and hands them to Apply, which checks and adapts the values and
 * appends to the Parser's array. A frame list belongs to the loop until a record takes it over,
 * and the array to the Parser until it is returned, so one failure path can free both. Matched
 * switches that prove not to be filters stay in the text.
 */
#include "media/filter_switches.h"

#include <cmath>
#include <cstring>

#include "media/input_switches.h"
#include "platform/mem_alloc.h"
#include "shell/number_text.h"
#include "shell/switches.h"

namespace {

constexpr uint32_t kFirstCapacity = 8;

// The switch names in the order they are tried; the first match decides.
enum SwitchName {
  // kX to kH must stay adjacent and in this order: Apply uses name - kX as the crop slot, 0 to 3.
  // kSwitches follows the same order.
  kCrop, kX, kY, kW, kH, kScale, kPointScale, kSmooth, kDeinterlace, kGamma, kBlackClamp, kContrast,
  kBrightness, kDenoise, kTemporalDenoise, kSaturation, kPad, kFlipH, kFlipV, kRotateLeft, kRotateRight,
  kNameCount
};

// maxValues may not exceed 4, the size of the value array in FilterParseSwitches. Where frameList
// is false a '(' is left unread, so /RotateLeft(1-10) fails.
struct SwitchSyntax {
  const char* name;
  int maxValues;
  bool frameList;
};

constexpr SwitchSyntax kSwitches[kNameCount] = {
    {"Crop", 4, true},        {"X", 1, false},         {"Y", 1, false},          {"W", 1, false},
    {"H", 1, false},          {"Scale", 2, true},      {"PointScale", 2, true},  {"Smooth", 1, true},
    {"Deinterlace", 1, true}, {"Gamma", 1, true},      {"BlackClamp", 1, true},  {"Contrast", 1, true},
    {"Brightness", 2, true},  {"Denoise", 2, true},    {"TemporalDenoise", 1, true},
    {"Saturation", 1, true},  {"Pad", 2, true},        {"FlipH", 0, true},       {"FlipV", 0, true},
    {"RotateLeft", 0, false}, {"RotateRight", 0, false},
};

bool StartsValue(char c) { return c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// Truncation toward zero, held inside int32 (values come from the command line).
int32_t Truncate(float v) {
  if (std::isnan(v)) return 0;
  // Compared as double because INT32_MAX has no exact float; converting a value out of range to
  // int32_t would be undefined.
  const double t = std::trunc(double(v));
  return t >= 2147483647.0 ? INT32_MAX : t <= -2147483648.0 ? INT32_MIN : int32_t(t);
}

// Reads up to `max` values separated by ','; a single ',' after the last one is skipped too. Returns
// the position after them and the number read.
char* ReadValues(char* at, int max, float* values, int* count) {
  *count = 0;
  while (*count < max && StartsValue(*at)) {
    const char* end;
    const float value = FilterReadValue(at, &end);
    // StartsValue admits a lone '-' or '.', so the number may still be missing.
    if (end == at) break;
    values[(*count)++] = value;
    at += end - at;
    // In /Crop1,2,3,4,5 the comma after the 4 goes too, leaving the 5 to fail the end check in
    // FilterParseSwitches.
    if (*at == ',') ++at;
  }
  return at;
}

struct Parser {
  FilterRecord* records = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  // An index, since Append may move the array; -1 until the first such switch.
  int32_t singleEdit = -1;  // the record that /X, /Y, /W and /H edit

  // A new zeroed record of the type, taking over the list; null when memory runs out.
  FilterRecord* Append(int32_t type, FrameRangeList* frames) {
    if (count == capacity) {
      const uint32_t grown = capacity ? capacity * 2 : kFirstCapacity;
      auto* block = static_cast<FilterRecord*>(MemAllocBlock(uint32_t(grown * sizeof(FilterRecord))));
      if (!block) return nullptr;
      // The byte copy hands the frame lists over to the new block, so the old block is freed
      // without freeing its lists.
      if (count) std::memcpy(block, records, count * sizeof(FilterRecord));
      MemFreeBlock(records);
      records = block;
      capacity = grown;
    }
    FilterRecord* record = &records[count++];
    // Slots that Apply leaves alone must read as 0, such as the size after /Crop10,20.
    std::memset(record, 0, sizeof *record);
    record->type = type;
    // Shallow copy, then the source is emptied, so that the list has one owner and the caller's
    // RangeListFree cannot free it again.
    record->frames = *frames;
    *frames = {};
    return record;
  }
};

// Outcome of one matched switch.
enum class Outcome { kDone, kNotFilter, kFail };

// Applies the switch `name` with its values; the frame list (if any) is in `frames`, which a new
// record takes over.
Outcome Apply(Parser& parser, int name, const float* v, int n, FrameRangeList* frames, bool pointSample) {
  auto append = [&](int32_t type) { return parser.Append(type, frames); };
  switch (name) {
    case kCrop: {
      if (n == 0) return Outcome::kFail;
      FilterRecord* r = append(FILTER_CROP);
      if (!r) return Outcome::kFail;
      r->p[0].i = Truncate(v[0]);
      if (n > 1) r->p[1].i = Truncate(v[1]);
      if (n > 2 && Truncate(v[2]) > 0) r->p[2].i = Truncate(v[2]);
      if (n > 3 && Truncate(v[3]) > 0) r->p[3].i = Truncate(v[3]);
      return Outcome::kDone;
    }
    case kX:
    case kY:
    case kW:
    case kH: {
      // Checked before anything is appended: /X without a number stays in the text.
      if (n != 1) return Outcome::kNotFilter;
      // The first of these switches creates the record and later ones edit it, even past a /Crop:
      // /X8 /W100 /Crop1,2,3,4 /Y4 gives 8,4,100,0 and 1,2,3,4.
      if (parser.singleEdit < 0) {
        FrameRangeList every{};
        if (!parser.Append(FILTER_CROP, &every)) return Outcome::kFail;
        parser.singleEdit = int32_t(parser.count - 1);
      }
      int32_t value = Truncate(v[0]);
      if ((name == kW || name == kH) && value < 0) value = 0;
      parser.records[parser.singleEdit].p[name - kX].i = value;
      return Outcome::kDone;
    }
    case kScale:
    case kPointScale: {
      // One side may be 0, as in /Scale0,480, but not both.
      if (n == 0 || (v[0] == 0 && (n < 2 || v[1] == 0))) return Outcome::kFail;
      FilterRecord* r = append(name == kPointScale || pointSample ? FILTER_POINT_SCALE : FILTER_SCALE);
      if (!r) return Outcome::kFail;
      r->p[0].f = v[0];
      r->p[1].f = n > 1 ? v[1] : 0.0f;
      return Outcome::kDone;
    }
    case kSmooth: {
      if (n == 0) return Outcome::kFail;
      if (!(v[0] > 0)) return Outcome::kDone;
      FilterRecord* r = append(FILTER_SMOOTH);
      if (!r) return Outcome::kFail;
      r->p[0].f = v[0] / 100;
      return Outcome::kDone;
    }
    case kDeinterlace: {
      if (n == 0) return Outcome::kFail;
      const int32_t mode = Truncate(v[0]);
      // The low three bits must be 1 or 2, and bit 3 is kept beside them: 10 stays 10, 17 becomes
      // 1, and 3 makes no record.
      if ((mode & 7) != 1 && (mode & 7) != 2) return Outcome::kDone;
      FilterRecord* r = append(FILTER_DEINTERLACE);
      if (!r) return Outcome::kFail;
      r->p[0].i = mode & 15;
      return Outcome::kDone;
    }
    case kGamma:
    case kBlackClamp:
    case kContrast:
    case kSaturation: {
      if (n == 0 || (name == kSaturation && v[0] < 0)) return Outcome::kFail;
      float value = v[0];
      if (name == kGamma && (!(value > 0) || value == 1)) return Outcome::kDone;
      if ((name == kBlackClamp || name == kContrast) && !(value > 0)) return Outcome::kDone;
      if (name == kSaturation && value == 1) return Outcome::kDone;
      if (name == kBlackClamp) value = std::fmin(value, 1.0f);
      if (name == kContrast) value = std::fmin(value, 0.499f);
      const int32_t type = name == kGamma        ? FILTER_GAMMA
                           : name == kBlackClamp ? FILTER_BLACK_CLAMP
                           : name == kContrast   ? FILTER_CONTRAST
                                                 : FILTER_SATURATION;
      FilterRecord* r = append(type);
      if (!r) return Outcome::kFail;
      r->p[0].f = value;
      return Outcome::kDone;
    }
    case kBrightness: {
      if (n == 0) return Outcome::kFail;
      const float start = v[0], end = n > 1 ? v[1] : v[0];
      if (start < 0 || end < 0) return Outcome::kFail;
      if (start == 1 && end == 1) return Outcome::kDone;
      FilterRecord* r = append(FILTER_BRIGHTNESS);
      if (!r) return Outcome::kFail;
      r->p[0].f = start;
      r->p[1].f = end;
      return Outcome::kDone;
    }
    case kDenoise: {
      const float strength = n > 0 ? v[0] : 0.0f;
      if (!(strength >= 0 && strength <= 1)) return Outcome::kFail;
      // The range is tested before truncation: 1.9 passes and becomes 1, 0.5 fails.
      if (n > 1 && !(v[1] >= 1 && v[1] <= 8)) return Outcome::kFail;
      FilterRecord* r = append(FILTER_DENOISE);
      if (!r) return Outcome::kFail;
      // A missing strength and an explicit 0 both mean the default.
      r->p[0].f = strength == 0 ? 0.05f : strength;
      r->p[1].i = n > 1 ? Truncate(v[1]) : 2;
      return Outcome::kDone;
    }
    case kTemporalDenoise: {
      const float strength = n > 0 ? v[0] : 0.0f;
      if (!(strength >= 0 && strength <= 1)) return Outcome::kFail;
      FilterRecord* r = append(FILTER_TEMPORAL_DENOISE);
      if (!r) return Outcome::kFail;
      r->p[0].f = strength == 0 ? 0.03f : strength;
      return Outcome::kDone;
    }
    case kPad: {
      if (n == 0 || v[0] < 0 || (n > 1 && v[1] < 0)) return Outcome::kFail;
      FilterRecord* r = append(FILTER_PAD);
      if (!r) return Outcome::kFail;
      r->p[0].i = Truncate(v[0]);
      r->p[1].i = n > 1 ? Truncate(v[1]) : 0;
      return Outcome::kDone;
    }
    case kFlipH:
    case kFlipV:
    case kRotateLeft:
    case kRotateRight: {
      const bool flip = name == kFlipH || name == kFlipV;
      FilterRecord* r = append(flip ? FILTER_FLIP : FILTER_ROTATE);
      if (!r) return Outcome::kFail;
      r->p[0].i = name == kFlipH || name == kRotateLeft ? 1 : 2;
      return Outcome::kDone;
    }
    default:
      return Outcome::kNotFilter;
  }
}

}  // namespace

float FilterReadValue(const char* text, const char** end) {
  int32_t numerator;
  uint32_t denominator;
  *end = NumParseRational(text, &numerator, &denominator);
  // A denominator of 0 counts as 1, avoiding a division by zero; 1;2 gives 0.5.
  return float(numerator) / float(denominator ? denominator : 1);
}

int32_t FilterParseSwitches(char* commandText, FilterRecord** records) {
  *records = nullptr;
  // Read from the whole text before the loop, so /PointSample also affects a /Scale in front of
  // it. /Z3200 counts as well: 3200 % 1000 is 200.
  const bool pointSample = InputPeekAlphaSwitches(commandText) % 1000 >= 200;
  Parser parser;
  FrameRangeList frames{};
  auto fail = [&] {
    RangeListFree(&frames);
    FilterFreeList(parser.records, int32_t(parser.count));
    return -1;
  };
  for (char* at = SwitchFindNext(commandText); at;) {
    int name = 0;
    char* after = nullptr;
    for (; name < kNameCount && !after; ++name) after = SwitchMatchName(at, kSwitches[name].name);
    // The loop steps name once more after a match; this undoes it.
    --name;
    if (!after) {
      at = SwitchFindNext(SwitchSkip(at));
      continue;
    }
    const SwitchSyntax& syntax = kSwitches[name];
    float values[4] = {};
    int n = 0;
    char* end = ReadValues(after, syntax.maxValues, values, &n);
    if (syntax.frameList) {
      const char* listEnd = RangeListParseArg(end, &frames);
      if (!listEnd) return fail();
      end += listEnd - end;
    }
    const Outcome outcome = Apply(parser, name, values, n, &frames, pointSample);
    if (outcome == Outcome::kFail) return fail();
    if (outcome == Outcome::kNotFilter) {
      at = SwitchFindNext(SwitchSkip(at));
      continue;
    }
    // The switch ends at a blank, a control character, a byte of 0x80 or above, the end or "/".
    if (!(static_cast<signed char>(*end) <= ' ' || *end == '/')) return fail();
    // Still holds a list when the switch made no record, as with /Gamma1(5-9).
    RangeListFree(&frames);
    SwitchCutText(commandText, at, end);
    // The cut brings the following text to `at`, so the search resumes there.
    at = SwitchFindNext(at);
  }
  *records = parser.records;
  return int32_t(parser.count);
}

void FilterFreeList(FilterRecord* records, int32_t count) {
  if (!records) return;
  // The lists go first, since they are reached through the array.
  for (int32_t i = 0; i < count; ++i) RangeListFree(&records[i].frames);
  MemFreeBlock(records);
}
