/*
 * Presents a list of files as one input with continuous frame numbers. Opening walks the names
 * once to add up frames and bytes, then rewinds the names so that reading can walk them again.
 * Each read borrows a frame from the current entry and moves to the next one when that entry has
 * ended, taking pre-opened entries before it asks for another name. The state in the record's list
 * field is shared with the read-ahead, which opens entries and hands back a name it stopped at
 * through the functions here. A failed read stays failed until a rewind.
 */
#include "media/input_list.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "filters/frame_job.h"
#include "media/input_internal.h"
#include "media/input_read.h"
#include "media/input_read_ahead.h"
#include "platform/mem_alloc.h"
#include "shell/file_names.h"

namespace {

// The depth handed to a list opened as an entry of another list.
thread_local uint32_t tEntryDepth = 0;

// Entries do not inherit these flags directly. EntryFlags decides the two delivery flags anew for
// each entry, while the alpha flags are not passed down.
constexpr uint32_t kEntryFlagsCleared = INPUT_ALPHA_PREMUL_IN | INPUT_ALPHA_PREMUL_OUT | INPUT_NO_ALPHA_WEIGHT |
                                        INPUT_DELIVER_8BIT | INPUT_DELIVER_FLOAT;
constexpr uint64_t kMaxListFrames = INT32_MAX;

void Message(const InputRecord* r, const std::string& text, int32_t kind) {
  if (r->message) r->message(text.c_str(), kind);
}

// The name is cut at 1000 bytes, so the 15 characters in front of it and the terminator always fit
// the buffer.
std::string ErrorOpening(const char* name) {
  char text[1100];
  std::snprintf(text, sizeof text, "Error opening: %.1000s", name);
  return text;
}

// Stills and OpenEXR frames are counted by their file size once the list has its size.
bool CountedBySize(const char* name) {
  const char* extension = PathFindExtension(name);
  if (!extension) return false;
  for (const char* still : {".bmp", ".tga", ".tif", ".tiff", ".jpg", ".jpeg", ".png", ".exr"})
    if (strcasecmp(extension, still) == 0) return true;
  return false;
}

// The first entry gets the delivery flags the caller asked for. Later entries get exactly one of
// them: float when the first entry was float, float is acceptable and 8 bits were not demanded,
// otherwise 8 bits.
uint32_t EntryFlags(const InputRecord* list, bool first) {
  const uint32_t flags = list->list->flags;
  const uint32_t kept = flags & ~kEntryFlagsCleared;
  if (first) return kept | (flags & (INPUT_DELIVER_8BIT | INPUT_DELIVER_FLOAT));
  // Later entries are delivered as the first one was.
  const bool floatWanted = (flags & (INPUT_DELIVER_FLOAT | INPUT_TAKES_FLOAT)) || list->hdr;
  if (list->isFloat && floatWanted && !(flags & INPUT_DELIVER_8BIT)) return kept | INPUT_DELIVER_FLOAT;
  return kept | INPUT_DELIVER_8BIT;
}

// The depth travels through the thread-local because the entry may itself be a list, whose
// InputOpenList reads it. It is put back afterwards, or the next list opened on this thread would
// start too deep. Only successful opens are counted.
InputRecord* OpenEntry(InputRecord* list, const char* name, const FrameRangeList* include, bool first,
                       InputMessageCallback message) {
  InputListState* l = list->list;
  const uint32_t outerDepth = tEntryDepth;
  tEntryDepth = l->depth + 1;
  InputRecord* entry = InputOpenRecord(name, EntryFlags(list, first), l->forcedRateNumerator,
                                       l->forcedRateDenominator, 0, 0, nullptr, 0, include, "", message);
  tEntryDepth = outerDepth;
  if (entry) l->entriesOpened += 1;
  return entry;
}

void CloseEntry(InputRecord** entry) {
  InputClose(*entry);
  *entry = nullptr;
}

// Makes the next entry current: a pre-opened one (after taking what the read-ahead finished), else
// the next name opened with messages. False when there is none or it does not open.
bool NextEntry(InputRecord* r) {
  InputListState* l = r->list;
  InputReadAheadTake(r);
  if (l->preopenedCount) {
    l->entry = l->preopened[0];
    // The count drops before the move, so it is the number of pointers left to shift: with three
    // entries, two move down. The list now owns the removed entry through its entry field.
    l->preopenedCount -= 1;
    std::memmove(l->preopened, l->preopened + 1, l->preopenedCount * sizeof l->preopened[0]);
    return true;
  }
  std::unique_ptr<char[]> name(new char[LIST_NAME_SIZE]);
  FrameRangeList include{};
  InputListNextEntryName(r, name.get(), &include);
  // After the end of a list file the next try starts over at its first line.
  if (!name[0]) InputListNextName(name.get(), l->names, &include);
  if (!name[0]) {
    Message(r, ErrorOpening(r->name), INPUT_MESSAGE_ERROR);
    return false;
  }
  l->entry = OpenEntry(r, name.get(), &include, l->entriesOpened == 0, r->message);
  RangeListFree(&include);
  return l->entry != nullptr;
}

// Clearing the current frame keeps the previous picture from being delivered again. The result 0
// means that the palette did not change.
uint8_t ReadFailed(InputRecord* r) {
  r->readFailed = 1;
  r->currentFrame = nullptr;
  return 0;
}

// Decoding ahead pays only from a one-frame still and needs a dispatcher. With both pool hooks the
// read-ahead is filled. Without them stills are preloaded, but only once no pre-opened entry is
// left and the current one was not preloaded itself.
void StartReadAhead(InputRecord* r) {
  InputListState* l = r->list;
  if (!InputDispatcher() || !InputEntryIsOneFrameStill(l->entry)) return;
  const FrameJobPoolHooks hooks = InputPoolHooks();
  if (hooks.runOnWorker && hooks.wait)
    InputReadAheadFill(r);
  else if (!l->preopenedCount && !l->entry->preloaded)
    InputPreloadStills(r);
}

}  // namespace

// The extension includes its dot, so the test of the second character rejects a name that ends in
// a bare dot.
bool InputSameExtension(const char* a, const char* b) {
  const char* x = PathFindExtension(a);
  const char* y = PathFindExtension(b);
  return x && y && x[1] && strcasecmp(x, y) == 0;
}

bool InputEntryIsOneFrameStill(const InputRecord* e) {
  return (e->formatCode == INPUT_FORMAT_STILL || e->formatCode == INPUT_FORMAT_EXR) && e->sourceFrameCount == 1;
}

// The width is widened before multiplying: a still of 40000 x 40000 takes 6,400,000,000 bytes,
// more than 32 bits hold.
uint64_t InputEntryFrameBytes(const InputRecord* e) {
  return uint64_t(e->sourceWidth) * e->sourceHeight * (e->formatCode == INPUT_FORMAT_EXR ? 16 : 4);
}

void InputListNextEntryName(InputRecord* list, char* name, FrameRangeList* include) {
  InputListState* l = list->list;
  if (!l->pending) {
    InputListNextName(name, l->names, include);
    return;
  }
  l->pending = 0;
  std::strcpy(name, l->pendingName);
  // The caller's old ranges are freed before they are overwritten. Emptying the pending copy
  // afterwards leaves the caller as the only owner, so nothing is freed twice.
  RangeListFree(include);
  *include = l->pendingInclude;
  l->pendingInclude = {};
}

// The caller's ranges are emptied after the handover, so the caller may still free its own list
// without touching the pending one.
void InputListSavePending(InputRecord* list, const char* name, FrameRangeList* include) {
  InputListState* l = list->list;
  RangeListFree(&l->pendingInclude);
  std::strcpy(l->pendingName, name);
  l->pendingInclude = *include;
  *include = {};
  l->pending = 1;
}

InputRecord* InputListOpenEntry(InputRecord* list, const char* name, const FrameRangeList* include,
                                InputMessageCallback message) {
  return OpenEntry(list, name, include, false, message);
}

bool InputOpenList(InputRecord* r, uint32_t flags, const FrameRangeList* include, const char* verb) {
  // Read before any entry is opened, since OpenEntry changes the value. Depth 16 still opens and
  // 17 is refused, which ends a list that names itself.
  const uint32_t depth = tEntryDepth;
  // A list that names itself, or lists that name each other, would open without end.
  if (depth > INPUT_LIST_MAX_DEPTH) {
    Message(r, ErrorOpening(r->name), INPUT_MESSAGE_ERROR);
    return false;
  }
  InputListState* l = static_cast<InputListState*>(MemAlloc(sizeof(InputListState)));
  if (!l) return false;
  // Zeroed pointers and counts let InputListClose work on a state whose open stopped early.
  std::memset(l, 0, sizeof *l);
  r->list = l;
  l->depth = depth;
  l->flags = flags;
  // Saved here for the entries, because the record's own forced rate is cleared at the end of the
  // open.
  l->forcedRateNumerator = r->forcedRateNumerator;
  l->forcedRateDenominator = r->forcedRateDenominator;
  l->names = ListNamesOpen(r->name);
  if (!l->names) {
    Message(r, ErrorOpening(r->name), INPUT_MESSAGE_ERROR);
    return false;
  }
  std::strcpy(r->formatText, "List");
  r->formatCode = INPUT_FORMAT_LIST;

  std::unique_ptr<char[]> name(new char[LIST_NAME_SIZE]);
  FrameRangeList entryInclude{};
  uint64_t frames = 0, bytes = 0;
  uint32_t counted = 0;
  bool failed = false;
  for (;;) {
    InputListNextName(name.get(), l->names, &entryInclude);
    if (!name[0]) break;
    if (l->names->tooManyRanges) {
      // The message names the file without its switches: a line "shot002.png /i(...)" is shown as
      // "shot002.png".
      const std::string line = name.get();
      Message(r,
              ErrorOpening(r->name) + "\n\nThe frames to include of " + line.substr(0, line.find(" /")) + " are " +
                  std::to_string(l->names->tooManyRanges) + " ranges: a list holds at most " +
                  std::to_string(RANGE_LIST_MAX) + ".",
              INPUT_MESSAGE_ERROR);
      failed = true;
      break;
    }
    Message(r, std::string("Opening ") + name.get() + "...", INPUT_MESSAGE_STATUS);
    uint64_t entryFrames = 1, entryBytes = 0;
    // One entry must have been opened first, because the size, depth and alpha of the whole list
    // come from it. After that a still counts as one frame without being opened, and a file size
    // of 0 fails the open.
    if (r->sourceWidth && r->sourceHeight && counted && CountedBySize(name.get())) {
      entryBytes = PathGetFileSize(name.get());
      if (!entryBytes) {
        Message(r, ErrorOpening(name.get()), INPUT_MESSAGE_ERROR);
        failed = true;
        break;
      }
    } else {
      InputRecord* e = OpenEntry(r, name.get(), &entryInclude, counted == 0, r->message);
      if (!e) {
        failed = true;
        break;
      }
      if (!counted) {
        r->sourceBits = e->sourceBits;
        r->sourceWidth = e->sourceWidth;
        r->sourceHeight = e->sourceHeight;
        r->hasAlpha = e->hasAlpha;
        r->hdr = e->hdr;
        r->isFloat = e->isFloat;
        r->whiteLevelNits = e->whiteLevelNits;
      }
      // The first entry with a usable rate sets the list's rate. The output rate is taken because
      // the list numbers the frames its entries deliver.
      if (!r->sourceRateNumerator || !r->sourceRateDenominator) {
        r->sourceRateNumerator = e->outputRateNumerator;
        r->sourceRateDenominator = e->outputRateDenominator;
      }
      if (e->hasAudio) r->hasAudio = 1;
      entryFrames = e->outputFrameCount;
      entryBytes = e->totalInputBytes;
      InputClose(e);
    }
    // The repeats of a looped line count as much as the line itself.
    const uint64_t copies = 1 + uint64_t(std::max(l->names->repeats, 0));
    // The repeats were just counted in one step: 12 frames with two repeats add 36. Clearing them
    // makes the name reader go on to the next line instead of handing out the copies.
    l->names->repeats = 0;
    frames += entryFrames * copies;
    bytes += entryBytes * copies;
    counted += 1;
    // Checked after every line, so the 64-bit sum cannot wrap and the later cast to 32 bits loses
    // nothing.
    if (frames > kMaxListFrames) {
      Message(r, ErrorOpening(r->name), INPUT_MESSAGE_ERROR);
      failed = true;
      break;
    }
  }
  RangeListFree(&entryInclude);
  if (failed) return false;
  if (!counted) {
    Message(r, "No files in the list file.", INPUT_MESSAGE_ERROR);
    return false;
  }
  r->sourceFrameCount = uint32_t(frames);
  r->totalInputBytes = bytes;
  // Counting used up the names. Starting over, with no entries counted as opened, gives the first
  // entry read its own delivery flags again.
  ListNamesRewind(l->names);
  l->entriesOpened = 0;
  // The entries were opened with the forced rate; the list's frames are not timed a second time.
  r->forcedRateNumerator = r->forcedRateDenominator = 0;
  if (!r->hasAlpha) r->noAlphaWeight = 1;
  return InputFinishOpen(r, include, verb);
}

uint8_t InputListReadFrame(InputRecord* r) {
  InputListState* l = r->list;
  if (r->readFailed) return ReadFailed(r);
  // An ended entry is closed only at the next read, because the frame handed out by the last read
  // still points into it.
  if (l->entry && l->entry->end) CloseEntry(&l->entry);
  bool fresh = false;
  if (!l->entry) {
    if (!NextEntry(r)) return ReadFailed(r);
    fresh = true;
  }
  if (!r->started) {
    r->started = 1;
    // Whole entries before the first included frame are opened for their counts only.
    uint32_t f = r->firstIncludedFrame;
    // With entries of 12 and 8 frames and a first frame of 15, the first entry is closed and f
    // becomes 3 in the second. An f equal to the entry's count moves on to the next entry's start.
    while (f && f >= l->entry->outputFrameCount) {
      f -= l->entry->outputFrameCount;
      CloseEntry(&l->entry);
      if (!NextEntry(r)) return ReadFailed(r);
    }
    InputRecord* e = l->entry;
    // f counts the entry's output frames, so the index into its included frames is scaled by read
    // rate over output rate and capped at the last one. At 25 read and 50 output frames per
    // second, output frame 10 is included frame 5.
    if (f) {
      e->nextOutputIndex = f;
      e->nextIncludedIndex = uint32_t(std::min<uint64_t>(
          InputScaleCount(f, e->readRateNumerator, e->outputRateDenominator, e->readRateDenominator,
                          e->outputRateNumerator),
          e->includedCount - 1));
    }
  }
  // Waits until the skipping is over, so that no entry is decoded ahead of one that is about to be
  // closed.
  if (fresh) StartReadAhead(r);
  InputRecord* e = l->entry;
  const uint8_t palette = InputReadForOutputFrame(e);
  if (e->readFailed) return ReadFailed(r);  // an entry of a list entry did not open
  if (e->outOfMemory) {
    r->outOfMemory = 1;
    return 0;
  }
  // These fields borrow the entry's frame and hold until the entry is read again or closed. The
  // palette is copied, and only when it changed.
  r->currentFrame = e->currentFrame;
  r->currentWidth = e->currentWidth;
  r->currentHeight = e->currentHeight;
  r->currentPitch = e->currentPitch;
  r->currentBits = e->currentBits;
  r->currentFrameBytes = e->currentFrameBytes;
  r->palettePresent = e->palettePresent;
  if (palette) std::memcpy(r->palette, e->palette, sizeof r->palette);
  return palette;
}

// Before the first read, moving the position is enough, since that read finds its entry from the
// first included frame. Later, going from 4 to 7 reads three frames. A failure ends the reading,
// yet the position still reaches the target; it never moves back.
void InputListSkipTo(InputRecord* r, uint32_t frame) {
  if (r->started)
    while (r->decoderPosition < frame && !r->readFailed && !r->outOfMemory) {
      InputListReadFrame(r);
      r->decoderPosition += 1;
    }
  r->decoderPosition = std::max(r->decoderPosition, frame);
}

// Also serves as the cleanup for InputListClose, so it accepts a record without a list and a list
// whose names did not open. The read-ahead is drained before the entries it opened are closed.
void InputListRewind(InputRecord* r) {
  InputListState* l = r->list;
  if (!l) return;
  if (l->names) ListNamesRewind(l->names);
  l->pending = 0;
  RangeListFree(&l->pendingInclude);
  CloseEntry(&l->entry);
  InputReadAheadDrain(r);
  for (uint32_t i = 0; i < l->preopenedCount; ++i) InputClose(l->preopened[i]);
  l->preopenedCount = 0;
  l->entriesOpened = 0;
  r->readFailed = 0;
}

// The rewind releases the entries and pending ranges while the state still exists. Clearing the
// pointer makes a second call do nothing.
void InputListClose(InputRecord* r) {
  if (!r->list) return;
  InputListRewind(r);
  ListNamesClose(r->list->names);
  MemFree(r->list);
  r->list = nullptr;
}
