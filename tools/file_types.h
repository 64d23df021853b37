// File types and icons: at every start the tools program makes itself the opener of its three video
// types where no family program that still exists and no choice of the user owns them, and tells the
// desktop to read its icons again once per new program path or version.
//
// The desktop's files, per user (XDG): the types in "$XDG_DATA_HOME/mime/packages/zel-video.xml", a
// ProgId as the desktop entry "$XDG_DATA_HOME/applications/<ProgId>.desktop", the user's choice of
// opener in "$XDG_CONFIG_HOME/mimeapps.list", the default that this program writes in
// "$XDG_DATA_HOME/applications/mimeapps.list", and the icons "zel-kivo" and "zel-korvane" as PNG
// pictures under "$XDG_DATA_HOME/icons/hicolor". Files are written through a temporary and a rename;
// what cannot be read or written is skipped.
#pragma once

#include <cstdint>
#include <string>

struct BrowserFileTypeEntry {
  const char* extension;    // ".kv2"
  const char* mimeType;     // "video/x-kivo2"
  const char* progId;       // "Kivo2.Document"
  const char* description;  // "Kivo 2 Video"
  const char* commandWord;  // the player's command word in the open command
  int32_t iconIndex;        // 0 the main-format icon, 1 the older-format one
};
extern const BrowserFileTypeEntry BrowserFileTypes[3];

// The icon names of the two icon indexes.
extern const char* const BrowserIconNames[2];
// The value of IconVersion of this build: raised whenever the drawings of the icons change, so that
// the first start of a new build draws the icon files again and tells the desktop once.
constexpr int32_t BROWSER_ICON_VERSION = 20261101;

// Start-up, for the running program (its own path).
void BrowserRegisterFileTypes();
int32_t BrowserRefreshIcons();
// The same for a program at the given path (tests).
void BrowserRegisterFileTypesFor(const std::string& program);
int32_t BrowserRefreshIconsFor(const std::string& program);

// The readers and writers of the desktop's files, on their texts.
// The first desktop entry that [Default Applications] of a mimeapps.list text names for the type,
// empty when there is none.
std::string XdgDefaultEntry(const std::string& mimeapps, const char* mimeType);
// The text with the default of the type set to entry alone; other lines stay as they were.
std::string XdgSetDefaultEntry(const std::string& mimeapps, const char* mimeType, const std::string& entry);
// The value of a key of the group [Desktop Entry], its escapes (\s \n \t \r \\) resolved; empty when
// missing.
std::string XdgDesktopValue(const std::string& desktopEntry, const char* key);
// The program of an Exec value: its first word, a double-quoted one without its quotes and escapes;
// empty when the quotes do not close.
std::string XdgExecProgram(const std::string& exec);
// The Exec value (escaped for the file) that opens a file with the program and the command word.
std::string XdgExecLine(const std::string& program, const char* commandWord);
// Whether an open command names a program of this family (ZELVideo64, kivoplay, korvaplw, kivopl64,
// Kivo2ForOstrel), compared in upper case as a part of the command.
bool BrowserIsFamilyCommand(const std::string& command);
