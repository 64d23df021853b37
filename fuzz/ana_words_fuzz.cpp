// Feeds arbitrary command texts to the analyzer's word splitting and its walk over the words: the
// words stay inside the text, there are at most 256, none holds white space outside quotes (or the quotes it lost), and the
// walk names at most eight files and nothing after "/?".
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analyzer/ana_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  const char* begin = text.data();
  const char* end = begin + text.size();
  char* words[ANA_MAX_WORDS];
  const int32_t count = AnaSplitWords(text.data(), words);
  if (count < 0 || count > ANA_MAX_WORDS) std::abort();
  for (int32_t i = 0; i < count; ++i) {
    if (words[i] < begin || words[i] >= end) std::abort();
    const size_t length = std::strlen(words[i]);
    if (words[i] + length >= end) std::abort();
    // A word that lost its enclosing quotes may hold blanks anywhere.
    bool quoted = words[i] > begin && words[i][-1] == '"';
    for (size_t k = 0; k < length; ++k) {
      if (words[i][k] == '"') quoted = !quoted;
      if (!quoted && std::isspace(static_cast<unsigned char>(words[i][k]))) std::abort();
    }
  }
  AnaWordAction actions[ANA_MAX_WORDS];
  const int32_t n = AnaWalkWords(count, words, actions);
  if (n < 0 || n > count) std::abort();
  int32_t files = 0;
  for (int32_t i = 0; i < n; ++i) {
    files += actions[i].kind == ANA_WORD_FILE;
    if (actions[i].kind == ANA_WORD_HELP && i != n - 1) std::abort();
    if (actions[i].word != words[i]) std::abort();
  }
  if (files > ANA_MAX_FILES) std::abort();
  return 0;
}
