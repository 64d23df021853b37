// The command text of a process, built from its arguments.
#pragma once

#include <string>

// Joins the arguments with blanks. These are put in double quotes, so that they read as one file
// name and not as switches or nothing:
// - an empty argument ("" reads as an empty word);
// - one holding a blank;
// - an absolute path: it begins with "/" and its first component, up to the second "/" or the end,
//   names something in the root folder, like "/home/a.mp4" or "/tmp";
// - a path with a folder: it holds a "/" after its first character and the part before the first
//   "/" is a folder or nothing that exists, like "dir/a.krv", "./a.krv" or "../a.krv" (in "a.kv2/L2",
//   a file's name with a switch written straight after it, the part is a file).
// An argument that holds a double quote carries its own quoting and is left as it is, so a command
// text split at blanks outside quotes (the quotes kept) joins back to the same text.
std::string CommandLineJoin(int count, const char* const* arguments);
