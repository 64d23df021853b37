// The command text of a process, built from its arguments.
#pragma once

#include <string>

// Joins the arguments with blanks. An argument holding a blank, or an absolute path (it begins with
// "/" and its first component, up to the second "/" or the end, names something in the root
// folder, like "/home/a.mp4" or "/tmp"), is put in double quotes so that it reads as a file name and
// not as a switch; an argument that already begins with a double quote is left as it is.
std::string CommandLineJoin(int count, const char* const* arguments);
