// The window for longer texts: command help, switch help, file and system information.
#pragma once

#include "host/ui/ui.h"

// Shows text (lines split by line feeds; the first tab of a line splits a bold label from its value,
// and a label with an empty value is a heading) in a modal box titled title, over owner or none, and
// returns when the box is closed. When the window layer draws nothing, the text goes to stdout with
// its values lined up two columns past the longest label.
void TextBoxShow(UiWindow owner, const char* title, const char* text);
