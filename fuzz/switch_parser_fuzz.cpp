// Feeds arbitrary command texts to every switch getter and text operation. The first byte picks the
// split point between a saved text and a command text for the merge, and with its lowest bit the
// stand-alone player's one-term integers; the rest is the text, at most 32,767 bytes as in a
// command-text buffer. What a getter or a removal leaves reads as the text did without the switches
// it took: the others are met as they were, and nothing comes to light. (That holds for groups whose
// names end where a walk ends a switch's name; a name such as "x1" takes its value from after the
// digit, where a walk sees a value that begins with it.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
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

// The switches a walk over the text meets, each from its "/" to its end.
std::vector<std::string> Reading(const char* text) {
  std::vector<std::string> switches;
  for (const char* p = SwitchFindNext(text); p; p = SwitchFindNext(SwitchSkip(p)))
    switches.emplace_back(p, SwitchSkip(p));
  return switches;
}

// Whether every name of the group is a run of letters or one character that is not a letter.
bool NamesEndAsAWalkSees(const char* group) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  for (const char* name = group; *name;) {
    const char* end = std::strchr(name, ';');
    if (!end) end = name + std::strlen(name);
    bool letters = true;
    for (const char* c = name; c < end; ++c) letters = letters && letter(*c);
    if (end - name > 1 && !letters) return false;
    name = *end ? end + 1 : end;
  }
  return true;
}

// Aborts unless the text now reads as before without at most `most` switches, all of the group.
void CheckReadsAsBefore(const std::vector<std::string>& before, const char* text, const char* group, size_t most) {
  const std::vector<std::string> after = Reading(text);
  size_t i = 0, missing = 0;
  for (const std::string& s : before) {
    if (i < after.size() && after[i] == s) {
      ++i;
    } else {
      if (!SwitchMatchName(s.c_str(), group)) std::abort();
      ++missing;
    }
  }
  if (i != after.size() || missing > most) std::abort();
}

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
    const bool checked = NamesEndAsAWalkSees(*group);
    std::vector<std::string> reading = Reading(t.get());
    // Each getter takes one switch at most; the removal takes them all.
    const auto taken = [&](size_t most) {
      if (!checked) return;
      CheckReadsAsBefore(reading, t.get(), *group, most);
      reading = Reading(t.get());
    };
    SwitchPresent(t.get(), *group);
    taken(1);
    SwitchReadInt(t.get(), *group, 7, false);
    taken(0);
    SwitchGetInt(t.get(), *group, 7);
    taken(1);
    SwitchGetInt64(t.get(), *group, 7);
    taken(1);
    int32_t numerator;
    uint32_t denominator;
    SwitchGetRational(t.get(), *group, &numerator, &denominator, 1, 1);
    taken(1);
    SwitchGetString(t.get(), *group, out.data(), "default");
    taken(1);
    SwitchGetString(t.get(), *group, out.data(), "default", 4);
    taken(1);
    SwitchGetIntList(t.get(), *group, list, 8);
    taken(1);
    SwitchRemoveGroup(t.get(), *group);
    taken(reading.size());
    for (const std::string& s : reading)
      if (checked && SwitchMatchName(s.c_str(), *group)) std::abort();

    Text source(text, size);
    Text destination(text, size / 2);
    reading = Reading(source.get());
    SwitchMoveAll(source.get(), *group, destination.get());
    if (checked) CheckReadsAsBefore(reading, source.get(), *group, reading.size());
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
