/*
 * Passes text to a running editor of the same user over Unix sockets. A listener binds a socket
 * named after its process id in a private folder, and its thread takes one connection at a time:
 * check the peer's user, read the request, call the deliver function, send back its result. A
 * sender first finds an editor by probing the sockets in that folder, then sends its text to the
 * path found, repeating while the answer is 0. Listening and searching both start from
 * BatchHandoffFolder, so the ownership check in OwnFolder applies to both.
 */
#include "host/sys/batch_handoff.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr const char* kSocketPrefix = "ZEL Batch Editor ";

using Clock = std::chrono::steady_clock;

// Time left as a poll timeout: never below 0, because poll takes a negative timeout as waiting
// without end.
int32_t MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : int32_t(std::min<int64_t>(left, INT32_MAX));
}

// Reads exactly count bytes before the deadline.
bool ReadAll(int fd, void* destination, size_t count, Clock::time_point deadline) {
  uint8_t* p = static_cast<uint8_t*>(destination);
  while (count) {
    pollfd waiting = {fd, POLLIN, 0};
    // The time left is worked out anew on each pass, so a peer that sends byte by byte gets no
    // more time than one that sends all at once.
    const int ready = poll(&waiting, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = recv(fd, p, count, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    count -= size_t(got);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (count) {
    // MSG_NOSIGNAL turns a hang-up by the peer into an error return; otherwise SIGPIPE could end
    // the process.
    const ssize_t put = send(fd, p, count, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    count -= size_t(put);
  }
  return true;
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool SocketAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The path needs room for its terminator: with the 108 bytes of sun_path on Linux, 107
  // characters fit.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Whether the process at the other end of the connected socket runs as this process's user.
bool PeerIsThisUser(int fd) {
  ucred peer = {};
  socklen_t size = sizeof peer;
  // The kernel records these ids for the connection, so they do not rest on anything the peer
  // sends.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer && peer.uid == geteuid();
}

// The name of a user, or "user <id>" when it has none.
std::string UserName(uid_t user) {
  passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found && *found->pw_name) return found->pw_name;
  return "user " + std::to_string(user);
}

// Whether path names a folder (not a link) of this user that no one else may use; else *why says
// what is wrong with it, in words that tell its owner what to mend.
bool OwnFolder(const std::string& path, std::string* why) {
  struct stat info;
  // lstat looks at the link itself, where stat would follow it and judge the target.
  if (lstat(path.c_str(), &info) != 0) {
    *why = path + " cannot be used: " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    *why = path + " is a link" + (error ? std::string() : " to " + target.string());
  } else if (!S_ISDIR(info.st_mode)) {
    *why = path + " is not a folder";
  } else if (info.st_uid != geteuid()) {
    *why = path + " is owned by another user (" + UserName(info.st_uid) + ")";
  } else if (info.st_mode & (S_IRWXG | S_IRWXO)) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", unsigned(info.st_mode & 07777));
    *why = path + " is open to other users (mode " + mode + ")";
  } else {
    return true;
  }
  return false;
}

// Serves one connection: reads its request, asks the deliver function (not for a probe from another
// display, which is answered 0), writes the answer.
void Serve(int fd, const std::string& display, BatchHandoffDeliverFn deliver, void* user) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(BATCH_HANDOFF_RECEIVE_MS);
  uint8_t header[12];
  if (!ReadAll(fd, header, sizeof header, deadline)) return;
  const uint32_t message = GetU32(header), code = GetU32(header + 4), size = GetU32(header + 8);
  int64_t answer = 0;
  if (message == BATCH_MSG_PROBE && size <= BATCH_HANDOFF_MAX_DISPLAY_BYTES) {
    char sender[BATCH_HANDOFF_MAX_DISPLAY_BYTES + 1];
    if (!ReadAll(fd, sender, size, deadline)) return;
    sender[size] = 0;  // the name up to its terminator, or all the bytes of one sent without
    const BatchCopyData probe = {code, 0, ""};
    if (display == sender) answer = deliver(user, message, &probe);
  } else if (message == BATCH_MSG_COPY_DATA && size <= BATCH_HANDOFF_MAX_BYTES) {
    std::vector<char> text(size_t(size) + 1);
    if (!ReadAll(fd, text.data(), size, deadline)) return;
    text[size] = 0;  // read as a zero-terminated text whatever was sent
    // The text lives in this call only, so a deliver function that needs it later has to copy it.
    const BatchCopyData data = {code, size, text.data()};
    answer = deliver(user, message, &data);
  } else {
    // Closing without a reply makes the sender's ReadAll fail, which BatchHandoffRequest reports
    // as -1.
    return;
  }
  uint8_t reply[8];
  for (int i = 0; i < 8; ++i) reply[i] = uint8_t(uint64_t(answer) >> (8 * i));
  WriteAll(fd, reply, sizeof reply);
}

// Whether the socket is one that an editor left behind: nothing listens on it and the process its
// name gives has ended (a socket that is bound but not yet listening refuses connections too).
bool Stale(const std::string& path) {
  // The path must contain the prefix; rfind takes the last one, so a folder whose own name holds
  // it does not mislead the parse.
  const char* number = path.c_str() + path.rfind(kSocketPrefix) + std::strlen(kSocketPrefix);
  char* end = nullptr;
  const long pid = std::strtol(number, &end, 10);
  // Signal 0 sends nothing and just tests for the process. Success means it exists, and an error
  // such as EPERM does not show that it ended, so only ESRCH goes on. A name ending in "12x" is
  // turned down by *end.
  if (end == number || *end || pid <= 0 || pid > INT32_MAX || kill(pid_t(pid), 0) == 0 || errno != ESRCH)
    return false;
  sockaddr_un address;
  if (!SocketAddress(path, &address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // errno is read before close, which could change it.
  const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}

}  // namespace

// Made by BatchHandoffStart and deleted by BatchHandoffStop. The fields the thread reads are set
// before it starts and stay unchanged until it has been joined, so they need no lock.
struct BatchHandoffListener {
  int socket = -1;
  // The thread polls [0]; a byte written to [1] wakes it to stop.
  int stopPipe[2] = {-1, -1};
  std::string path;
  std::string display;
  std::thread thread;
};

std::string BatchHandoffFolder(std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (runtime && *runtime) {
    folder = runtime;
  } else {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    folder = ((error ? std::filesystem::path("/tmp") : temp) / ("zel-video-" + std::to_string(geteuid()))).string();
    // Made with no access for others; one that exists already is checked below like any other.
    mkdir(folder.c_str(), 0700);
  }
  // This check also settles a failed mkdir, whose result is not looked at.
  return OwnFolder(folder, why) ? folder : std::string();
}

BatchHandoffListener* BatchHandoffStart(const std::string& display, BatchHandoffDeliverFn deliver, void* user,
                                        std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  const std::string folder = BatchHandoffFolder(why);
  if (folder.empty()) return nullptr;
  BatchHandoffListener* listener = new BatchHandoffListener;
  listener->path = folder + "/" + kSocketPrefix + std::to_string(getpid());
  listener->display = display;
  sockaddr_un address;
  if (!SocketAddress(listener->path, &address) || pipe2(listener->stopPipe, O_CLOEXEC) != 0) {
    *why = "the hand-off socket " + listener->path + " cannot be made";
    delete listener;
    return nullptr;
  }
  listener->socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(listener->path.c_str());  // a socket left by an earlier process of this id
  if (listener->socket < 0 || bind(listener->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener->socket, 8) != 0) {
    *why = "the hand-off socket " + listener->path + " cannot be made: " + std::strerror(errno);
    if (listener->socket >= 0) close(listener->socket);
    close(listener->stopPipe[0]);
    close(listener->stopPipe[1]);
    delete listener;
    return nullptr;
  }
  // deliver and user must stay valid until BatchHandoffStop returns. Connections are served in
  // turn, so a slow deliver call holds up the later ones.
  listener->thread = std::thread([listener, deliver, user] {
    while (true) {
      pollfd waiting[2] = {{listener->socket, POLLIN, 0}, {listener->stopPipe[0], POLLIN, 0}};
      if (poll(waiting, 2, -1) < 0 && errno != EINTR) break;
      // Looked at before the socket, so waiting connections cannot delay a stop. After an
      // interrupted poll both revents are still 0 and the loop starts over.
      if (waiting[1].revents) break;
      if (!(waiting[0].revents & POLLIN)) continue;
      const int connection = accept4(listener->socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      if (PeerIsThisUser(connection)) Serve(connection, listener->display, deliver, user);
      close(connection);
    }
  });
  return listener;
}

void BatchHandoffStop(BatchHandoffListener* listener) {
  if (!listener) return;
  const char stop = 1;
  while (write(listener->stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
  }
  // Has to come before the closes and the delete, as the thread still uses the descriptors and the
  // display name; a deliver call in progress is waited for.
  listener->thread.join();
  close(listener->socket);
  close(listener->stopPipe[0]);
  close(listener->stopPipe[1]);
  unlink(listener->path.c_str());
  delete listener;
}

int64_t BatchHandoffRequest(const char* path, uint32_t message, uint32_t code, const char* data, uint32_t size) {
  sockaddr_un address;
  if (!SocketAddress(path, &address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int64_t answer = -1;
  uint8_t header[12];
  PutU32(header, message);
  PutU32(header + 4, code);
  PutU32(header + 8, size);
  uint8_t reply[8];
  // The editor answers once its window has handled the request; a busy window may take a while.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  // The steps run in order and stop at the first failure, leaving answer at -1; the peer's user is
  // checked before any byte is sent.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && PeerIsThisUser(fd) &&
      WriteAll(fd, header, sizeof header) &&
      (size == 0 || WriteAll(fd, data, size)) && ReadAll(fd, reply, sizeof reply, deadline)) {
    uint64_t value = 0;
    // Byte 7 is the highest, so it goes in first, mirroring the shifts in Serve: the bytes 44 44
    // 00 00 00 00 00 00 give 0x4444.
    for (int i = 7; i >= 0; --i) value = value << 8 | reply[i];
    answer = int64_t(value);
  }
  close(fd);
  return answer;
}

std::string BatchHandoffFindEditor(const std::string& display, uint32_t inputTime) {
  const std::string folder = BatchHandoffFolder();
  if (folder.empty()) return {};
  DIR* directory = opendir(folder.c_str());
  if (!directory) return {};
  std::vector<std::string> sockets;
  while (const dirent* entry = readdir(directory))
    if (std::strncmp(entry->d_name, kSocketPrefix, std::strlen(kSocketPrefix)) == 0)
      sockets.push_back(folder + "/" + entry->d_name);
  closedir(directory);
  // Sorting makes the choice independent of directory order; it is by text, so process 1000 comes
  // before 999.
  std::sort(sockets.begin(), sockets.end());
  for (const std::string& path : sockets) {
    const int64_t answer = BatchHandoffRequest(path.c_str(), BATCH_MSG_PROBE, inputTime, display.c_str(),
                                               uint32_t(std::min<size_t>(display.size() + 1, UINT32_MAX)));
    if (answer == BATCH_PROBE_ANSWER) return path;
    // An answer of 0 leaves the socket alone and the search moves on. -1 can also come from an
    // editor too busy to answer in time, so Stale has to confirm before the socket is removed.
    if (answer < 0 && Stale(path)) unlink(path.c_str());
  }
  return {};
}

bool BatchHandoffSendText(const char* path, const char* text, uint32_t retryMs) {
  const size_t length = std::strlen(text);
  // The terminator is sent too, so the longest text is one byte below the limit.
  if (length >= BATCH_HANDOFF_MAX_BYTES) return false;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(retryMs);
  while (true) {
    const int64_t answer = BatchHandoffRequest(path, BATCH_MSG_COPY_DATA, 1, text, uint32_t(length + 1));
    if (answer > 0) return true;
    // The time is checked after the request, so a retryMs of 0 still sends once. A failed request
    // ends the attempts at once; only an answer of 0 is tried again.
    if (answer < 0 || Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
