// Tests only: what of a dialog, as its program has set it so far, would not show whole: a caption
// wider than the room its control gives it (a button's caption written by a menu choice, a check
// box's caption of one state), and an item of a drop-down list wider than the open list.
#pragma once

#include <string>
#include <vector>

#include "host/ui/ui.h"

// One line per text cut: the control's id, the text, the width it takes and the room it has.
std::vector<std::string> UiTestTextsNotShownWhole(UiWindow dialog);
