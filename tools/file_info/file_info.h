// The file information command ("zelinfo"): what the tools know about one file, its video (size,
// frames, rate, depth, alpha, data rates), the details of the two own formats, its sound, and its
// size, date and attributes, shown in a text box. The process ends with 1 in every case.
#pragma once

#include <cstdint>
#include <string>

#include "shell/entry.h"

int32_t FileInfoCommand(InstanceHandle instance, char* commandText, int32_t showCommand);

// Builds the information text of the file: a heading line "Information on <name>\t", then one
// "    label\tvalue" line each, separated by line feeds. The name becomes the one the reader resolved.
// False (the text holding the heading only) when the file neither opens as media nor exists; the
// reader's last message is then in *error.
bool FileInfoBuild(std::string* name, std::string* text, std::string* error);
