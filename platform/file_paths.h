// Deleting and renaming files, with the outcome as a small code; opening a file for reading.
#pragma once

#include <cstdint>

enum PathResult : int32_t {
  PATH_DONE = 0,
  PATH_NOT_FOUND = 1,  // the file to delete or rename does not exist
  PATH_FAILED = 2,     // any other failure, among them a rename onto a name that exists
};

PathResult PathDeleteFile(const char* path);
// Renames existingPath to newPath; an existing newPath is never replaced.
PathResult PathRenameFile(const char* newPath, const char* existingPath);
// Moves existingPath to newPath in one step, replacing a file of that name: a reader of newPath finds
// either the old file or the new one, never neither. On failure both files stay as they were.
PathResult PathReplaceFile(const char* newPath, const char* existingPath);

// A descriptor of path open for reading (close-on-exec), -1 on failure. A named pipe opens at once
// even when nothing writes to it (it then reads as empty) instead of waiting for a writer.
int PathOpenForReading(const char* path);
