// Change notification for one folder: whether the names in it may have changed since the last look.
// Names that come, go or are renamed count, and so do the folder itself being removed, moved away or
// given other permissions; writes into a file's contents do not. A watch is read without waiting: its
// owner looks now and then (a window's timer), and any number of changes between two looks are one.
#pragma once

struct SysFolderWatch;

// Watches a folder; null (errno set) when it cannot be watched: missing, not a folder, not readable,
// or the system's watches are used up.
SysFolderWatch* SysFolderWatchOpen(const char* folder);
// True when something changed since the watch was opened or last asked; takes every change waiting.
// A folder removed or moved away is reported once, and nothing more after it. False for null.
bool SysFolderWatchChanged(SysFolderWatch* watch);
// Ends the watch and frees what it holds; null is allowed.
void SysFolderWatchClose(SysFolderWatch* watch);
