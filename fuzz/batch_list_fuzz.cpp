// Feeds arbitrary text to the batch editor's text steps and checks each against a std::string model:
// finding the next line to run, taking the words of that line, replacing the running prefix by a
// status prefix, dropping repeated folder changes and taking the /D and /R flags; "Wait" arguments
// must give a wait within the 32-bit count, at most a day for a time of day. Byte 0 picks the
// status prefix (low 4 bits) and the minute of the day (all 8 bits x 6). Inputs above 64 KiB are
// skipped: the steps are linear, the models are not.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/batch/batch_editor.h"
#include "tools/batch/text_string.h"

namespace {

bool InTrimSet(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == 0x1A || c == '\b' || c == 0; }
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\b'; }

std::string Trim(const std::string& s) {
  size_t first = 0, end = s.size();
  while (first < end && InTrimSet(s[first])) ++first;
  while (end > first && InTrimSet(s[end - 1])) --end;
  return s.substr(first, end - first);
}

void Set(StrObject* s, const std::string& bytes) {
  StrClear(s);
  if (bytes.empty()) return;
  char* text = StrGetBuffer(s, int32_t(bytes.size()));
  if (!text) std::abort();
  std::memcpy(text, bytes.data(), bytes.size());
  StrSetLength(s, int32_t(bytes.size()));
}

std::string Get(StrObject* s) {
  int32_t length = 0;
  const char* text = StrGetTextLength(s, &length);
  return std::string(text, size_t(length));
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// The lines of a text, each with its LF.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  for (size_t start = 0; start < text.size();) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string::npos ? text.size() : lf + 1;
    if (!visit(start, text.substr(start, end - start))) return;
    start = end;
  }
}

// Word taking as the editor does it: the word before the first separator (outside quotes for an
// argument, whose one pair of surrounding quotes then goes) and the rest, both trimmed.
void ModelTakeWord(std::string* line, std::string* word, bool argument) {
  *line = Trim(*line);
  size_t p = 0;
  bool unclosed = false;
  while (p < line->size() && !IsSeparator((*line)[p])) {
    if (argument && (*line)[p] == '"') {
      const size_t close = line->find('"', p + 1);
      if (close == std::string::npos) {
        unclosed = true;
        break;
      }
      p = close + 1;
    } else {
      ++p;
    }
  }
  if (unclosed || p >= line->size()) {
    *word = *line;
    line->clear();
  } else {
    *word = Trim(line->substr(0, p));
    *line = Trim(line->substr(p + 1));
  }
  if (argument) {
    if (!word->empty() && (*word)[0] == '"') word->erase(0, 1);
    if (!word->empty() && word->back() == '"') word->pop_back();
  }
}

std::string ModelDropRepeatedCd(const std::string& text) {
  std::string out, kept;
  ForEachLine(text, [&](size_t, const std::string& line) {
    std::string upper = Trim(line), word;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    ModelTakeWord(&upper, &word, false);
    if (word == "CD") {
      const bool repeated = upper == kept;
      kept = upper;
      if (repeated) return true;
    }
    out += line;
    return true;
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t control = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  StrObject list = StrEmpty(), line = StrEmpty(), word = StrEmpty(), rest = StrEmpty();

  // The next line to run.
  Set(&list, text);
  const int32_t start = BatchFindNextLine(&list, &line);
  int32_t modelStart = -1;
  std::string modelLine;
  ForEachLine(text, [&](size_t at, const std::string& each) {
    const std::string trimmed = Trim(each);
    if (trimmed.empty() || trimmed[0] == '#') return true;
    modelStart = int32_t(at);
    modelLine = trimmed;
    return false;
  });
  Check(start == modelStart && Get(&line) == modelLine);

  // Its words, both ways, and its wait.
  for (bool argument : {false, true}) {
    std::string model = modelLine, modelWord;
    StrAssign(&rest, &line);
    for (int i = 0; i < 64 && StrGetLength(&rest); ++i) {
      if (argument)
        StrTakeArgument(&word, &rest);
      else
        StrTakeWord(&word, &rest);
      ModelTakeWord(&model, &modelWord, argument);
      Check(Get(&word) == modelWord && Get(&rest) == model);
    }
  }
  StrAssign(&rest, &line);
  StrTakeArgument(&word, &rest);
  const uint32_t wait = BatchWaitMs(&rest, (control * 6) % 1440);
  StrTakeWord(&word, &rest);
  if (StrCompareText(&word, "until", STR_IGNORE_CASE) == 0) Check(wait <= 1440u * 60000u);

  // The running prefix replaced by a status prefix.
  const char* label = BatchStatusLabels[(control & 15) % BATCH_STATUS_COUNT];
  StrReplaceAllText(&list, &list, 0, BatchStatusLabels[1], label, 0);
  std::string model = text;
  const std::string find = BatchStatusLabels[1], replacement = label;
  const size_t inside = replacement.rfind(find);
  for (size_t at = 0; (at = model.find(find, at)) != std::string::npos;) {
    model.replace(at, find.size(), replacement);
    at += inside == std::string::npos ? 0 : inside + 1;
  }
  Check(Get(&list) == model);

  // Repeated folder changes.
  Set(&list, text);
  BatchDropRepeatedCd(&list);
  Check(Get(&list) == ModelDropRepeatedCd(text));

  // The flags come out only outside quotes and take two characters each.
  Set(&list, text);
  const int32_t before = StrGetLength(&list);
  int32_t taken = 0;
  while (taken < 8 && BatchTakeFlag(&list, 'd')) ++taken;
  Check(StrGetLength(&list) == before - 2 * taken);

  StrClear(&list);
  StrClear(&line);
  StrClear(&word);
  StrClear(&rest);
  StrTempFreeAll();
  return 0;
}
