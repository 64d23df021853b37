/*
 * Parses switches out of a command line in place: what is recognised is cut from the text, and the
 * rest stays for the caller. InputParseSwitches takes the include list first and stops there if it
 * is bad, then turns the packed alpha code into flags, and last reads the two frame rates, passing
 * each through InputNormaliseRate. InputParseAlphaSwitches builds the packed code, on the caller's
 * text or on a copy, and InputFormatAlphaSwitches turns a code back into switch text.
 */
#include "media/input_switches.h"

#include <cstdlib>
#include <cstring>

#include "media/input.h"
#include "platform/mem_alloc.h"
#include "shell/file_names.h"
#include "shell/number_text.h"
#include "shell/switches.h"

namespace {

constexpr const char* kInclude = "Include;I";

// The first include switch: its list must parse, hold a range and be followed by a blank, a control
// character, the end or "/". A second one is an error.
bool ParseInclude(char* cmd, FrameRangeList* include) {
  *include = {};
  for (char* at = SwitchFindNext(cmd); at;) {
    const char* after = SwitchMatchName(at, kInclude);
    if (!after) {
      at = SwitchFindNext(at + 1);
      continue;
    }
    if (include->count) return false;
    const char* end = RangeListParseArg(after, include);
    // The cast keeps bytes above 127 from counting as control characters where char is signed.
    if (!end || include->count == 0 || !(uint8_t(*end) < '!' || *end == '/')) {
      RangeListFree(include);
      return false;
    }
    SwitchCutText(cmd, at, end);
    // After the cut, the text that followed the list stands at this position, so the search
    // resumes here and not one character on.
    at = SwitchFindNext(at);
  }
  return true;
}

}  // namespace

void InputNormaliseRate(int32_t numerator, uint32_t denominator, uint32_t* numeratorOut, uint32_t* denominatorOut) {
  if (denominator == 0 || numerator >= 0) {
    *numeratorOut = uint32_t(numerator < 0 ? 0 : numerator);
    *denominatorOut = denominator;
    if (denominator) NumRatioReduce32(numeratorOut, denominatorOut);
    return;
  }
  // Every negative numerator is a duration, also one whose quotient rounds to 0 (-0.5 is half a
  // millisecond).
  const uint64_t duration = uint64_t(-int64_t(numerator));
  // Widening both terms keeps the division signed. -40/1 gives 1000/40, which is 25/1; -4000/1
  // lies below -1500 and gives 100000/4000, also 25/1.
  const int64_t whole = int64_t(numerator) / int64_t(denominator);
  const uint64_t perSecond = whole < -1500 ? 100000 : 1000;
  NumRatioFit32(numeratorOut, denominatorOut, uint64_t(denominator) * perSecond, duration);
}

uint32_t InputParseAlphaSwitches(char* cmd) {
  const uint32_t z = uint32_t(SwitchGetInt(cmd, "Z", 0));
  // Each name is looked up before the || tests below, which would otherwise skip the lookup when Z
  // already gives the setting and leave the switch in the text.
  const bool alpha = SwitchPresent(cmd, "Alpha");
  const bool premulIn = SwitchPresent(cmd, "AlphaPremulIn");
  const bool premulOut = SwitchPresent(cmd, "AlphaPremulOut");
  const bool pointSample = SwitchPresent(cmd, "PointSample");
  const bool noAlphaWarn = SwitchPresent(cmd, "NoAlphaWarn");
  const bool noAlphaWeight = SwitchPresent(cmd, "NoAlphaWeight");
  const bool w = z >= 20000 || noAlphaWeight;
  const bool n = z % 20000 >= 10000 || noAlphaWarn;
  const bool b = z % 10000 >= 1000 || alpha;
  const bool p = z % 1000 >= 200 || pointSample;
  return 20000 * w + 10000 * n + 4000 * premulOut + 2000 * premulIn + 1000 * b + 200 * p;
}

uint32_t InputPeekAlphaSwitches(const char* text) {
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(MemAlloc(length + 1));
  if (!copy) return 0;
  std::memcpy(copy, text, length + 1);
  const uint32_t code = InputParseAlphaSwitches(copy);
  MemFree(copy);
  return code;
}

char* InputFormatAlphaSwitches(uint32_t code, char* text) {
  // For 25200, b is 5200 and t is 5, so the text is " /alpha /alphapremulout /pointsample
  // /noalphaweight". No size is passed: the caller's buffer must have room for every switch in the
  // code.
  const uint32_t b = code % 20000;
  const uint32_t t = b % 10000 / 1000;
  if (t & 1) text = StrCopyEnd(text, " /alpha");
  if (t & 2) text = StrCopyEnd(text, " /alphapremulin");
  if (t & 4) text = StrCopyEnd(text, " /alphapremulout");
  if (b % 10000 % 1000 >= 200) text = StrCopyEnd(text, " /pointsample");
  if (b > 9999) text = StrCopyEnd(text, " /noalphawarn");
  if (code > 19999) text = StrCopyEnd(text, " /noalphaweight");
  return text;
}

bool InputParseSwitches(char* cmd, uint32_t* flagsOut, uint32_t* forcedNumeratorOut, uint32_t* forcedDenominatorOut,
                        uint32_t* adjustNumeratorOut, uint32_t* adjustDenominatorOut, FrameRangeList* includeOut) {
  if (includeOut && !ParseInclude(cmd, includeOut)) return false;
  if (flagsOut) {
    uint32_t a = InputParseAlphaSwitches(cmd);
    uint32_t flags = INPUT_ALPHA_WEIGHT_DEFAULT;
    // Assigned, not or-ed, because it replaces the default weighting flag; it must therefore run
    // before the other flags are added.
    if (a >= 20000) flags = INPUT_NO_ALPHA_WEIGHT, a %= 20000;
    if (a > 9999) flags |= INPUT_NO_ALPHA_WARN, a %= 10000;
    const uint32_t d = a / 1000;
    if (d & 1) flags |= INPUT_WANT_ALPHA;
    if (d & 2) flags |= INPUT_ALPHA_PREMUL_IN;
    if (d & 4) flags |= INPUT_ALPHA_PREMUL_OUT;
    if (SwitchPresent(cmd, "ForceRec709Input")) flags |= INPUT_FORCE_REC709;
    *flagsOut = flags;
  }
  const struct {
    const char* group;
    uint32_t *numerator, *denominator;
  } rates[] = {{"ForceFrameRate;F", forcedNumeratorOut, forcedDenominatorOut},
               {"AdjustFrameRate;A", adjustNumeratorOut, adjustDenominatorOut}};
  for (const auto& rate : rates) {
    if (!rate.numerator || !rate.denominator) continue;
    int32_t numerator;
    uint32_t denominator;
    // An absent switch gives 0 and 0, which InputNormaliseRate passes on as they are.
    SwitchGetRational(cmd, rate.group, &numerator, &denominator, 0, 0);
    InputNormaliseRate(numerator, denominator, rate.numerator, rate.denominator);
  }
  return true;
}
