// Feeds arbitrary switch text to the frame-range editor. Byte 0: the kind mask (low 3 bits). The rest
// is the switch text. What the editor writes of the entries it took parses again into entries with
// the same lines, and writes the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/switches.h"
#include "tools/range_editor.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

std::vector<std::string> Lines(const RangeEditor& editor) {
  std::vector<std::string> lines;
  for (const RangeEditEntry& entry : editor.entries) lines.push_back(RangeEditEntryText(entry));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const int32_t mask = data[0] & 7;
  std::vector<char> text(SWITCH_TEXT_SIZE);
  for (size_t i = 1; i < size; ++i) text[i - 1] = data[i] ? static_cast<char>(data[i]) : ' ';
  RangeEditor editor;
  RangeEditInit(&editor, mask, 530, 531, 532, 533, 534, 535);
  RangeEditParse(&editor, text.data());
  std::vector<char> written(SWITCH_TEXT_SIZE);
  Check(RangeEditFormat(&editor, written.data()));
  const std::vector<std::string> lines = Lines(editor);
  const std::string first = written.data();
  RangeEditParse(&editor, written.data());
  for (char* c = written.data(); *c; ++c) Check(static_cast<unsigned char>(*c) <= ' ');
  Check(Lines(editor) == lines);
  written[0] = 0;
  Check(RangeEditFormat(&editor, written.data()));
  Check(first == written.data());
  RangeEditFreeAll(&editor);
  return 0;
}
