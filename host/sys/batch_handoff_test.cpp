// The hand-off socket: probe (with the sender's input time) and text reach the deliver function and
// its answers come back; a client that sends nothing is given up on; sockets nothing listens on are
// passed over, and one an ended editor left goes; the socket goes at the end. A probe is answered
// only from the editor's own display. Without $XDG_RUNTIME_DIR the sockets live in a folder of the
// user's own under the temporary folder, never in the temporary folder itself, and a folder that
// others could use is refused. A peer of another user is hung up on, at either end.
#include "host/sys/batch_handoff.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host/sys/testing/handoff_decoy.h"
#include "host/sys/testing/refused_folder.h"
#include "platform/testing/scoped_variable.h"
#include "platform/testing/test_temp_folder.h"

namespace {

struct Received {
  std::atomic<int> probes{0};
  uint32_t probeCode = 0;  // the sender's input time
  std::string text;
  uint32_t code = 0, size = 0;
  int64_t textAnswer = 1;
  int64_t probeAnswer = BATCH_PROBE_ANSWER;
};

int64_t Deliver(void* user, uint32_t message, const BatchCopyData* data) {
  Received* received = static_cast<Received*>(user);
  if (message == BATCH_MSG_PROBE) {
    ++received->probes;
    received->probeCode = data->code;
    return received->probeAnswer;
  }
  received->text = data->data;
  received->code = data->code;
  received->size = data->size;
  return received->textAnswer;
}

// The socket folder is the test's own while it lives.
struct HandoffFolder : TestTempFolder {
  ScopedVariable runtime{"XDG_RUNTIME_DIR", path.string()};
};

// A socket file bound and closed: nothing listens on it.
void LeaveSocket(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

TEST(BatchHandoff, ProbeTextAndAnswers) {
  HandoffFolder folder;
  // A socket file nothing listens on is passed over; it stays while the process its name gives runs.
  // One whose process has ended goes.
  const std::string passedOver = folder.Name("ZEL Batch Editor 1");
  LeaveSocket(passedOver);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const std::string stale = folder.Name("ZEL Batch Editor " + std::to_string(ended));
  LeaveSocket(stale);
  EXPECT_EQ(BatchHandoffFindEditor(""), "");
  EXPECT_TRUE(std::filesystem::exists(passedOver));
  EXPECT_FALSE(std::filesystem::exists(stale));
  Received received;
  BatchHandoffListener* listener = BatchHandoffStart("", Deliver, &received);
  ASSERT_NE(listener, nullptr);
  const std::string own = folder.Name("ZEL Batch Editor " + std::to_string(getpid()));
  EXPECT_TRUE(std::filesystem::exists(own));
  // The probe carries the sender's input time.
  EXPECT_EQ(BatchHandoffFindEditor("", 0xFEDCBA98u), own);
  EXPECT_EQ(received.probeCode, 0xFEDCBA98u);

  EXPECT_TRUE(BatchHandoffSendText(own.c_str(), "cd /clips", 1000));
  EXPECT_EQ(received.text, "cd /clips");
  EXPECT_EQ(received.code, 1u);
  EXPECT_EQ(received.size, 10u);

  // A text with a zero inside reads up to it.
  EXPECT_EQ(BatchHandoffRequest(own.c_str(), BATCH_MSG_COPY_DATA, 1, "ab\0cd", 5), 1);
  EXPECT_EQ(received.text, "ab");

  // An editor without hand-offs answers the probe with 0; a full one answers texts with 0 and the
  // sender retries, then gives up.
  received.probeAnswer = 0;
  EXPECT_EQ(BatchHandoffFindEditor(""), "");
  received.textAnswer = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(BatchHandoffSendText(own.c_str(), "Kivoc a b", 200));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

  // A client that connects and sends nothing is given up on; the next one is served.
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", own.c_str());
  const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  received.probeAnswer = BATCH_PROBE_ANSWER;
  const int before = received.probes;
  EXPECT_EQ(BatchHandoffRequest(own.c_str(), BATCH_MSG_PROBE, 0, nullptr, 0), BATCH_PROBE_ANSWER);
  EXPECT_EQ(received.probes, before + 1);
  close(silent);

  // A request of an unknown message, or one that announces too many bytes, is closed unanswered.
  EXPECT_EQ(BatchHandoffRequest(own.c_str(), 0x1234, 0, nullptr, 0), -1);
  const int large = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(large, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const uint32_t header[3] = {BATCH_MSG_COPY_DATA, 1, BATCH_HANDOFF_MAX_BYTES + 1};
  ASSERT_EQ(write(large, header, sizeof header), ssize_t(sizeof header));
  char reply[8];
  EXPECT_EQ(read(large, reply, sizeof reply), 0);
  close(large);

  BatchHandoffStop(listener);
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_EQ(BatchHandoffRequest(own.c_str(), BATCH_MSG_PROBE, 0, nullptr, 0), -1);
}

// An editor answers the probes from its own display only, and is not asked about the others; a
// process without a display ("") is one more display, and an old probe without bytes counts as one.
TEST(BatchHandoff, AProbeIsAnsweredFromTheEditorsDisplayOnly) {
  HandoffFolder folder;
  const std::string own = folder.Name("ZEL Batch Editor " + std::to_string(getpid()));
  struct Case {
    const char* editor;
    const char* sender;
    bool answered;
  };
  for (const Case& c : {Case{":1", ":1", true}, Case{":1", ":2", false}, Case{":1", ":10", false},
                        Case{":1", "", false}, Case{"", "", true}, Case{"", ":1", false},
                        Case{"wayland-0", "wayland-0", true}}) {
    Received received;
    BatchHandoffListener* listener = BatchHandoffStart(c.editor, Deliver, &received);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(BatchHandoffFindEditor(c.sender), c.answered ? own : "") << c.editor << " from " << c.sender;
    EXPECT_EQ(received.probes, c.answered ? 1 : 0) << c.editor << " from " << c.sender;
    EXPECT_EQ(BatchHandoffRequest(own.c_str(), BATCH_MSG_PROBE, 0, nullptr, 0),
              *c.editor ? 0 : BATCH_PROBE_ANSWER) << c.editor;
    BatchHandoffStop(listener);
  }
  // A display name longer than a probe may carry is refused unread.
  Received received;
  BatchHandoffListener* listener = BatchHandoffStart(":1", Deliver, &received);
  ASSERT_NE(listener, nullptr);
  const std::string tooLong(BATCH_HANDOFF_MAX_DISPLAY_BYTES + 1, 'x');
  EXPECT_EQ(BatchHandoffRequest(own.c_str(), BATCH_MSG_PROBE, 0, tooLong.c_str(), uint32_t(tooLong.size())), -1);
  EXPECT_EQ(received.probes, 0);
  BatchHandoffStop(listener);
}

// Without $XDG_RUNTIME_DIR the sockets live in "zel-video-<user>" of the temporary folder, made for
// this user alone; a socket of the name in the temporary folder itself, or in /tmp, is never
// reached. A folder that is not the user's alone is refused, by the editor and by the sender, and
// the socket that waits in it is never reached.
TEST(BatchHandoff, TheSocketsLiveInAFolderOfTheUsersOwn) {
  TestTempFolder temp;
  ScopedVariable tmpdir("TMPDIR", temp.path.string());
  ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
  const std::string name = "ZEL Batch Editor " + std::to_string(getpid());
  const HandoffDecoy inTemp(temp.Name("ZEL Batch Editor 1")), inTmp("/tmp/" + name);
  ASSERT_GE(inTemp.fd, 0);
  ASSERT_GE(inTmp.fd, 0);
  const std::string userFolder = temp.Name("zel-video-" + std::to_string(geteuid()));
  EXPECT_EQ(BatchHandoffFolder(), userFolder);
  struct stat info = {};
  ASSERT_EQ(lstat(userFolder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  Received received;
  BatchHandoffListener* listener = BatchHandoffStart(":1", Deliver, &received);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(BatchHandoffFindEditor(":1"), userFolder + "/" + name);
  BatchHandoffStop(listener);
  EXPECT_EQ(BatchHandoffFindEditor(":1"), "");
  EXPECT_FALSE(inTemp.Connected());
  EXPECT_FALSE(inTmp.Connected());
  std::filesystem::remove_all(userFolder);

  // Folders that are not the user's alone: open to others, a link to a folder of the user's, one of
  // another user (which only root can make), and a runtime folder open to others. Each reason names
  // the folder and what is wrong with it.
  const TestTempFolder linked;
  struct Case {
    const char* what;
    std::string runtime;  // the value of XDG_RUNTIME_DIR, or empty for none
    std::string folder;   // the folder that is made, with its mode and owner
    mode_t mode;
    uid_t owner;
    std::string link;     // or the folder that the link at `folder` points to
    std::string why;
  };
  const uid_t me = geteuid(), other = 65534;
  const std::string openRuntime = temp.Name("runtime");
  for (const Case& c : {Case{"open to others", "", userFolder, 0755, me, "", userFolder + " is open to other users (mode 755)"},
                        Case{"open to the group", "", userFolder, 0730, me, "", userFolder + " is open to other users (mode 730)"},
                        Case{"a link", "", userFolder, 0, me, linked.path.string(),
                             userFolder + " is a link to " + linked.path.string()},
                        Case{"another user's", "", userFolder, 0700, other, "", userFolder + " is owned by another user (nobody)"},
                        Case{"a runtime folder open to others", openRuntime, openRuntime, 0777, me, "",
                             openRuntime + " is open to other users (mode 777)"}}) {
    SCOPED_TRACE(c.what);
    if (c.owner != me && me != 0) {
      std::printf("skipped \"%s\": making a folder of another user needs root\n", c.what);
      continue;
    }
    const RefusedFolder refused(c.folder, c.mode, c.owner, c.link);
    ASSERT_TRUE(refused.made);
    std::optional<ScopedVariable> runtimeSet;
    if (!c.runtime.empty()) runtimeSet.emplace("XDG_RUNTIME_DIR", c.runtime);
    const HandoffDecoy waiting((c.link.empty() ? c.folder : c.link) + "/ZEL Batch Editor 1");
    ASSERT_GE(waiting.fd, 0);
    std::string why;
    EXPECT_EQ(BatchHandoffFolder(&why), "");
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(BatchHandoffStart(":1", Deliver, &received, &why), nullptr);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(BatchHandoffFindEditor(":1"), "");
    EXPECT_FALSE(waiting.Connected());
  }
}

// Where a process of another user can be made (this test runs as root), a listener of that user is
// hung up on before the probe, and its client is hung up on before its request is read.
TEST(BatchHandoff, PeersOfAnotherUserAreHungUpOn) {
  if (geteuid() != 0) GTEST_SKIP() << "making a process of another user needs root";
  const uid_t other = 65534;
  HandoffFolder folder;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The other user's listener: the socket is bound in the folder by root, then listens as the other
  // user, whose it then is. It tells the bytes it received once a connection ends.
  const std::string theirs = folder.Name("ZEL Batch Editor 1");
  const pid_t listener = fork();
  if (listener == 0) {
    close(report[0]);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", theirs.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    if (setgid(other) != 0 || setuid(other) != 0) _exit(3);
    if (listen(fd, 8) != 0) _exit(2);
    const char ready = 'r';
    if (write(report[1], &ready, 1) != 1) _exit(2);
    const int connection = accept(fd, nullptr, nullptr);
    const int64_t answer = BATCH_PROBE_ANSWER;
    char bytes[64];
    ssize_t got = 0, total = 0;
    while ((got = read(connection, bytes, sizeof bytes)) > 0) {
      total += got;
      if (total >= 12 && write(connection, &answer, sizeof answer) < 0) break;
    }
    const char count = char(std::min<ssize_t>(total, 100));
    _exit(write(report[1], &count, 1) == 1 ? 0 : 2);
  }
  close(report[1]);
  char ready = 0;
  int status = -1;
  if (read(report[0], &ready, 1) != 1) {
    close(report[0]);
    waitpid(listener, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "this system gives no process user " << other;
    FAIL() << "the other user's listener did not start: " << status;
  }
  EXPECT_EQ(BatchHandoffFindEditor(""), "");
  // The sender connected and hung up: the listener tells what it received. (Were it never reached, it
  // would wait on; it is ended then.)
  pollfd told = {report[0], POLLIN, 0};
  char received = -1;
  const int patienceMs = 120 * 1000;  // far beyond what a busy machine needs
  if (poll(&told, 1, patienceMs) == 1) {
    EXPECT_EQ(read(report[0], &received, 1), 1);
  }
  EXPECT_EQ(received, 0) << "bytes the other user's listener received";
  close(report[0]);
  kill(listener, SIGKILL);
  waitpid(listener, &status, 0);
  unlink(theirs.c_str());

  // The other user's client: it connects as the other user, its effective one, while it looks the
  // socket's path up as root (its file system user), as the folder is root's alone.
  Received delivered;
  BatchHandoffListener* ours = BatchHandoffStart("", Deliver, &delivered);
  ASSERT_NE(ours, nullptr);
  const std::string own = folder.Name("ZEL Batch Editor " + std::to_string(getpid()));
  const pid_t client = fork();
  if (client == 0) {
    if (setegid(other) != 0 || seteuid(other) != 0) _exit(3);
    setfsuid(0);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", own.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    const uint32_t probe[3] = {BATCH_MSG_PROBE, 0, 0};
    if (send(fd, probe, sizeof probe, MSG_NOSIGNAL) != ssize_t(sizeof probe)) _exit(0);  // hung up on already
    char reply[8];
    _exit(read(fd, reply, sizeof reply) <= 0 ? 0 : 5);
  }
  waitpid(client, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's client ended with " << status;
  EXPECT_EQ(delivered.probes, 0);
  // This user's own probe is answered still.
  EXPECT_EQ(BatchHandoffFindEditor(""), own);
  EXPECT_EQ(delivered.probes, 1);
  BatchHandoffStop(ours);
}

}  // namespace
