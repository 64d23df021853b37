// Selection texts and the names the front end proposes: walking the names of the browser's
// selection text (one bare name, or several names each in double quotes, separated by blanks),
// extensions and output names of each output kind, quoting, dropping the browser's folder, and the
// question whether several selected files are a batch. The filter lists of the browser and of the
// save picker of each kind live here too.
//
// Names use "/". There are no drives, so ":" is an ordinary character of a name. Texts are
// std::string: a name of any length stays whole (a cut name would be another file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/file_dialog.h"

// The output kinds of the tools.
enum ToolFileKind : int32_t {
  TOOL_FILE_KVO = 0,
  TOOL_FILE_KRV = 1,
  TOOL_FILE_LST = 2,
  TOOL_FILE_AVI = 3,
  TOOL_FILE_WAV = 4,
  TOOL_FILE_MP4 = 5,
  TOOL_FILE_BMP = 6,
  TOOL_FILE_JPG = 7,
  TOOL_FILE_TGA = 8,
  TOOL_FILE_TIF = 9,
  TOOL_FILE_EXR = 10,
  TOOL_FILE_PNG = 11,
  TOOL_FILE_EXE = 12,
  TOOL_FILE_SCR = 13,
  TOOL_FILE_NONE = 14,  // no extension
  TOOL_FILE_KV2 = 15,
  TOOL_FILE_KIND_COUNT
};

// The kind's extension without "." ("" for TOOL_FILE_NONE and kinds out of range).
const char* ToolFileKindExtension(int32_t kind);
// The save picker's filters of the kind: its own entry, then "All files (*.*)"; none for
// TOOL_FILE_NONE and TOOL_FILE_KV2.
std::vector<UiFileFilter> ToolFileKindFilters(int32_t kind);
// The browser's six filters (index 1 "All media files" to 6 "All files"); the open picker uses them.
const std::vector<UiFileFilter>& BrowserFilters();

// Takes the next name of a selection text into destination (without its quotes): blanks and control
// characters are skipped, a quoted name runs to its closing quote or the end, an unquoted one to the
// end of the text. Returns where the next name starts, or null when nothing follows.
const char* ToolDlgTakeName(std::string* destination, const char* text);
// The last "." of the name when no "/" follows it, else the end of the name.
const char* ToolDlgFindExtension(const char* name);
// The index just past the last "/" (0 when there is none).
int32_t ToolDlgNameOffset(const char* name);
// The name in double quotes when it holds a blank or begins with "/" (bare, an absolute name would
// read as a switch), else unchanged; returns the length written.
size_t ToolDlgQuoteName(std::string* destination, const char* name);
// The name without its folder when that folder is the given one (as given, or with a "/" added);
// otherwise the whole name. Folders compare exactly: names differ by case. Returns 0.
int32_t ToolDlgDropPathFolder(std::string* destination, const char* name, const char* folder);
// The text without every occurrence of character followed by decimal digits (character and digits).
void ToolDlgRemoveOffsets(char character, std::string* destination, const char* text);
// Removes one double quote at the very end.
void ToolDlgStripClosingQuote(std::string* text);
// The extension is what follows the last "." after the last "/"; a name without one gets a "."; the
// new extension is written after that "." (an empty one leaves the name ending in ".").
void ToolDlgReplaceExtension(std::string* name, const char* extension);
// Proposes an output name of the kind: the extension replaced (a series text "shot???.png*1-240"
// loses everything after its last "."), every "?" removed, and "New_" put before the file name when
// the result equals the input without regard to case. Returns the new length.
int32_t ToolDlgOutputName(std::string* name, int32_t kind);

// An error box captioned "Notice..." over owner.
void ToolDlgNotice(UiWindow owner, const char* text);
// The first name of the selection goes to destination. With more names and a batch flag given, the
// question "Batch process?" (Yes/No/Cancel): Yes sets the flag and gives true, Cancel false, No goes
// on as without the flag: the notice that only one file may be highlighted, and false. One name:
// true; none: "You haven't highlighted a file." and false. Boxes go over the browser's frame.
bool ToolDlgAskSingleOrBatch(std::string* destination, const char* selection, int32_t* batch);
