// Starting other processes from a command line, and this program's own path.
//
// A command line is split into arguments at blanks outside double quotes. The first argument is the
// program (its quotes removed; a name without "/" is looked up in PATH); the others keep their
// quotes, so that a program of this suite, which joins its arguments back with blanks, reads the
// same command text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The arguments of a command line as they are passed to the program.
std::vector<std::string> SysSplitCommandLine(const char* commandLine);

// Starts the command line. Returns the process id, or 0 (errno set) when the line is empty or the
// program cannot be started.
int64_t SysStartProcess(const char* commandLine);
// The same for a process nobody waits for: a thread of this process collects its exit.
bool SysStartDetachedProcess(const char* commandLine);
// Waits for a process of SysStartProcess and returns its exit status (0 .. 255), 128 + the signal
// when a signal ended it, -1 when it cannot be waited for.
int32_t SysWaitProcess(int64_t processId);

// Whether a process of SysStartProcess has ended, without waiting: its exit status as SysWaitProcess
// gives it, or SYS_PROCESS_RUNNING.
constexpr int32_t SYS_PROCESS_RUNNING = -2;
int32_t SysPollProcess(int64_t processId);

// The arguments of a command line as a C runtime splits it for a program of another suite: double
// quotes group and are removed; a backslash before a quote makes it a literal quote, and backslashes
// before a quote pair up into one each.
std::vector<std::string> SysSplitCommandLinePlain(const char* commandLine);
// Starts a program with exactly these arguments (the first is the program, looked up in PATH when it
// holds no "/") in folder (the current folder when null or empty); the process id, or 0 (errno set)
// when it cannot be started (no such program, or a folder that cannot be entered).
int64_t SysStartArguments(const std::vector<std::string>& arguments, const char* folder = nullptr);

// The same, and waits for it: its exit status as SysWaitProcess gives it, or -1 when it cannot be
// started.
int32_t SysRunArguments(const std::vector<std::string>& arguments, const char* folder);

// Opens a file or a web address with the desktop's default program: starts "xdg-open" with target as
// its one argument in folder (the current folder when null or empty) and does not wait for it, since
// under a window manager without a desktop it runs the program itself and ends only when that ends.
// The opener's process id (for SysPollProcess, which must collect it), or 0 when it cannot start.
int64_t SysShellOpen(const char* target, const char* folder);
// Whether an opener's exit status is one of its own failures: a bad command line (1), no such file
// (2), no program for the type (3), or the program it chose failed (4).
bool SysShellOpenFailed(int32_t status);

// The full path of this program's executable, empty when unknown.
std::string SysOwnPath();
