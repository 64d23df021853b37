// Reading an open input: InputReadFrame delivers the next output frame in the output size and pixel
// code, reading the source frames it needs by the frame-rate conversion; a rewind for a second pass;
// the main-format decode threads; and the frame-size block of a compressed file for the analyzer.
//
// Decoders bound every read and report failure instead of faulting; the reader's guard is the check of
// each decoder call's result. A failed call gives the source's notice once per process (kind 4), the
// status line every time (kind 0), and reading goes on with what the frame then holds: a black frame
// for a still, whatever the decoder left for a main-format or older-format file, and for an OpenEXR
// file the lines that decoded with black in place of the others (the notice counts them).
#pragma once

#include <cstdint>

#include "media/input.h"

// Texts of the guard.
inline constexpr const char* kInputCrashStatus = "Crash while reading input file...";
inline constexpr const char* kInputErrorStatus = "Error reading input file...";
inline constexpr const char* kInputStillNotice =
    "Couldn't read this still image file (possibly corrupted)!!\n\nThe ZEL Video Tools will use a black frame in its "
    "place.";
inline constexpr const char* kInputKivoNotice =
    "Crashed while reading this Kivo file (possibly corrupted)!!\n\nThe ZEL Video Tools will attempt to work around "
    "the crash.";
// A printf format: the file's name, the 1-based frame that could not be read.
inline constexpr const char* kInputKorvaReadError =
    "Error reading: %.1000s\n\nFrame %u of this Korvane file could not be read (the file is cut short or damaged).";
inline constexpr const char* kInputSkipNotice =
    "Crashed while skipping frames of this file (possibly corrupted)!!\n\nThe ZEL Video Tools will attempt to work "
    "around the crash.";
// A printf format: the lines that did not decode, the image's lines, the file's name.
inline constexpr const char* kInputExrNotice =
    "Couldn't read %u of the %u lines of the EXR file %.1000s (possibly corrupted)!!\n\nThe ZEL Video Tools will "
    "use black lines in their place.";
inline constexpr const char* kInputOutOfMemory = "Out of memory.";

// The next output frame into the record's output buffer (output pitch in bytes). False when the
// message callback asked to cancel at the progress line, or (after the kind-2 "Out of memory.") when a
// buffer could not be allocated.
bool InputReadFrame(InputRecord* record);
// Reads every source frame the next output frame needs; the largest palette-changed flag of the reads.
uint8_t InputReadForOutputFrame(InputRecord* record);
// The per-frame step: the next included frame read into the current frame, then the filter records
// run over it (media/input_filters.h).
uint8_t InputApplyFilters(InputRecord* record);
// Reads the frame at the decoder's position into the current frame, by format code; the palette-
// changed flag.
uint8_t InputReadSourceFrame(InputRecord* record);
// Makes the decoder's next frame the given source frame (nothing when it is not beyond the position).
void InputSkipTo(InputRecord* record, uint32_t frame);
// Allocates and clears the output buffer on first use; false when it cannot be allocated.
bool InputAllocOutput(InputRecord* record);
// Decodes the current main-format frame, on the decode threads when they run.
void InputKivoDecode(KivoHandle* handle);

// Brings the record back to its first frame; 0.
int32_t InputRewind(InputRecord* record);
// Stops the main-format decode threads (once, after a tool's last input is closed).
void InputStopDecodeThreads();

// The frame-size block of a main-format or older-format video (or one appended to an executable, or
// "file|offset"): uint32 words [0] width, [1] height, [2] frame count, [3] rate numerator, [4] rate
// denominator, [5..7] 0, then from word 8 one word per frame, its stored size with bit 0 set for a key
// frame. MemAlloc; the caller frees it with MemFree. Null when no such video opens.
uint32_t* InputReadFrameSizes(const char* path);
constexpr uint32_t INPUT_FRAME_SIZES_HEADER_WORDS = 8;

// Test hooks: the reader's allocations ask `fail` first (null: never fail); every notice may show again.
void InputSetAllocationFailure(bool (*fail)(uint64_t bytes));
void InputResetNotices();
