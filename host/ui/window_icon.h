// Window icons: square pixel images kept as text, each under a name at one or more sizes.
//
//   # a comment runs to the end of the line
//   colour K 202020                 a character of the pictures below and its RRGGBB colour
//   icon "EXAMPLE" 4                name and size; then size rows of size characters
//   .KK.
//   K..K
//   K..K
//   .KK.
//
// "." is always transparent ("#" starts a comment, so it is no picture character); every other
// character of a picture needs a colour line before it.
// Colours hold for the rest of the text.
#pragma once

#include <string>
#include <vector>

#include "host/ui/ui.h"

struct UiIconPicture {
  std::string name;
  int32_t size;
  std::vector<uint32_t> argb;  // size rows of size pixels, 0xAARRGGBB
};

// Parses every icon of text. On a fault, false with "line N: what" in error.
bool UiParseWindowIcons(const char* text, size_t length, std::vector<UiIconPicture>* icons, std::string* error);

// The picture of a loaded icon, nullptr for UI_NO_ICON or a handle that names none.
const UiIconPicture* UiWindowIconPicture(UiWindowIcon icon);
