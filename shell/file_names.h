// File names as the tools handle them: full paths, folders, extensions, temporary names, the
// overwrite question and the check that an output is not its input. Paths use "/"; there are no
// drive letters. Operations that work in place are given the buffer's size and refuse (return false,
// leaving the text as it was) a result that does not fit: a cut path could name another file.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the path buffers that callers hold (the system's longest path and its terminator).
constexpr size_t PATH_TEXT_SIZE = 4096;

// Trims blanks at both ends, then appends "/" unless the path is empty or ends in "/".
bool PathAddSlash(char* path, size_t size = PATH_TEXT_SIZE);
// Replaces the path by its full form: from the root, with "." and ".." resolved and repeated "/"
// joined, the way the names read (links are not followed). A trailing "/" stays.
bool PathMakeFull(char* path, size_t size = PATH_TEXT_SIZE);
// Makes the path full, then keeps only the parts asked for, in this order: folder (ending in "/"),
// name and extension. A path that names an existing folder is all folder. There are no drives, so
// keepDrive has no part to keep. Folders are tested with stat; the current folder never changes.
bool PathCanonicalize(char* path, bool keepDrive, bool keepFolder, bool keepName, bool keepExtension,
                      size_t size = PATH_TEXT_SIZE);
// The last "." of the file name (no "/" after it), or null.
const char* PathFindExtension(const char* path);
// folder + an eight-letter name from the value ("A" + each 4-bit group, lowest first) whose first
// letters the prefix (at most 8 characters) replaces, + ".AAA". The folder may be out itself.
// Returns out, or null (out unchanged) when the name does not fit in outSize bytes.
char* PathMakeTempName(char* out, const char* folder, const char* prefix, uint32_t value,
                       size_t outSize = PATH_TEXT_SIZE);
// The size of a file that can be opened for reading; 0 otherwise (also for folders).
uint64_t PathGetFileSize(const char* name);
// True when the file does not exist, or the user agrees to replace it ("File <name> exists,
// overwrite?", No being the default). toolWindow tells whether the caller runs in the tool window.
bool PathConfirmOverwrite(const char* name, bool toolWindow);
// True when the two names are different files. When they name the same file (the same full path,
// or both exist and are one file through a link) it shows "Output filename must be different than
// the input filename." as an error and returns false.
bool PathCheckOutputNotInput(const char* output, const char* input);
// Copies a zero-terminated text and returns the position of the destination's terminator.
char* StrCopyEnd(char* destination, const char* source);
