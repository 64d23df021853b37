/*
 * Builds one executable out of a player and a list of videos: the player is copied first, a text
 * naming the offset of each video is written into its self-play area, and the videos follow, each
 * on a 512-byte boundary. ToExeCommand runs the tool window, ToExeWorker does the building through
 * Work, and ToExeCommandHandler answers the buttons meanwhile. They share one global state, in
 * which the cancel and finished words carry the signals between the two sides. The offsets are
 * computed before anything is copied, so ToExeSelfPlayText and ToExeCopyPadded have to round sizes
 * in the same way.
 */
#include "tools/to_exe/to_exe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/sys/byte_source.h"
#include "host/sys/process.h"
#include "media/input.h"
#include "media/input_read.h"
#include "platform/atomics.h"
#include "platform/buf_file.h"
#include "platform/file_paths.h"
#include "platform/timer.h"
#include "shell/file_names.h"
#include "shell/number_text.h"
#include "shell/self_play.h"
#include "shell/switches.h"

const char* const kToExeAbout =
    "About\t\n"
    "\tJoins Kivo and Korvane videos to a player, so that they play by\n"
    "\tthemselves when the result is started.";

namespace {

constexpr int32_t ID_OUTPUT = 301, ID_STATUS = 302, ID_ELAPSED = 305, ID_REMAINING = 306, ID_SIZE = 307,
                  ID_ELAPSED_LABEL = 105, ID_PROGRESS = 200, ID_VIEW = 500, ID_ABOUT = 501, ID_CANCEL = 2;
constexpr uint32_t COPY_PIECE = 4 << 20;  // large pieces: the copy runs at the speed of the file system
// A cancel is noticed only between two pieces, so this size also bounds how much is still copied
// after the user has confirmed it.
constexpr uint64_t KERNEL_COPY_PIECE = 32 << 20;
constexpr const char* kCaption = "ZEL Video to Exe";
const char* const kSyntax =
    "Syntax:  ZEL2EXE <InputPlayer[.EXE]> <Output[.EXE]> \"Player Switches\" <File1> <File2> ... [/Switches]\t\r\n"
    "  Switches:\r\n    /Overwrite (/O)\tAutomatically overwrite the output file.\r\n"
    "    /AutoClose (/#)\tClose the window when finished.";

// Everything from start to the end of the file goes into the output, and bytes before start are
// left out. A start at or past the end gives an empty piece.
struct Video {
  std::string name;  // the file the video lies in
  uint64_t start;    // where it starts in that file
};

// One run per process. The cancel and finished flags are words one thread writes and the other
// polls; the run counter changes only by atomic adds.
struct ToExeState {
  UiWindow dialog = UI_NO_WINDOW;
  std::string program;  // the output by its full path, which View starts
  std::string temporary;
  std::vector<uint8_t> buffer;
  BufFile* file = nullptr;  // the output while it is written (worker only)
  // The size the finished output will have, padding included. ToExeStatus divides by it for the
  // percentage, so zero means not known yet and shows no progress.
  uint64_t projected = 0;
  uint32_t cancel = 0, finished = 0, runs = 0;
  uint32_t startTime = 0, lastShown = 0;
  std::vector<std::thread> runners;  // the results started with View, joined at the end
};

ToExeState state;
// Null unless set. ToExeCopyPadded calls it after each piece with the bytes copied so far from the
// current source, not from the whole output.
void (*copyHook)(UiWindow, uint64_t) = nullptr;

uint32_t Load(const uint32_t* word) { return qxAtomicLoad32(word); }
void SetControl(int32_t id, const char* text) { UiSetControlText(state.dialog, id, text); }

// Adding 511 and clearing the low nine bits leaves exact multiples alone: 0 stays 0, 512 stays 512
// and 513 becomes 1024.
uint64_t RoundUp512(uint64_t n) { return (n + 511) & ~uint64_t(511); }

// Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back.
std::string FilePart(const std::string& name) { return name.substr(name.rfind('/') + 1); }

std::string Thousands(uint64_t value) {
  char text[32];
  return NumFormatThousands(text, value);
}

// The path by which a made program is started: its full path, so that a name in the current folder
// is not looked up on PATH. A name whose full path cannot be made (the current folder unreadable)
// keeps a "/" all the same.
std::string RunnablePath(const std::string& name) {
  std::string path = name.find('/') == std::string::npos ? "./" + name : name;
  std::vector<char> full(path.begin(), path.end());
  // The path is completed in place, so the buffer needs room to grow; the added characters are
  // zero and end the text even when the name is longer than PATH_TEXT_SIZE.
  full.resize(std::max<size_t>(full.size() + 1, PATH_TEXT_SIZE));
  return PathMakeFull(full.data(), full.size()) ? full.data() : path;
}

bool IsRegularFile(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 && S_ISREG(info.st_mode);
}

bool FindArea(const char* player, SelfPlayArea* area) {
  HostFileSource file(player);
  return file.IsOpen() && ToExeFindArea(file.source, area);
}

bool Failed(BufFile* output) { return output->error != 0; }

// Copies up to count bytes from input at offset to the end of output inside the kernel, and moves
// output's position behind them. The bytes copied (0 at the source's end), -2 for a failed write
// (no room, the size limit), -1 when the kernel cannot copy between these files.
int64_t KernelCopy(BufFile* input, uint64_t offset, BufFile* output, uint64_t count) {
  // The kernel writes through the handle and does not see bytes still waiting in output's buffer.
  // They must be on the file first, or they would land later than the copy that belongs behind
  // them.
  BufFileFlush(output, false);
  if (Failed(output)) return -2;
  // Both offsets are passed explicitly, so the handles' own positions do not move. That is why
  // output is moved by hand afterwards, and why the caller has to seek input before it falls back
  // to reading.
  loff_t from = loff_t(offset), to = loff_t(BufFileTell(output));
  ssize_t copied;
  do {
    copied = copy_file_range(input->handle, &from, output->handle, &to, size_t(count), 0);
  } while (copied < 0 && errno == EINTR);
  if (copied < 0) return errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? -2 : -1;
  BufFileSeek(output, uint64_t(to));
  return copied;
}

// Takes player, output and player switches from the front of commandText, in that order, and then
// the videos until no name is left. All inputs are checked before the temporary file is created,
// so the early returns have nothing to delete. From the first copy on, errors are gathered in
// result, and a single place closes the file and removes it.
ToolExitCode Work(char* commandText) {
  std::vector<char> player(SWITCH_TEXT_SIZE), output(SWITCH_TEXT_SIZE), switches(SWITCH_TEXT_SIZE);
  SwitchTakeFileName(player.data(), commandText, player.size());
  SwitchTakeFileName(output.data(), commandText, output.size());
  SwitchTakeFileName(switches.data(), commandText, switches.size());
  if (!player[0] || !output[0]) {
    ToolShowSwitchHelp(kSyntax);
    return TOOL_EXIT_BAD_SWITCHES;
  }
  const bool overwrite = SwitchPresent(commandText, "Overwrite;O");
  std::string outputName = output.data(), playerName = player.data();
  if (!PathFindExtension(outputName.c_str())) outputName += ".exe";
  // Our players have no extension: a name without one is taken as it is when that file exists.
  if (!PathFindExtension(playerName.c_str()) && !IsRegularFile(playerName.c_str())) playerName += ".exe";
  if (!PathCheckOutputNotInput(outputName.c_str(), playerName.c_str())) return TOOL_EXIT_OUTPUT_FILE_ERROR;
  state.program = RunnablePath(outputName);
  SetControl(ID_OUTPUT, outputName.c_str());
  ToExeStatus("Opening input files...", 1);

  if (!IsRegularFile(playerName.c_str())) {
    ToExeStatus("Error opening the input EXE file.", 2);
    return TOOL_EXIT_INPUT_FILE_ERROR;
  }
  const uint64_t playerSize = PathGetFileSize(playerName.c_str());
  std::vector<Video> videos;
  std::vector<uint64_t> sizes;
  std::vector<char> name(SWITCH_TEXT_SIZE);
  while (true) {
    SwitchTrimBlanks(commandText);
    SwitchTakeFileName(name.data(), commandText, name.size());
    if (!name[0]) break;
    if (videos.size() == TO_EXE_MAX_VIDEOS) {
      ToExeStatus("Too many input files to bundle.", 2);
      return TOOL_EXIT_INPUT_FILE_ERROR;
    }
    InputRecord* input = InputOpen(name.data(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
    if (!input || (input->formatCode != INPUT_FORMAT_KIVO && input->formatCode != INPUT_FORMAT_KORVA)) {
      InputClose(input);
      ToExeStatus(("Error opening ZEL video file: " + FilePart(name.data()) + ".").c_str(), 2);
      return TOOL_EXIT_INPUT_FILE_ERROR;
    }
    // The name and offset are copied out of the record before it is closed.
    const Video video = {input->name, input->executableOffset};
    InputClose(input);
    const uint64_t size = PathGetFileSize(video.name.c_str());
    // The output must not be one of the videos either: creating it would cut the video it copies.
    if (!PathCheckOutputNotInput(outputName.c_str(), video.name.c_str())) return TOOL_EXIT_OUTPUT_FILE_ERROR;
    sizes.push_back(size > video.start ? size - video.start : 0);
    videos.push_back(video);
  }
  // The sizes must be in the order in which the videos are copied below, since each offset is the
  // sum of the rounded sizes in front of it.
  const std::string text = ToExeSelfPlayText(playerSize, sizes.data(), uint32_t(sizes.size()), switches.data(), &state.projected);

  state.buffer.resize(COPY_PIECE);
  SelfPlayArea area;
  if (!FindArea(playerName.c_str(), &area)) {
    ToExeStatus("Unable to find the self-modification markers.", 2);
    return TOOL_EXIT_INPUT_FILE_ERROR;
  }
  // Checked only now because the limit depends on the form of the area that was found in this
  // player.
  if (text.size() > SelfPlayTextLimit(area.form)) {
    ToExeStatus("Too many input files to bundle.", 2);
    return TOOL_EXIT_INPUT_FILE_ERROR;
  }
  if (!overwrite && !PathConfirmOverwrite(outputName.c_str(), true)) {
    ToExeStatus("", 3);
    return TOOL_EXIT_NO_OVERWRITE;
  }

  SetControl(ID_SIZE, ("Projecting: " + Thousands(state.projected) + " bytes").c_str());
  // Started again here, so that the time spent opening the inputs and waiting for the overwrite
  // answer does not count in the estimate.
  state.startTime = TimerReadMs();
  // The build goes to a name beside the output and replaces it at the very end, so a cancelled or
  // failed run leaves an existing output as it was.
  state.temporary = outputName + ".tmp";
  state.file = BufFileCreate(128000, state.temporary.c_str());
  if (!state.file) {
    ToExeStatus("Error creating the output file.", 2);
    return TOOL_EXIT_OUTPUT_FILE_ERROR;
  }
  ToolExitCode result = ToExeCopyPadded(state.file, playerName.c_str(), 0);
  if (result == TOOL_EXIT_DONE) {
    const uint64_t end = BufFileTell(state.file);
    const std::string bytes = ToExeAreaBytes(area.form, text);
    // The player was copied from its byte 0, so the area's offset in the player is also its offset
    // in the output. The position must return to the end afterwards, or the first video would
    // overwrite the player.
    BufFileSeek(state.file, area.offset);
    BufFileWriteBytes(state.file, bytes.data(), int32_t(bytes.size()));
    BufFileSeek(state.file, end);
    if (Failed(state.file)) {
      ToExeStatus("Error writing to disk - probably out of disk space.", 2);
      result = TOOL_EXIT_DISK_WRITE_ERROR;
    }
  }
  for (size_t i = 0; result == TOOL_EXIT_DONE && i < videos.size(); ++i)
    result = ToExeCopyPadded(state.file, videos[i].name.c_str(), videos[i].start);
  // Cleared before the close, because ToExeStatus asks state.file for its size whenever it is set.
  // The close result counts too: buffered bytes may fail to reach the disk only then.
  BufFile* file = state.file;
  state.file = nullptr;
  const bool closed = BufFileClose(file);
  if (result == TOOL_EXIT_DONE && !closed) {
    ToExeStatus("Error writing to disk - probably out of disk space.", 2);
    result = TOOL_EXIT_DISK_WRITE_ERROR;
  }
  if (result == TOOL_EXIT_DONE) {
    struct stat info;
    // The new file takes over the player's permission bits, the execute bits among them, so it can
    // be started if the player could.
    if (stat(playerName.c_str(), &info) == 0) chmod(state.temporary.c_str(), info.st_mode & 07777);
    if (PathReplaceFile(outputName.c_str(), state.temporary.c_str()) != PATH_DONE) {
      ToExeStatus("Error creating the output file.", 2);
      result = TOOL_EXIT_OUTPUT_FILE_ERROR;
    }
  }
  if (result != TOOL_EXIT_DONE) {
    PathDeleteFile(state.temporary.c_str());
    return result;
  }
  char elapsed[64];
  SetControl(ID_SIZE, ("Final: " + Thousands(state.projected) + " bytes").c_str());
  SetControl(ID_ELAPSED_LABEL, "Total time:");
  SetControl(ID_ELAPSED, NumFormatDuration(elapsed, TimerReadMs() - state.startTime));
  SetControl(ID_REMAINING, "Done!");
  SetControl(ID_STATUS, "Done!");
  UiSetProgressPosition(state.dialog, ID_PROGRESS, 100);
  return TOOL_EXIT_DONE;
}

}  // namespace

// Refuses a player whose area already holds a text. Otherwise it tries the three forms in turn and
// succeeds only if the whole room is still blank; area is set only on success.
bool ToExeFindArea(const HostByteSource& player, SelfPlayArea* area) {
  SelfPlayArea written;
  char text[513];
  if (SelfPlayFindArea(player, &written) && SelfPlayReadText(player, written, text) && text[0]) return false;
  uint8_t tildes[128];
  // Two bytes for each character, low byte first: 128 bytes are 64 wide tildes.
  for (size_t i = 0; i < sizeof tildes; i += 2) tildes[i] = '~', tildes[i + 1] = 0;
  // In the wide forms the markers are part of the room and are written over: 128 + 768 + 128 =
  // 1024 bytes, or 512 characters. In the narrow form the text starts behind the 8-byte marker and
  // has the 208 bytes up to the second one.
  const struct {
    int32_t form;
    const uint8_t *marker1, *marker2;
    uint32_t length, gap, textOffset, room;
  } forms[] = {
      {SELF_PLAY_WIDE_512, tildes, tildes, 128, 768, 0, 1024},
      {SELF_PLAY_WIDE_256, tildes, tildes, 128, 256, 0, 512},
      {SELF_PLAY_NARROW, reinterpret_cast<const uint8_t*>("SELFPLAY"), reinterpret_cast<const uint8_t*>("KORVANE!"), 8,
       208, 8, 208},
  };
  // The larger wide form must come first: a blank area of 1024 bytes of tildes also contains the
  // pattern of the 512-byte form and would be taken for the smaller one.
  for (const auto& form : forms) {
    const int64_t at = SelfPlayFindMarker(player, form.marker1, form.length, form.gap, form.marker2, form.length);
    if (at < 0) continue;
    // The text ends at the first "~" or zero byte left after it: an area whose inside is not all
    // "~" (or zero bytes) would add what stands there to the text.
    uint8_t room[1024];
    if (!HostReadAt(player, uint64_t(at) + form.textOffset, room, form.room)) return false;
    for (uint32_t i = 0; i < form.room; ++i)
      if (room[i] != (form.form == SELF_PLAY_NARROW || i % 2 ? 0 : '~')) return false;
    *area = {form.form, uint64_t(at) + form.textOffset};
    return true;
  }
  return false;
}

// Wide forms get a zero byte after each character, so ":8" becomes 3A 00 38 00. No terminator is
// added; the blank rest of the area ends the text.
std::string ToExeAreaBytes(int32_t form, const std::string& text) {
  if (form == SELF_PLAY_NARROW) return text;
  std::string bytes;
  for (char c : text) bytes += std::string{c, '\0'};
  return bytes;
}

// For a player of 1000 bytes, videos of 600 and 512 bytes and the switches "/L", the text is
// ":1024 :2048 /L" and total is 2560. Leading blanks are dropped, so without videos and switches
// the text is empty.
std::string ToExeSelfPlayText(uint64_t playerSize, const uint64_t* sizes, uint32_t count, const char* switches,
                              uint64_t* total) {
  uint64_t offset = RoundUp512(playerSize);
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    text += " :" + std::to_string(offset);
    offset += RoundUp512(sizes[i]);
  }
  text += " ";
  text += switches;
  text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  *total = offset;
  return text;
}

// Appends source from start to its end at output's current position, then zeros up to the next
// multiple of 512. The output must stand on such a multiple already, since only this piece's
// length is rounded. state.buffer must hold COPY_PIECE bytes before the call.
ToolExitCode ToExeCopyPadded(BufFile* output, const char* source, uint64_t start) {
  BufFile* input = BufFileOpen(COPY_PIECE, source, BUF_FILE_READ_ONLY);
  if (!input) {
    ToExeStatus(("Error opening file: " + FilePart(source) + ".").c_str(), 2);
    return TOOL_EXIT_INPUT_FILE_ERROR;
  }
  const uint64_t size = BufFileSize(input);
  const uint64_t total = size > start ? size - start : 0;
  BufFileSeek(input, start);
  ToolExitCode result = TOOL_EXIT_DONE;
  uint64_t copied = 0;
  bool kernelCopy = true;
  while (copied < total) {
    if (ToExeStatus(("Copying " + FilePart(source) + " (" + Thousands(copied) + " bytes)...").c_str(), 0)) {
      result = TOOL_EXIT_USER_CANCELLED;
      break;
    }
    // The kernel copies between the files where it can, in larger pieces; otherwise the bytes pass
    // through the buffer.
    const uint64_t want = std::min<uint64_t>(total - copied, kernelCopy ? KERNEL_COPY_PIECE : COPY_PIECE);
    int64_t got = kernelCopy ? KernelCopy(input, start + copied, output, want) : -1;
    if (got == -2) {
      ToExeStatus("Error writing to disk - probably out of disk space.", 2);
      result = TOOL_EXIT_DISK_WRITE_ERROR;
      break;
    }
    if (got == -1) {
      // Stays off for the rest of this source. The same stretch is then read again through the
      // buffer, cut to COPY_PIECE because want may still be the larger kernel piece.
      kernelCopy = false;
      BufFileSeek(input, start + copied);
      got = BufFileRead(input, state.buffer.data(), int32_t(std::min<uint64_t>(want, COPY_PIECE)));
      if (got > 0 && (BufFileWriteBytes(output, state.buffer.data(), int32_t(got)) != got || Failed(output))) {
        ToExeStatus("Error writing to disk - probably out of disk space.", 2);
        result = TOOL_EXIT_DISK_WRITE_ERROR;
        break;
      }
    }
    if (got <= 0) {  // the source ended before its size: never wait for more
      ToExeStatus(("Error opening file: " + FilePart(source) + ".").c_str(), 2);
      result = TOOL_EXIT_INPUT_FILE_ERROR;
      break;
    }
    copied += uint64_t(got);
    if (copyHook) copyHook(state.dialog, copied);
  }
  BufFileClose(input);
  if (result != TOOL_EXIT_DONE) return result;
  // The buffer may still hold bytes of the last piece read. After 1000 copied bytes, 24 zeros
  // follow.
  std::memset(state.buffer.data(), 0, COPY_PIECE);
  const uint64_t padding = RoundUp512(copied) - copied;
  if (padding && BufFileWriteBytes(output, state.buffer.data(), int32_t(padding)) != int32_t(padding)) {
    ToExeStatus("Error writing to disk - probably out of disk space.", 2);
    return TOOL_EXIT_DISK_WRITE_ERROR;
  }
  return TOOL_EXIT_DONE;
}

// Returns whether the run should stop, which makes it the worker's polling point for cancellation.
// Kind 0 is progress and is shown at most every 500 ms; kind 1 is shown at once; kind 2 puts up an
// error box and sets cancel; kind 3 sets cancel without showing its text.
bool ToExeStatus(const char* text, int32_t kind) {
  if (ToolCancelRequested()) qxAtomicStore32(&state.cancel, 1u);
  if (kind == 3) {
    qxAtomicStore32(&state.cancel, 1u);
  } else if (kind == 2) {
    ToolAskOkCancel(text, 0);
    qxAtomicStore32(&state.cancel, 1u);
  } else {
    const uint32_t now = TimerReadMs();
    if (kind == 1 || now - state.lastShown >= 500) {
      state.lastShown = now;
      SetControl(ID_STATUS, text);
      const uint32_t elapsed = now - state.startTime;
      char duration[64];
      if (state.file && state.projected) {
        const uint64_t percent = BufFileSize(state.file) * 100 / state.projected;
        // The time left assumes an even speed: 25 percent after 10 seconds gives 10 * 75 / 25 = 30
        // seconds. Zero percent is skipped because it would divide by zero, and the product is
        // made in 64 bits so that long runs do not overflow.
        if (percent) SetControl(ID_REMAINING, NumFormatDuration(duration, uint32_t(uint64_t(elapsed) * (100 - percent) / percent)));
        SetControl(ID_ELAPSED, NumFormatDuration(duration, elapsed));
        UiSetWindowText(state.dialog, (std::to_string(percent) + "% - " + kCaption).c_str());
        UiSetProgressPosition(state.dialog, ID_PROGRESS, int32_t(percent));
      }
    }
  }
  return Load(&state.cancel) != 0;
}

void ToExeRunThread() {
  if (!state.program.empty()) {
    const int64_t pid = SysStartArguments({state.program});
    if (pid) {
      SysWaitProcess(pid);
    } else {
      const std::string text = "Error loading " + FilePart(state.program) + ": " + std::strerror(errno) + ".";
      UiMessageBox(state.dialog, ToolCaption, text.c_str(), UI_ICON_ERROR, UI_BUTTONS_OK, 0);
    }
  }
  // Gives back the count that the View button took, on success and failure alike; without it View
  // would start nothing more. Adding uint32_t(-1) wraps around to subtract one.
  qxAtomicAdd32(&state.runs, uint32_t(-1));
}

ToolExitCode ToExeWorker(char* commandText, UiWindow dialog) {
  state.dialog = dialog;
  state.program.clear();
  state.projected = 0;
  state.lastShown = 0;
  state.startTime = TimerReadMs();
  qxAtomicStore32(&state.cancel, 0u);
  const ToolExitCode result = Work(commandText);
  // Set once Work has returned, whatever its result, and before View is enabled, so a result can
  // be started only from a finished run.
  qxAtomicStore32(&state.finished, 1u);
  if (result == TOOL_EXIT_DONE) UiEnableControl(dialog, ID_VIEW, true);
  InputStopDecodeThreads();
  return result;
}

int32_t ToExeCommandHandler(int32_t id, UiWindow dialog) {
  switch (id) {
    case ID_CANCEL:
      if (Load(&state.finished)) return 0;
      if (ToolAskYesNoCancel("Cancel the compiling?", 0) != 1) return 1;
      qxAtomicStore32(&state.cancel, 1u);
      // The run may have ended while the question was open. Cancel is set first and finished read
      // after it; if the worker was already done, the request is taken back and the user is told.
      if (Load(&state.finished)) {
        qxAtomicStore32(&state.cancel, 0u);
        ToolAskOkCancel("The compiler finished successfully before you cancelled!", 0);
      } else {
        UiSetWindowText(dialog, "Cancelling...");
        UiEnableWindow(dialog, false);
      }
      return 1;
    case ID_VIEW:
      // The counter is taken here, before the thread starts, so that a second press that comes
      // before the thread runs finds the result running.
      if (qxAtomicCompareExchange32(&state.runs, 1u, 0u) == 0) state.runners.emplace_back(ToExeRunThread);
      return 1;
    case ID_ABOUT:
      ToolShowTextBox(kToExeAbout);
      return 1;
    default:
      return 1;
  }
}

int32_t ToExeCommand(InstanceHandle instance, char* commandText, int32_t showCommand) {
  qxAtomicStore32(&state.finished, 0u);
  const UiWindow owner = UiWindow(SwitchGetInt(commandText, "#", 0));
  const bool autoClose = SwitchPresent(commandText, "AutoClose;#");
  const int32_t result =
      ToolRunWindow(instance, owner, commandText, showCommand, autoClose, ToExeWorker, ToExeCommandHandler, "zel2exe");
  // A thread that is still joinable must not be destroyed, as that ends the process. The command
  // therefore returns only after the programs started with View have ended.
  for (std::thread& runner : state.runners) runner.join();
  state.runners.clear();
  return result;
}

void ToExeSetCopyHook(void (*hook)(UiWindow dialog, uint64_t copied)) { copyHook = hook; }
