// The hand-off socket: probe (with the sender's input time) and text reach the deliver function and its answers come back; a client
// that sends nothing is given up on; sockets nothing listens on are passed over; the socket goes at
// the end.
#include "host/sys/batch_handoff.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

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
  std::string previous = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  HandoffFolder() { setenv("XDG_RUNTIME_DIR", path.c_str(), 1); }
  ~HandoffFolder() {
    if (previous.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  }
};

TEST(BatchHandoff, ProbeTextAndAnswers) {
  HandoffFolder folder;
  EXPECT_EQ(BatchHandoffFindEditor(), "");
  // A socket file nothing listens on, sorted first, is passed over.
  const std::string stale = folder.Name("ZEL Batch Editor 1");
  {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  Received received;
  BatchHandoffListener* listener = BatchHandoffStart(Deliver, &received);
  ASSERT_NE(listener, nullptr);
  const std::string own = folder.Name("ZEL Batch Editor " + std::to_string(getpid()));
  EXPECT_TRUE(std::filesystem::exists(own));
  // The probe carries the sender's input time.
  EXPECT_EQ(BatchHandoffFindEditor(0xFEDCBA98u), own);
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
  EXPECT_EQ(BatchHandoffFindEditor(), "");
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

}  // namespace
