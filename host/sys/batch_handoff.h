// The hand-off to a running batch editor: other processes of the same user on the same display queue
// command lines into it. Each batch editor listens on a Unix socket "ZEL Batch Editor <process id>"
// in the user's own socket folder (BatchHandoffFolder), and both ends of a connection hang up on a
// peer of another user. A request is one connection: a 12-byte header (message, data code, byte
// count, little-endian 32-bit words) and the bytes; the answer is one 64-bit little-endian word. Two
// messages exist: the probe, which an editor started to take hand-offs answers with
// BATCH_PROBE_ANSWER when it shows on the sender's display (else 0), and the text, which an editor
// answers 1 once it has taken it and 0 while it cannot yet. The probe's bytes are the name of the
// sender's display with its terminator (none, or an empty name, for a sender without a display: only
// an editor without one answers it); its data code is the display's time of the sender's last input
// (0 for none), with which the editor that answers comes to the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum : uint32_t {
  BATCH_MSG_PROBE = 0x4844,
  BATCH_MSG_COPY_DATA = 0x484A,  // second: a BatchCopyData*
};
constexpr int64_t BATCH_PROBE_ANSWER = 0x4444;

// The text of a BATCH_MSG_COPY_DATA, zero-terminated (size counts the terminator).
struct BatchCopyData {
  uint32_t code;
  uint32_t size;
  const char* data;
};

// The largest text a request may carry; a longer one is refused unread.
constexpr uint32_t BATCH_HANDOFF_MAX_BYTES = 16u << 20;
// The longest display name a probe may carry; a probe with a longer one is refused unread.
constexpr uint32_t BATCH_HANDOFF_MAX_DISPLAY_BYTES = 256;
// How long a connection may take to send its request before the listener gives up on it.
constexpr uint32_t BATCH_HANDOFF_RECEIVE_MS = 2000;

// Called on the listener's thread for each request of its user (message, the request's BatchCopyData:
// the probe's has its data code and an empty text), but not for a probe from another display; its
// result is the answer.
typedef int64_t (*BatchHandoffDeliverFn)(void* user, uint32_t message, const BatchCopyData* data);

struct BatchHandoffListener;

// The socket folder, which only this user may use: $XDG_RUNTIME_DIR when set and not empty, else
// "zel-video-<user id>" in the temporary folder ($TMPDIR, else /tmp), made with mode 0700 when
// missing. Either must be a folder, not a link, of this user that no one else may enter, read or
// write. Empty when it is not, with the reason in *why when given ("<folder> is open to other users
// (mode 755)", "<folder> is a link to <target>", ...): a folder that others could watch or fill is
// never used.
std::string BatchHandoffFolder(std::string* why = nullptr);
// Listens on this process's socket until BatchHandoffStop, answering probes from the named display
// ("" for a process without one); null when the socket cannot be made (*why tells why when given).
BatchHandoffListener* BatchHandoffStart(const std::string& display, BatchHandoffDeliverFn deliver, void* user,
                                        std::string* why = nullptr);
// Stops the listener, waits for its thread and removes the socket. Null does nothing. Do not call it
// from a thread the deliver function waits for.
void BatchHandoffStop(BatchHandoffListener* listener);

// One request to the socket at path; the answer, or -1 when nothing of this user listens there or no
// answer came.
int64_t BatchHandoffRequest(const char* path, uint32_t message, uint32_t code, const char* data, uint32_t size);
// The sockets of batch editors in the socket folder, the first that answers the probe from the named
// display ("" for none) with BATCH_PROBE_ANSWER; empty when none does. inputTime goes with the
// probes (the data code). The socket of an editor that ended without removing it goes.
std::string BatchHandoffFindEditor(const std::string& display, uint32_t inputTime = 0);
// Sends the text (with its terminator, data code 1) to the editor at path, again every 10 ms while
// it answers 0, for at most retryMs. True once it answered non-zero.
bool BatchHandoffSendText(const char* path, const char* text, uint32_t retryMs);
