// Places that windows of one kind take in turn, across this user's processes: each new window takes
// the lowest slot that no open window of the kind holds, so that windows opened one after another
// (one process each, as the file information tool's) cascade instead of covering each other.
//
// A slot is an abstract Unix socket name bound by its holder: it is free again as soon as the holder
// lets it go or ends, however it ends, and it leaves no file behind.
#pragma once

#include <cstdint>

constexpr int32_t SYS_CASCADE_SLOTS = 32;

struct SysCascadeSlot {
  int32_t index = 0;  // 0 .. SYS_CASCADE_SLOTS - 1; 0 also when every slot is taken
  int fd = -1;        // the bound socket, -1 when none could be bound
};

// Takes the lowest free slot of the kind (a short name without blanks).
SysCascadeSlot SysTakeCascadeSlot(const char* kind);
// Lets the slot go; nothing happens for one that holds nothing.
void SysReleaseCascadeSlot(SysCascadeSlot* slot);
