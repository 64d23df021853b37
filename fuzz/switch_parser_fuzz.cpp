// Feeds arbitrary command texts to every switch getter and text operation. The first byte picks the
// split point between a saved text and a command text for the merge, and with its lowest bit the
// stand-alone player's one-term integers; the rest is the text, at most 32,767 bytes as in a
// command-text buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/switches.h"

namespace {

const char* const groups[] = {"Loop;L", "AutoClose;#", "#", "ForceFrameRate;F", "T", "Tracks", "!", ";;a;;", "x1", "S", nullptr};

struct Text {
  std::vector<char> bytes = std::vector<char>(SWITCH_TEXT_SIZE);
  Text(const uint8_t* data, size_t size) {
    size = size < SWITCH_TEXT_SIZE - 1 ? size : SWITCH_TEXT_SIZE - 1;
    std::memcpy(bytes.data(), data, size);
    bytes[size] = 0;
  }
  char* get() { return bytes.data(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > SWITCH_TEXT_SIZE) return 0;
  size_t split = data[0] * (size - 1) / 255;
  SwitchSetSingleTermIntegers(data[0] & 1);
  const uint8_t* text = data + 1;
  size -= 1;
  std::vector<char> out(SWITCH_TEXT_SIZE);
  uint32_t list[8];

  for (const char* const* group = groups; *group; ++group) {
    Text t(text, size);
    SwitchPresent(t.get(), *group);
    SwitchReadInt(t.get(), *group, 7, false);
    SwitchGetInt(t.get(), *group, 7);
    SwitchGetInt64(t.get(), *group, 7);
    int32_t numerator;
    uint32_t denominator;
    SwitchGetRational(t.get(), *group, &numerator, &denominator, 1, 1);
    SwitchGetString(t.get(), *group, out.data(), "default");
    SwitchGetString(t.get(), *group, out.data(), "default", 4);
    SwitchGetIntList(t.get(), *group, list, 8);
    SwitchRemoveGroup(t.get(), *group);

    Text source(text, size);
    Text destination(text, size / 2);
    SwitchMoveAll(source.get(), *group, destination.get());
  }

  Text negations(text, size);
  SwitchApplyNegations(negations.get());

  Text command(text, size);
  Text saved(text + split, size - split);
  SwitchMergeSaved(saved.get(), command.get(), groups);
  Text savedPlain(text + split, size - split);
  SwitchMergeSaved(savedPlain.get(), command.get(), nullptr);

  Text words(text, size);
  SwitchTakeFirstWord(out.data(), words.get());
  SwitchTakeFileName(out.data(), words.get());
  SwitchTakeFileName(out.data(), words.get(), 3);
  PathStripQuotes(words.get());

  Text walk(text, size);
  for (const char* p = SwitchFindNext(walk.get()); p; p = SwitchFindNext(SwitchSkip(p))) SwitchMatchName(p, "a;b");
  int32_t numerator;
  uint32_t denominator;
  NumParseRational(walk.get(), &numerator, &denominator);
  return 0;
}
