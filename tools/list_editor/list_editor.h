// The list-file editor: the dialog "LISTFILE" of the file browser in which list files (".lst") are
// made and changed. Each entry is one line: a file name, then optionally " /i(" frames ")" (a
// frame-range list, items separated by ";") and " /Loop" n. Bare names are shown without the list's
// folder and written with it; a name with a folder of its own is written as it stands.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"
#include "shell/entry.h"

// Runs the editor modally over parent on the browser's selection text (one bare name or several
// quoted names): a list file opens for editing, media files start a new untitled list.
void ListEditOpen(InstanceHandle instance, UiWindow parent, const char* selection);
intptr_t ListEditDialogProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second);

// The names of the selection, sorted without regard to case when there are at least minimumCount,
// written as a quoted name and a blank each; fewer names are copied unchanged, none give "".
void ListEditSortNames(std::string* destination, const char* selection, int32_t minimumCount);

// An entry's name part (up to its first " /") and the rest, its switches.
void ListEditSplitEntry(const std::string& entry, std::string* name, std::string* switches);
// The entry without its "Include;I" and "Loop;L" switches, with the frames of the edit (runs of
// blanks, tabs, "," and ";" written as one ";") and the loop count appended as the editor writes
// them: "clip.avi /i(1-4;8;100-e) /Loop3". Frames that would make the entry reach 32,760
// characters are not appended.
std::string ListEditBuildEntry(const std::string& entry, const std::string& frames, const std::string& loop);
// What the two fields show for an entry: its frames with blanks between, and its loop count.
void ListEditEntryFields(const std::string& entry, std::string* frames, std::string* loop);
