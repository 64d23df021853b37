// The system information command "zelsi": a one-page report of the machine in the text box.
// The facts come from Linux: /etc/os-release and uname, CPUID, /sys/devices/system/cpu, /proc/meminfo,
// the file system of the program folder, /sys/class/dmi, PCI display devices, and the displays and
// sound devices that SDL sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/ui/ui.h"
#include "platform/cpu_features.h"
#include "shell/entry.h"

// The entry of "zelsi": "/#" followed by decimal digits names the owner window. Returns 1.
int32_t SysInfoCommand(InstanceHandle instance, InstanceHandle previous, char* commandText, int32_t showCommand);

// Builds the report and shows it, titled "ZEL System Info...", over owner.
void SysInfoBuildReport(UiWindow owner);
// The report's text.
std::string SysInfoReport();

// The distribution and kernel ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64"); 0, or -1 when
// the kernel cannot be asked.
int32_t SysInfoOsName(char* out, size_t size);
// The kernel's version numbers: "6.1.0-18" gives 6, 1, 0 and 18.
void SysInfoOsVersion(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision);
// The next non-empty processor description: first the kernel's name for it (CPUID's brand string
// when the kernel gives none), then the identifier
// ("AMD64 Family 26 Model 2 Stepping 1"); false when both were given.
bool SysInfoCpuName(char* out, size_t size);
// "8 CPUs with 4 cores and 4 hyperthreads", with "over N sockets" for two or more; kept after the
// first call.
void SysInfoCpuLayout(char* out, size_t size);
// "L1: 32 KB data x8, 32 KB instruction x8; L2: 1 MB x8; L3: 32 MB"; empty without cache information.
void SysInfoCaches(char* out, size_t size);
// The instruction-set extras of this processor ("MMX, SSE, ..." or "none").
void SysInfoCpuExtras(char* out, size_t size);
void SysInfoCpuExtrasFrom(const CpuIdRegisters& registers, char* out, size_t size);
// The next display adapter line; false when there is none left.
bool SysInfoDisplayDevice(char* out, size_t size);
// Removes, in place, every blank followed by another blank or by the end of the text.
void SysInfoSqueezeSpaces(char* text);
// The value with "," between groups of three digits, in one of 16 rotating buffers.
const char* SysInfoFormatNumber(int32_t value);
