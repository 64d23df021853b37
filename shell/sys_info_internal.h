// The report's sources that read files, for the tests and the fuzz target: each reads under root, a
// folder laid out as the file system's top ("" reads the system's own /proc, /sys and /etc), so
// that a test can give them a folder of damaged files. The files are outside bytes: every read is
// bounded, every number checked, and a file that is missing, cut short or out of range gives
// "unknown" or the system's own count instead, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The distribution's name from etc/os-release ("Debian GNU/Linux 12 (bookworm)"), empty without one.
std::string SysInfoDistributionFrom(const std::string& root);
// The first "model name" of proc/cpuinfo; empty without one.
std::string SysInfoProcessorNameFrom(const std::string& root);
// The online processors: those of sys/devices/system/cpu/online that have a folder there; the
// processors the C library counts online when the list is unreadable or names none of them.
std::vector<int32_t> SysInfoOnlineCpusFrom(const std::string& root);
// "8 CPUs with 4 cores and 4 hyperthreads", with "over N sockets" for two or more.
std::string SysInfoLayoutFrom(const std::string& root);
// "L1: 32 KB data x8, 32 KB instruction x8; L2: 1 MB x8; L3: 32 MB" from the processors' cache
// folders (without them, from the processor's own description), growing no further once within
// 64 characters of size.
std::string SysInfoCachesFrom(const std::string& root, size_t size);
// The board's (else the system's) vendor and name from sys/class/dmi/id; empty without them.
std::string SysInfoFirmwareBoardFrom(const std::string& root);
// "16,384 MB physical, 18,432 MB total" from proc/meminfo; a MemTotal that is missing or beyond
// any machine is replaced by the kernel's page count, a SwapTotal like that by none.
std::string SysInfoMemoryFrom(const std::string& root);
// "Display device:\tPCI 1234:1111 (bochs-drm), 16 MB" for every display-class device of
// sys/bus/pci/devices.
std::vector<std::string> SysInfoDisplayDevicesFrom(const std::string& root);

// A firmware or kernel string as the report shows it: control characters become blanks, blanks
// at both ends go and runs of blanks become one.
std::string SysInfoCleanText(const std::string& text);
