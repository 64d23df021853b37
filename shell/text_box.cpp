#include "shell/text_box.h"

void TextBoxShow(UiWindow owner, const char* title, const char* text) { UiTextBox(owner, title, text); }
