#include "shell/text_box.h"

#include <cstdio>
#include <cstring>

void TextBoxShow(UiWindow, const char*, const char* text) {
  size_t length = std::strlen(text);
  std::fwrite(text, 1, length, stdout);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}
