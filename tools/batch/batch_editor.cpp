/*
 * Runs a text list of commands one line at a time and records each outcome in the text itself, as
 * a "# ..." prefix that also keeps the line from running again. BatchWorker loads the list and
 * repeats Tick, which waits for the current process, relabels its line and starts the next.
 * Buttons act on the same text through HandleCommand, while texts from other senders enter an
 * inbox that Tick merges. Both threads hold textLock while they read, change and write back the
 * control's text; start, stop, wait and quit travel as atomic words.
 */
#include "tools/batch/batch_editor.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "host/sys/batch_handoff.h"
#include "host/sys/process.h"
#include "host/ui/display_name.h"
#include "host/ui/file_dialog.h"
#include "platform/atomics.h"
#include "platform/buf_file.h"
#include "platform/threads.h"
#include "platform/timer.h"
#include "shell/switches.h"
#include "tools/front/help_pages.h"
#include "tools/front/whole_file.h"

// The order is fixed by BatchStatusIndex: the first four match the STATUS_ constants, and 4 to 10
// belong to codes 8001 to 8007. The leading '#' is what makes BatchFindNextLine pass over a
// labelled line.
const char* const BatchStatusLabels[BATCH_STATUS_COUNT] = {
    "# Done: ",          "# Running: ",        "# Error returned: ", "# Error running: ",
    "# User cancelled: ", "# Input file error: ", "# No overwrite: ",   "# No alpha: ",
    "# Bad switches: ",  "# Output file error: ", "# Disk write error: ",
};

namespace {

constexpr int32_t ID_TEXT = 300, ID_START = 600, ID_SAVE_AS = 601, ID_HELP = 603, ID_CLEAR = 604, ID_CLOSE = 2;
constexpr int32_t STATUS_DONE = 0, STATUS_RUNNING = 1, STATUS_ERROR_RETURNED = 2, STATUS_ERROR_RUNNING = 3;

const char* const kSyntax =
    "Syntax:  ZELBatch <Batch[.ZLST]> [/Switches]\t\r\n  Switches:\r\n    /R\tStart the batch automatically.\r\n"
    "    /AutoClose (/#)\tClose the window when finished.";
const char* const kToolWords[] = {"Kivoc", "Kivo2c", "Kivo2c64", "KivoMix", "Korva", "KorvaMix", "KivoConv", "Zel2Exe"};

// One editor per process. The flags are words that one thread writes and the other reads at its next
// tick or message; the list text is changed by both threads, each read-change-write under textLock;
// the inbox positions under inboxLock. The dialog is set by the worker and read by the window and
// hand-off threads.
struct BatchState {
  std::atomic<UiWindow> dialog = UI_NO_WINDOW;
  std::mutex textLock;
  StrObject listName = StrEmpty();
  StrObject savedText = StrEmpty();    // as last loaded or saved (main thread, and the worker's load)
  StrObject currentText = StrEmpty();  // the main thread's copy of the control's text
  StrObject programFolder = StrEmpty();
  StrObject programName = StrEmpty();
  // waitRemaining is in milliseconds. marked says that the text carries status labels, which turns
  // the Clear button into Reset; handoff says whether this editor answers a probe.
  uint32_t running = 0, marked = 0, waitRemaining = 0, quit = 0, finished = 0, handoff = 0;
  int64_t process = 0;  // the line now running (worker only)
  // Where nobody can press a button (headless) the editor ends once its list has run, under
  // "AutoClose" with the list's result: 0, or the status of the first line that did not end done (1
  // for one that could not be started). The entry sets autoClose; the rest is the worker's.
  bool unattended = false, autoClose = false, listEnded = false;
  int32_t listResult = 0;
  std::mutex inboxLock;
  std::vector<char> inbox = std::vector<char>(BATCH_INBOX_SIZE);
  // Byte offsets into inbox; it is empty when they are equal.
  uint64_t inboxRead = 0, inboxWrite = 0;
};

BatchState state;
std::string toolsProgram;  // empty: this program

uint32_t Load(const uint32_t* word) { return qxAtomicLoad32(word); }
void Store(uint32_t* word, uint32_t value) { qxAtomicStore32(word, value); }

void SetLabel(int32_t id, const char* text) { UiSetControlText(state.dialog, id, text); }

// The text control's whole text into s.
void ReadEditText(StrObject* s) {
  const std::string text = UiGetControlText(state.dialog, ID_TEXT);
  StrSetText(s, text.c_str(), int32_t(std::min<size_t>(text.size(), size_t(STR_MAX_LENGTH))));
}

void PutEditText(StrObject* s) { UiSetControlText(state.dialog, ID_TEXT, StrGetText(s)); }

int32_t MinuteOfDay() {
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return local.tm_hour * 60 + local.tm_min;
}

bool IsToolWord(StrObject* word) {
  for (const char* tool : kToolWords)
    if (StrCompareText(word, tool, STR_IGNORE_CASE) == 0) return true;
  return false;
}

// Every "# Running: " in the text becomes the prefix of index.
void ReplaceRunning(StrObject* text, int32_t index) {
  StrReplaceAllText(text, text, 0, BatchStatusLabels[STATUS_RUNNING], BatchStatusLabels[index], 0);
}

bool ContainsAnyLabel(StrObject* text) {
  for (const char* label : BatchStatusLabels)
    if (StrFindText(text, 0, label, 0) >= 0) return true;
  return false;
}

void SetRunningLabels() { SetLabel(ID_START, "&Stop"); }

// ---- Running a line ----

bool StartLine(StrObject* word, StrObject* rest, int64_t* process) {
  int64_t pid = 0;
  if (IsToolWord(word)) {
    StrObject program = StrEmpty();
    StrPathJoin(&program, &state.programFolder, &state.programName);
    // A tool word runs the tools program again with that word first, then the line's arguments.
    // The two added switches have the forms BatchCommand reads: a bare # for closing automatically
    // and a # with a number for the owner window.
    std::string command = std::string("\"") + StrGetText(&program) + "\" " + StrGetText(word) + " " + StrGetText(rest) +
                          " /# /#" + std::to_string(uintptr_t(state.dialog));
    StrClear(&program);
    pid = SysStartProcess(command.c_str());
  } else {
    // Anything else is a program of its own, with the line's first word as argument 0.
    std::vector<std::string> arguments = SysSplitCommandLinePlain(StrGetText(rest));
    arguments.insert(arguments.begin(), StrGetText(word));
    pid = SysStartArguments(arguments);
  }
  // The caller's process stays 0 on failure, so Tick has nothing to poll.
  if (pid == 0) return false;
  *process = pid;
  return true;
}

// False means that the line could not be started. Pause, Cd and Wait return true and leave the
// process at 0; the next Tick that goes on to a new line then takes status 0 for them and labels
// them done.
bool RunLine(StrObject* line, int64_t* process) {
  StrObject* rest = StrAssign(STR_TEMP_NEW, line);
  StrObject* word = StrTakeArgument(STR_TEMP_NEW, rest);
  if (StrCompareText(word, "Pause", STR_IGNORE_CASE) == 0) {
    // Tick has released the text lock by now, so the buttons can still change the list while the
    // box is up.
    UiMessageBox(state.dialog, "ZEL Batch Paused", StrGetLength(rest) ? StrGetText(rest) : "Click OK to continue...",
                 UI_ICON_INFORMATION, UI_BUTTONS_OK, 0);
    return true;
  }
  if (StrCompareText(word, "Cd", STR_IGNORE_CASE) == 0) {
    StrObject* folder = StrStripQuotes(STR_TEMP_NEW, rest);
    // Changes the folder of the whole process, so it also holds for the lines after this one. A Cd
    // without a folder fails.
    return StrGetLength(folder) && chdir(StrGetText(folder)) == 0;
  }
  if (StrCompareText(word, "Wait", STR_IGNORE_CASE) == 0) {
    const uint32_t ms = BatchWaitMs(rest, MinuteOfDay());
    if (ms == 0) return false;
    SetLabel(ID_START, "End &Wait");
    // The line keeps its running label while Tick counts this down, and no other line starts until
    // it reaches zero.
    Store(&state.waitRemaining, ms);
    return true;
  }
  return StartLine(word, rest, process);
}

// ---- The inbox ----

void MergeInbox() {
  // The text is copied out under inboxLock alone and that lock is released before textLock is
  // taken, so TakeHandoff never has to wait for a change to the list.
  std::string handed;
  {
    std::lock_guard<std::mutex> guard(state.inboxLock);
    if (state.inboxRead >= state.inboxWrite) return;
    handed.assign(state.inbox.data() + state.inboxRead, size_t(state.inboxWrite - state.inboxRead));
    state.inboxRead = state.inboxWrite;
  }
  std::lock_guard<std::mutex> guard(state.textLock);
  StrObject text = StrEmpty();
  ReadEditText(&text);
  // Without this the first handed-over line would be joined to an unfinished last line.
  if (StrGetLength(&text) && StrGetChar(&text, STR_TO_END) != '\n') StrConcatText(&text, &text, "\r\n");
  StrConcatText(&text, &text, handed.c_str());
  BatchDropRepeatedCd(&text);
  PutEditText(&text);
  StrClear(&text);
}

// Takes a handed-over text into the inbox; 0 when it does not fit now (the sender tries again).
intptr_t TakeHandoff(const BatchCopyData* data) {
  // Stops at a zero byte or at the given size, so the sender's data need not be terminated.
  const size_t length = strnlen(data->data, data->size);
  std::lock_guard<std::mutex> guard(state.inboxLock);
  // Space already read is reused only once the inbox is empty; until then new text goes behind the
  // old.
  if (state.inboxRead == state.inboxWrite) state.inboxRead = state.inboxWrite = 0;
  // Two extra bytes are needed for the line end added below. inboxWrite grows only by amounts that
  // passed this test, so the subtraction cannot wrap.
  if (length + 2 > BATCH_INBOX_SIZE - state.inboxWrite) return 0;
  char* at = state.inbox.data() + state.inboxWrite;
  std::memcpy(at, data->data, length);
  at[length] = '\r';
  at[length + 1] = '\n';
  state.inboxWrite += length + 2;
  return 1;
}

int64_t DeliverToDialog(void*, uint32_t message, const BatchCopyData* data) {
  return UiSendMessage(state.dialog, message, 0, reinterpret_cast<intptr_t>(data));
}

// ---- One tick ----

// Where nobody watches the window, the marked list goes to the terminal once it has run: its lines
// without carriage returns.
void ReportList(StrObject* text) {
  std::string lines;
  for (const char* c = StrGetText(text); *c; ++c)
    if (*c != '\r') lines += *c;
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  std::fprintf(stderr, "%s: the list has run:\n%s\n", ToolCaption, lines.c_str());
}

// One pass of the worker: count down a wait, merge the inbox, and, if the list is running and its
// process has ended, label that line and start the next.
void Tick(uint32_t* lastTime) {
  qxThreadSleep(10);
  const uint32_t now = TimerReadMs();
  // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF6 to 4 is
  // 14.
  const uint32_t elapsed = now - *lastTime;
  *lastTime = now;
  const uint32_t wait = Load(&state.waitRemaining);
  if (wait > elapsed) {
    // The button may store 1 to end the wait after the load above. The exchange then fails and
    // leaves that 1 in place, where a plain store would overwrite it and the wait would go on.
    qxAtomicCompareExchange32(&state.waitRemaining, wait - elapsed, wait);
    return;
  }
  if (wait) {
    Store(&state.waitRemaining, 0);
    SetRunningLabels();
  }
  // Comes before the search for a next line, so lines just handed over can still run before the
  // list counts as finished. It also happens while the list is stopped.
  MergeInbox();
  if (!Load(&state.running)) return;
  int32_t status = 0;
  if (state.process) {
    status = SysPollProcess(state.process);
    if (status == SYS_PROCESS_RUNNING) return;
    state.process = 0;
    // Only the first result that is not done is kept; later ones do not replace it.
    if (!state.listResult && BatchStatusIndex(status) != STATUS_DONE) state.listResult = status;
  }
  StrObject line = StrEmpty();
  {
    std::lock_guard<std::mutex> guard(state.textLock);
    StrObject text = StrEmpty();
    ReadEditText(&text);
    // Labels the line that has just ended; an exit status of 8004 gives "# No alpha: ". On the
    // first pass no line is marked running and nothing changes.
    ReplaceRunning(&text, BatchStatusIndex(status));
    const int32_t start = BatchFindNextLine(&text, &line);
    if (start >= 0) {
      // The label goes into the text only; line holds its own copy without it, which RunLine then
      // parses.
      StrInsertText(&text, &text, start, BatchStatusLabels[STATUS_RUNNING]);
      PutEditText(&text);
      UiSetEditSelection(state.dialog, ID_TEXT, start, start);
    } else {
      // No line is left. The text is still written back, since the last line's label was changed
      // just above.
      Store(&state.running, 0);
      PutEditText(&text);
      Store(&state.marked, 1);
      SetLabel(ID_CLEAR, "&Reset");
      SetLabel(ID_START, "&Start");
      if (state.unattended) {
        ReportList(&text);
        state.listEnded = true;
        Store(&state.quit, 1);
      }
    }
    StrClear(&text);
  }
  // Runs outside the text lock, because a Pause can last as long as the user likes. An empty line
  // means that none was found.
  if (StrGetLength(&line) && !RunLine(&line, &state.process)) {
    if (!state.listResult) state.listResult = 1;
    std::lock_guard<std::mutex> guard(state.textLock);
    StrObject text = StrEmpty();
    ReadEditText(&text);
    // The line is the first one marked running (the buttons may have changed the text meanwhile).
    const int32_t at = StrFindText(&text, 0, BatchStatusLabels[STATUS_RUNNING], 0);
    if (at >= 0) {
      // 11 is the length of "# Running: ", so only the label is replaced and the command after it
      // stays.
      StrSpliceText(&text, &text, at, 11, BatchStatusLabels[STATUS_ERROR_RUNNING], STR_TO_END);
      PutEditText(&text);
    }
    StrClear(&text);
  }
  StrClear(&line);
}

// ---- Loading and saving ----

// Loads the named list into the saved text; false when it is larger than a string holds.
bool LoadList(const char* name) {
  BufFile* file = BufFileOpen(0x10000, name, BUF_FILE_READ_ONLY);
  StrClear(&state.savedText);
  // A file that cannot be opened counts as an empty list, so a name that does not exist yet can be
  // edited and saved later.
  if (!file) return true;
  const uint64_t size = BufFileSize(file);
  char* text = size <= uint64_t(STR_MAX_LENGTH) ? StrGetBuffer(&state.savedText, int32_t(size)) : nullptr;
  if (!text) {
    BufFileClose(file);
    return false;
  }
  int32_t got = 0;
  while (uint64_t(got) < size) {
    // Reads at most 1 MiB at a time and stops at the first short read; the length set below is
    // what was really read, not the size reported at the start.
    const int32_t piece = int32_t(std::min<uint64_t>(size - uint64_t(got), 1u << 20));
    const int32_t read = BufFileRead(file, text + got, piece);
    got += read;
    if (read < piece) break;
  }
  BufFileClose(file);
  // The text control holds a zero-terminated text: a zero byte would cut the list there.
  for (int32_t i = 0; i < got; ++i)
    if (text[i] == 0) text[i] = ' ';
  StrSetLength(&state.savedText, got);
  StrGetText(&state.savedText);
  return true;
}

// Save As over the dialog; true when the list was written.
bool SaveList() {
  UiFileDialogDesc desc;
  desc.kind = UI_FILE_SAVE;
  desc.owner = state.dialog;
  desc.title = "Save ZEL batch list as...";
  {
    std::lock_guard<std::mutex> guard(state.textLock);
    desc.fileName = StrGetText(&state.listName);
  }
  desc.defaultExtension = "zlst";
  desc.filters = {{"ZEL batch lists (*.zlst)", "*.zlst"}, {"All files (*.*)", "*.*"}};
  desc.flags = UI_FILE_OVERWRITE_PROMPT;
  char folder[PATH_MAX];
  // The list's relative paths depend on the working folder, so it is noted here and restored after
  // the dialog, which may change it.
  const bool haveFolder = getcwd(folder, sizeof folder) != nullptr;
  // With the flag down Tick starts no further line while the dialog is open; a process already
  // running goes on. The flag is raised again only if it was up.
  const uint32_t wasRunning = qxAtomicExchange32(&state.running, 0u);
  UiFileDialogResult result;
  const bool chosen = UiFileDialogRun(desc, &result);
  if (wasRunning) Store(&state.running, 1);
  if (haveFolder && chdir(folder) != 0) {
    // The folder went away meanwhile; later lines start where the dialog left off.
  }
  if (!chosen || result.names.empty()) return false;
  const std::string& picked = result.names[0];
  // A relative pick is joined to the dialog's folder: "/lists" and "a.zlst" give "/lists/a.zlst",
  // and the root folder gets no second slash.
  const std::string name = picked[0] == '/' ? picked : result.folder + (result.folder == "/" ? "" : "/") + picked;
  std::lock_guard<std::mutex> guard(state.textLock);
  StrSetText(&state.listName, name.c_str(), STR_TO_END);
  int32_t length = 0;
  // Writes currentText, not the control, so TextChanged must have run first; both callers see to
  // that.
  const char* bytes = StrGetTextLength(&state.currentText, &length);
  const std::string file = BatchListFileText(bytes, length);
  if (!ToolWriteWholeFile(name.c_str(), file.data(), file.size())) {
    UiMessageBox(state.dialog, ToolCaption, ("Couldn't save the batch list " + name + ".").c_str(), UI_ICON_ERROR,
                 UI_BUTTONS_OK, 0);
    return false;
  }
  // Makes the two texts equal, so Close does not ask again about a list just saved.
  StrAssign(&state.savedText, &state.currentText);
  return true;
}

// Reads the control into the current text, trims it and the saved text, and tells whether they differ.
bool TextChanged() {
  std::lock_guard<std::mutex> guard(state.textLock);
  ReadEditText(&state.currentText);
  // Both sides are trimmed, so blank space at either end of the list does not count as a change.
  StrTrim(&state.currentText, &state.currentText);
  StrTrim(&state.savedText, &state.savedText);
  return StrCompare(&state.currentText, &state.savedText, 0) != 0;
}

// Reads the control, changes the text and puts it back, under the text lock.
template <typename Change>
void ChangeText(Change change) {
  std::lock_guard<std::mutex> guard(state.textLock);
  StrObject text = StrEmpty();
  ReadEditText(&text);
  change(&text);
  PutEditText(&text);
  StrClear(&text);
}

// Returns 1 for a command dealt with here, and 0 only for Close once the worker has finished.
int32_t HandleCommand(int32_t id) {
  switch (id) {
    case ID_START:
      // Tested before running, because both are set during a wait. It stores 1 rather than 0,
      // since Tick puts the Stop label back only when it sees a wait that is not zero.
      if (Load(&state.waitRemaining)) {
        Store(&state.waitRemaining, 1);
      } else if (Load(&state.running)) {
        // Stopping does not end the process. state.process is kept, so after Continue Tick still
        // waits for it before starting another line.
        Store(&state.running, 0);
        ChangeText([](StrObject* text) { ReplaceRunning(text, STATUS_ERROR_RETURNED); });
        SetLabel(ID_START, "C&ontinue");
        Store(&state.marked, 1);
        SetLabel(ID_CLEAR, "&Reset");
      } else {
        Store(&state.running, 1);
        SetRunningLabels();
      }
      return 1;
    case ID_CLEAR:
      if (Load(&state.marked)) {
        ChangeText([](StrObject* text) {
          // With the labels gone, every line that had one counts as not yet run.
          for (const char* label : BatchStatusLabels) StrReplaceAllText(text, text, 0, label, "", 0);
        });
        SetLabel(ID_START, "&Start");
        SetLabel(ID_CLEAR, "Clea&r");
        Store(&state.marked, 0);
      } else if (ToolAskYesNoCancel("Clear this batch list?", 0) == 1) {
        ChangeText([](StrObject* text) { StrClear(text); });
        SetLabel(ID_START, "&Start");
      }
      return 1;
    case ID_SAVE_AS:
      // Called for its side effect: it copies the control into currentText, which SaveList writes.
      TextChanged();
      SaveList();
      return 1;
    case ID_HELP:
      BrowserOpenHelpPage(state.dialog, "bch");
      return 1;
    case ID_CLOSE:
      if (Load(&state.finished)) return 0;
      if (TextChanged()) {
        const int32_t answer = ToolAskYesNoCancel("Save this ZEL batch list?", 32 | 1);
        // A list that could not be saved keeps the window open rather than being lost.
        if (answer == 2 || (answer == 1 && !SaveList())) return 1;
      }
      // Only a running list needs the second question. Closing just raises a flag, and the worker
      // leaves its loop when it next looks.
      if (!Load(&state.running) || ToolAskYesNoCancel("Close before this batch is finished?", 0) == 1)
        Store(&state.quit, 1);
      return 1;
    default:
      return 1;
  }
}

}  // namespace

// ---- Pure text steps ----

int32_t BatchStatusIndex(int32_t status) {
  // Statuses 65 to 74 are first mapped to 8001 to 8010, and 8001 to 8007 have labels of their own:
  // 65 becomes 8001 and index 4, user cancelled, while 72 becomes 8008 and falls back to error
  // returned.
  if (status == 0 || status == -1) return STATUS_DONE;
  const int32_t code = status >= 65 && status <= 74 ? status - 65 + 8001 : status;
  return code >= 8001 && code <= 8007 ? code - 7997 : STATUS_ERROR_RETURNED;
}

// Removes the first matching switch outside quotes, in either case, and reports whether there was
// one. An unclosed quote ends the search.
bool BatchTakeFlag(StrObject* command, char letter) {
  int32_t length = 0;
  const char* text = StrGetTextLength(command, &length);
  const char upper = char(StrUpperTable()[uint8_t(letter)]);
  for (int32_t p = 0; p >= 0 && p < length;) {
    if (text[p] == '"') {
      p = StrFindChar(command, p + 1, '"', 0);
      if (p >= 0) ++p;
      continue;
    }
    // The letter must end the text or be followed by a character below '0', such as a space or
    // another slash: "/R /D" matches R, but "/Run" and "/R1" do not.
    if (text[p] == '/' && p + 1 < length && char(StrUpperTable()[uint8_t(text[p + 1])]) == upper &&
        (p + 2 == length || uint8_t(text[p + 2]) < '0')) {
      StrRemove(command, command, p, 2);
      return true;
    }
    ++p;
  }
  return false;
}

// Returns the offset where the next line to run begins, leading blanks included, and puts the
// trimmed line in line; -1 and an empty line when none is left. In "# Done: a\r\n b" the result is
// 11 and the line is "b".
int32_t BatchFindNextLine(StrObject* text, StrObject* line) {
  int32_t length = 0;
  const char* data = StrGetTextLength(text, &length);
  for (int32_t start = 0; start < length;) {
    int32_t end = StrFindChar(text, start, '\n', 0);
    end = end < 0 ? length : end + 1;
    const int32_t first = start + StrScanLeading(data + start, end - start);
    if (first < end && data[first] != '#') {
      StrTrim(line, StrMid(line, text, start, end - start));
      StrGetText(line);  // its own copy, so that the text stays the only user of its buffer
      return start;
    }
    start = end;
  }
  StrClear(line);
  return -1;
}

// Drops a Cd line that names the same folder as the Cd line before it, even with other commands in
// between, since the folder is already set. A Cd line with a status label starts with another
// word, so it neither counts nor goes.
void BatchDropRepeatedCd(StrObject* text) {
  StrObject kept = StrEmpty(), upper = StrEmpty(), word = StrEmpty();
  for (int32_t start = 0; start < StrGetLength(text);) {
    int32_t end = StrFindChar(text, start, '\n', 0);
    end = end < 0 ? StrGetLength(text) : end + 1;
    StrMid(&upper, text, start, end - start);
    StrToUpper(&upper, StrTrim(&upper, &upper));
    StrTakeWord(&word, &upper);
    if (StrCompareText(&word, "CD", 0) == 0) {
      const bool repeated = StrCompare(&upper, &kept, 0) == 0;
      StrAssign(&kept, &upper);
      if (repeated) {
        StrClear(&upper);
        StrClear(&word);
        StrRemove(text, text, start, end - start);
        // start stays where it is: the following line has moved up to it.
        continue;
      }
    }
    start = end;
  }
  StrClear(&kept);
  StrClear(&upper);
  StrClear(&word);
}

// Gives every line a CR LF end without doubling a CR already there: "a\nb\r\n" becomes
// "a\r\nb\r\n".
std::string BatchListFileText(const char* text, int32_t length) {
  std::string file;
  file.reserve(size_t(length));
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) file += '\r';
    file += text[i];
  }
  return file;
}

// Accepts a number with an optional unit, or "until" and a time of day; 0 means that the argument
// was not understood, which RunLine treats as a failure. A number of 2 with the unit m gives 2 *
// 60000 = 120000.
uint32_t BatchWaitMs(StrObject* argument, int32_t minuteOfDay) {
  StrObject* rest = StrAssign(STR_TEMP_NEW, argument);
  StrObject* word = StrTakeWord(STR_TEMP_NEW, rest);
  const char first = StrGetChar(word, 0);
  if (first >= '0' && first <= '9') {
    const uint64_t n = StrParseFirstInt(word);
    uint64_t unit = 1000;
    switch (StrGetChar(rest, 0)) {
      case 0:
      case 's':
      case 'S':
        break;
      case 'm':
      case 'M':
        unit = 60000;
        break;
      case 'h':
      case 'H':
        unit = 3600000;
        break;
      default:
        return 0;
    }
    // The product is formed in 64 bits and capped at about 49.7 days, so 2000 hours gives the cap
    // instead of wrapping to a short wait.
    return uint32_t(std::min<uint64_t>(n * unit, UINT32_MAX));
  }
  if (StrCompareText(word, "until", STR_IGNORE_CASE) != 0) return 0;
  // A time of day: hours, optionally ":" and minutes, "p" for the afternoon and "a" for the morning.
  int32_t length = 0;
  const char* text = StrGetTextLength(rest, &length);
  if (std::find_if(text, text + length, [](char c) { return c >= '0' && c <= '9'; }) == text + length) return 0;
  const uint32_t hours = StrParseFirstInt(rest);
  const int32_t colon = StrFindChar(rest, 0, ':', 0);
  const uint32_t minutes = colon < 0 ? 0 : StrParseFirstInt(StrMid(STR_TEMP_NEW, rest, colon + 1, STR_TO_END));
  if (hours > 23 || minutes > 59) return 0;
  const bool afternoon = StrFindChar(rest, 0, 'p', STR_IGNORE_CASE) >= 0;
  const bool morning = StrFindChar(rest, 0, 'a', STR_IGNORE_CASE) >= 0;
  int32_t target = int32_t(hours) * 60;
  if (hours == 12 && morning && !afternoon) target = 0;  // 12 am is midnight
  // "7:30 p" is 420 + 720 + 30 = 1170 minutes. Noon is already 720 and 15 is already past it, so
  // neither moves with a "p".
  if (target < 720 && afternoon) target += 720;
  target += int32_t(minutes);
  // A time already past today means tomorrow: at 23:00, "until 1:30" is 90 + 1440 - 1380 = 150
  // minutes.
  const int32_t wait = target >= minuteOfDay ? target - minuteOfDay : target + 1440 - minuteOfDay;
  return uint32_t(wait) * 60000;
}

int32_t BatchCommand(InstanceHandle instance, char* commandText, int32_t showCommand) {
  const UiWindow owner = UiWindow(SwitchGetInt(commandText, "#", 0));
  const bool autoClose = SwitchPresent(commandText, "AutoClose;#");
  state.autoClose = autoClose;
  return ToolRunWindow(instance, owner, commandText, showCommand, autoClose, BatchWorker, BatchCommandHandler,
                       "zelbatch");
}

ToolExitCode BatchWorker(char* commandText, UiWindow dialog) {
  // The state is global and outlives one editor, so each start clears what an earlier run may have
  // left.
  for (uint32_t* flag : {&state.running, &state.marked, &state.waitRemaining, &state.quit, &state.finished})
    Store(flag, 0);
  state.process = 0;
  state.unattended = !UiButtonsCanBePressed();
  state.listResult = 0;
  state.listEnded = false;
  {
    std::lock_guard<std::mutex> guard(state.inboxLock);
    state.inboxRead = state.inboxWrite = 0;
  }
  // Must come before the first label or text call, since those go to state.dialog.
  state.dialog = dialog;
  ToolSetWindowHook(BatchMessageHook);
  const std::string program = toolsProgram.empty() ? SysOwnPath() : toolsProgram;
  StrObject command = StrEmpty(), name = StrEmpty();
  StrSetText(&name, program.c_str(), STR_TO_END);
  StrPathGetDir(&state.programFolder, &name);
  // Keeps the file name without its folder; StartLine joins the two again for tool lines.
  StrMid(&state.programName, &name, StrGetLength(&state.programFolder), STR_TO_END);
  StrSetText(&command, commandText, STR_TO_END);
  // The switches are taken out first, so the first argument left is the list's name even in "/R
  // list.zlst".
  Store(&state.handoff, BatchTakeFlag(&command, 'D'));
  const bool autoStart = BatchTakeFlag(&command, 'R');
  StrTakeArgument(&name, &command);
  StrClear(&command);
  BatchHandoffListener* listener = nullptr;
  if (StrGetLength(&name) == 0 || StrCompareText(&name, "/?", 0) == 0) {
    ToolShowSwitchHelp(kSyntax);
    Store(&state.quit, 1);
  } else {
    std::lock_guard<std::mutex> guard(state.textLock);
    StrAssign(&state.listName, &name);
    if (!LoadList(StrGetText(&name))) {
      ToolAskOkCancel("Couldn't open batch list.\r\n", 0);
      Store(&state.quit, 1);
    } else {
      // A list saved with labels opens with Reset offered, and its labelled lines are passed over
      // until that is pressed.
      if (ContainsAnyLabel(&state.savedText)) {
        Store(&state.marked, 1);
        SetLabel(ID_CLEAR, "&Reset");
      }
      PutEditText(&state.savedText);
      if (autoStart) {
        Store(&state.running, 1);
        SetRunningLabels();
      }
      if (!autoStart && state.unattended) {
        // Nobody can press Start: the editor closes as Close would on an unchanged list.
        std::fprintf(stderr, "%s: nobody can press Start without a display; closed without running the list "
                             "(/R runs it).\n", ToolCaption);
        Store(&state.quit, 1);
      } else {
        std::string why;
        listener = BatchHandoffStart(UiDisplayName(), DeliverToDialog, nullptr, &why);
        if (!listener) std::fprintf(stderr, "%s: takes no hand-offs: %s.\n", ToolCaption, why.c_str());
      }
    }
  }
  StrClear(&name);
  StrTempFreeAll();
  uint32_t lastTime = TimerReadMs();
  while (!Load(&state.quit) && !ToolCancelRequested()) {
    Tick(&lastTime);
    StrTempFreeAll();
  }
  // The listener is stopped while the dialog is still set, because DeliverToDialog sends to
  // state.dialog.
  BatchHandoffStop(listener);
  state.dialog = UI_NO_WINDOW;
  Store(&state.finished, 1);
  // The list's own result is returned only when it ran to its end unattended under AutoClose: 0 if
  // each line ended done, otherwise the first other status. Any other way out returns 1.
  return state.listEnded && state.autoClose ? state.listResult : 1;
}

int32_t BatchCommandHandler(int32_t id, UiWindow) {
  const int32_t result = HandleCommand(id);
  StrTempFreeAll();
  return result;
}

intptr_t BatchMessageHook(UiWindow window, uint32_t message, uintptr_t, intptr_t second) {
  const BatchCopyData* data = reinterpret_cast<const BatchCopyData*>(second);
  if (message == BATCH_MSG_COPY_DATA) return TakeHandoff(data);
  if (message != BATCH_MSG_PROBE) return 0;
  // An editor started without /D does not answer, so the sender goes on looking.
  if (!Load(&state.handoff)) return 0;
  // The sender takes the first editor that answers: that one comes to the front for the user, on
  // the input the sender had from the user.
  UiActivateWindow(window, data ? data->code : 0);
  return BATCH_PROBE_ANSWER;
}

// Null goes back to this program's own path. BatchWorker reads the value once at its start, so a
// later call affects only the next editor.
void BatchSetToolsProgram(const char* path) { toolsProgram = path ? path : ""; }
UiWindow BatchEditorDialog() { return state.dialog; }
