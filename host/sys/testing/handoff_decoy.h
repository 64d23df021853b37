// Tests only: a socket that listens where a batch editor's socket should not be looked for, so that
// a test sees whether a sender reached it. It answers nothing: a connection stays in its queue, where
// Connected finds it. The socket file goes with the object.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

struct HandoffDecoy {
  std::string path;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

  explicit HandoffDecoy(const std::string& at) : path(at) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) close(fd), fd = -1;
  }
  ~HandoffDecoy() {
    if (fd >= 0) close(fd), unlink(path.c_str());
  }
  HandoffDecoy(const HandoffDecoy&) = delete;
  HandoffDecoy& operator=(const HandoffDecoy&) = delete;

  // Whether a sender connected since the last call.
  bool Connected() const {
    const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) close(connection);
    return connection >= 0;
  }
};
