// Tests only: a Windows executable made from a resource script by the MinGW-w64 binutils
// (x86_64-w64-mingw32-windres and -ld, Debian binutils-mingw-w64-x86-64), as the bytes of the file.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/testing/test_temp_folder.h"

// The script's lines, e.g. "STRINGTABLE\nBEGIN\n 16, \":8192 /L\"\nEND\n". Empty when the tools are
// missing or fail.
inline std::string PeTestMakeExe(const std::string& script) {
  TestTempFolder folder;
  folder.Write("a.rc", script);
  const std::string command = "x86_64-w64-mingw32-windres --preprocessor=cat -O coff -o '" + folder.Name("a.o") +
                              "' '" + folder.Name("a.rc") + "' && x86_64-w64-mingw32-ld -e 0 -o '" +
                              folder.Name("a.exe") + "' '" + folder.Name("a.o") + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return folder.Read("a.exe");
}

inline bool PeTestToolsPresent() { return std::system("command -v x86_64-w64-mingw32-windres >/dev/null 2>&1") == 0; }
