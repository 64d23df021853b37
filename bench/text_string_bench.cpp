// One tick of the batch editor's text work on a 1 MB list, side by side in one run: the text taken
// from the control, every running prefix replaced by the done prefix, the next line to run found and
// its words taken; once with the editor's reference-counted strings and once with std::string and
// std::string_view doing the same steps.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "tools/batch/batch_editor.h"
#include "tools/batch/text_string.h"

namespace {

// 1 MB of run lines, the one that ran last in the middle and the next one to run near the end.
const std::string& List() {
  static const std::string list = [] {
    const std::string done = "# Done: Kivo2c \"/clips/take 12/shot???.png*1-240\" \"/out/take 12.kv2\" /KeyRate1 /O\r\n";
    std::string text;
    while (text.size() < 500000) text += done;
    text += "# Running: Kivo2c \"/clips/take 13/shot???.png*1-240\" \"/out/take 13.kv2\" /KeyRate1 /O\r\n";
    while (text.size() < 1000000) text += done;
    text += "  Kivo2c \"/clips/take 14/shot???.png*1-240\" \"/out/take 14.kv2\" /KeyRate1 /O\r\nWait 2 m\r\n";
    return text;
  }();
  return list;
}

void TextString(benchmark::State& state) {
  StrObject text = StrEmpty(), line = StrEmpty(), word = StrEmpty();
  size_t words = 0;
  for (auto _ : state) {
    StrSetText(&text, List().c_str(), STR_TO_END);
    StrReplaceAllText(&text, &text, 0, BatchStatusLabels[1], BatchStatusLabels[0], 0);
    if (BatchFindNextLine(&text, &line) < 0) state.SkipWithError("no line");
    while (StrGetLength(&line)) {
      StrTakeArgument(&word, &line);
      ++words;
    }
    StrTempFreeAll();
  }
  benchmark::DoNotOptimize(words);
  StrClear(&text);
  StrClear(&word);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(List().size()));
}

bool InTrimSet(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == 0x1A || c == '\b' || c == 0; }
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\b'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && InTrimSet(s.front())) s.remove_prefix(1);
  while (!s.empty() && InTrimSet(s.back())) s.remove_suffix(1);
  return s;
}

void StdString(benchmark::State& state) {
  const std::string running = BatchStatusLabels[1], done = BatchStatusLabels[0];
  std::string text;
  size_t words = 0;
  for (auto _ : state) {
    text = List();
    for (size_t at = 0; (at = text.find(running, at)) != std::string::npos;) text.replace(at, running.size(), done);
    std::string_view line;
    for (size_t start = 0; start < text.size() && line.empty();) {
      size_t end = text.find('\n', start);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string_view each = Trim(std::string_view(text).substr(start, end - start));
      if (!each.empty() && each[0] != '#') line = each;
      start = end;
    }
    if (line.empty()) state.SkipWithError("no line");
    while (!line.empty()) {
      size_t p = 0;
      while (p < line.size() && !IsSeparator(line[p])) {
        if (line[p] == '"') {
          const size_t close = line.find('"', p + 1);
          p = close == std::string_view::npos ? line.size() : close + 1;
        } else {
          ++p;
        }
      }
      std::string_view word = Trim(line.substr(0, p));
      if (!word.empty() && word.front() == '"') word.remove_prefix(1);
      if (!word.empty() && word.back() == '"') word.remove_suffix(1);
      benchmark::DoNotOptimize(word);
      line = p < line.size() ? Trim(line.substr(p + 1)) : std::string_view();
      ++words;
    }
  }
  benchmark::DoNotOptimize(words);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(List().size()));
}

BENCHMARK(TextString);
BENCHMARK(StdString);

}  // namespace
