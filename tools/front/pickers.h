// The three pickers of the option dialogs: open files (one or several), save file, and folder, over
// an owner, starting in `Path` and leaving the current folder at `Path` whatever the answer. A
// cancelled picker leaves the text as it was and gives false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/ui.h"

// Bit 31 of the open picker's filter index asks for several files.
constexpr uint32_t TOOL_PICK_MULTIPLE = 0x80000000u;

// The open picker with the browser's filters at the index (from 1). One name is given without its
// folder when that is `Path`; several become a selection text (ToolDlgJoinMultiPick).
bool ToolDlgPickOpenFiles(std::string* destination, uint32_t filterIndex, const char* title, UiWindow owner);
// The save picker: the proposed name first gets the kind's extension; the kind's filter, the
// overwrite question. The picked name is a full path.
bool ToolDlgPickSaveFile(std::string* name, int32_t kind, const char* title, UiWindow owner);
// The folder picker: the chosen folder's full path replaces the text.
bool ToolDlgPickFolder(std::string* path, const char* title, UiWindow owner);
// A selection text of the picked names: each as a double quote, the name, a double quote and a
// blank; bare when the folder is `Path` (compared exactly), else with the folder and "/" in front.
// An absolute name stays as it is.
void ToolDlgJoinMultiPick(std::string* destination, const std::string& folder, const std::vector<std::string>& names);
