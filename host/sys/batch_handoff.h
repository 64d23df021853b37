// The hand-off to a running batch editor: other processes queue command lines into it. Each batch
// editor listens on a Unix socket "ZEL Batch Editor <process id>" in $XDG_RUNTIME_DIR (else /tmp).
// A request is one connection: a 12-byte header (message, data code, byte count, little-endian
// 32-bit words) and the bytes; the answer is one 64-bit little-endian word. Two messages exist: the
// probe, which an editor started to take hand-offs answers with BATCH_PROBE_ANSWER, and the text,
// which an editor answers 1 once it has taken it and 0 while it cannot yet. The probe carries no
// bytes; its data code is the display's time of the sender's last input (0 for none), with which
// the editor that answers comes to the front.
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
// How long a connection may take to send its request before the listener gives up on it.
constexpr uint32_t BATCH_HANDOFF_RECEIVE_MS = 2000;

// Called on the listener's thread for each request (message, the request's BatchCopyData: the probe's
// has its data code and an empty text); its result is the answer.
typedef int64_t (*BatchHandoffDeliverFn)(void* user, uint32_t message, const BatchCopyData* data);

struct BatchHandoffListener;

// The socket folder: $XDG_RUNTIME_DIR when set and not empty, else /tmp.
std::string BatchHandoffFolder();
// Listens on this process's socket until BatchHandoffStop; null when the socket cannot be made.
BatchHandoffListener* BatchHandoffStart(BatchHandoffDeliverFn deliver, void* user);
// Stops the listener, waits for its thread and removes the socket. Null does nothing. Do not call it
// from a thread the deliver function waits for.
void BatchHandoffStop(BatchHandoffListener* listener);

// One request to the socket at path; the answer, or -1 when nothing listens there or no answer came.
int64_t BatchHandoffRequest(const char* path, uint32_t message, uint32_t code, const char* data, uint32_t size);
// The sockets of batch editors in the socket folder, the first that answers the probe with
// BATCH_PROBE_ANSWER; empty when none does. inputTime goes with the probes (the data code).
std::string BatchHandoffFindEditor(uint32_t inputTime = 0);
// Sends the text (with its terminator, data code 1) to the editor at path, again every 10 ms while
// it answers 0, for at most retryMs. True once it answered non-zero.
bool BatchHandoffSendText(const char* path, const char* text, uint32_t retryMs);
