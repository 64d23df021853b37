/*
 * Finds the lowest free slot by binding one socket name per index, from 0 up. The kernel refuses a
 * name that is already bound, so the open descriptor is itself the claim on the slot.
 */
#include "host/sys/cascade_slot.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

SysCascadeSlot SysTakeCascadeSlot(const char* kind) {
  for (int32_t index = 0; index < SYS_CASCADE_SLOTS; ++index) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // An abstract name: it starts with a zero byte and lives only as long as its socket.
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "zel-video-cascade-%u-%s-%d",
                                     unsigned(getuid()), kind, int(index));
    // Counts the leading zero byte and the name, but no terminator: every byte within the length
    // belongs to an abstract name.
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return {index, fd};
    close(fd);
  }
  return {};
}

void SysReleaseCascadeSlot(SysCascadeSlot* slot) {
  if (slot->fd >= 0) close(slot->fd);
  *slot = {};
}
