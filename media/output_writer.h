// The output writers: one video file, or a series of numbered stills (PNG, TGA, BMP, TIFF, JPEG,
// OpenEXR) chosen by the output name's extension. Frames arrive as 8-bit B, G, R, A pixels or as float
// B, G, R, A pixels and are converted to what the kind takes. With a start-async hook registered,
// stills are saved behind the caller's back by job-pool workers through a ring of up to 32 frame copies
// within the writer's share of the memory budget.
//
// Still names are the output path without its extension, the frame number in as many digits as the
// frame count needs ("%05i" from 10,000 frames on, none below 2 frames) and the extension as written.
// A name the system refuses fails that save: the write-error flag is set and WriterClose reports it.
#pragma once

#include <cstdint>

#include "filters/frame_job.h"
#include "media/input.h"
#include "shell/file_names.h"

struct MfWriter;

// WriterKind. Kinds 32 to 63 are stills.
enum WriterKind : int32_t {
  WRITER_KIND_PNG = 32,
  WRITER_KIND_TGA = 33,
  WRITER_KIND_BMP = 34,
  WRITER_KIND_TIF = 35,
  WRITER_KIND_JPG = 36,
  WRITER_KIND_EXR = 40,
  WRITER_KIND_VIDEO = 256,
};

// Open flags of WriterOpen.
constexpr uint32_t WRITER_QUIET = 0x1;         // no message for an extension that is not taken
constexpr uint32_t WRITER_NO_OVERWRITE_QUESTION = 0x2;
constexpr uint32_t WRITER_FLOAT_INPUT = 0x10;  // frames come as float B, G, R, A
constexpr uint32_t WRITER_ALPHA = 0x20;        // write alpha where the kind keeps it
constexpr uint32_t WRITER_HDR = 0x40;          // an OpenEXR gets Rec. 2020 chromaticities

// Message kind of a declined overwrite: the tool stops without a message.
constexpr int32_t WRITER_MESSAGE_DECLINED = 3;

constexpr uint32_t WRITER_RING_SLOTS = 32;
// Room for any path the system takes, the frame number and the terminator.
constexpr size_t WRITER_NAME_SIZE = PATH_TEXT_SIZE + 16;

struct WriterRecord;

// One ring worker of the job pool.
struct WriterWorkerSlot {
  WriterRecord* record;
  JobsDoneHandle done;  // the started job, for the wait hook
  int32_t finished;     // atomic: the worker has left
  int32_t running;      // started and not yet waited for (the caller's thread only)
};

// Made zeroed by WriterOpen, freed by WriterClose. The converter reads keepsAlpha, hasSound,
// audioRateLimit, writeError and bytesWritten.
struct WriterRecord {
  // Stills: the output path without its extension, the digit count and the extension as written;
  // video: the output path in namePattern.
  char namePattern[WRITER_NAME_SIZE];
  int32_t numberDigits;
  char extension[WRITER_NAME_SIZE];
  char firstName[WRITER_NAME_SIZE];       // the first still written: name and extension, no folder
  char outputText[2 * WRITER_NAME_SIZE];  // video: the path; stills: the first name, then "first to latest"
  int32_t alpha;
  uint32_t width, height, frameCount, rateNumerator, rateDenominator;
  uint32_t sourcePitch;  // pixels
  uint32_t frameCounter;  // the number of the next still
  int32_t kind;           // WriterKind
  uint64_t bytesWritten;  // stills saved so far, or the video file's current size
  int32_t writeError;     // atomic
  int32_t hasSound;
  InputMessageCallback message;
  MfWriter* video;
  int32_t jpegQuality;
  int32_t keepsAlpha;
  int32_t exr;
  uint32_t audioRateLimit;  // the highest sound rate the video writer takes; 0 for stills
  uint8_t* conversion;
  int32_t floatInput;
  int32_t hdr;
  // Write-behind ring: counters only grow, queued >= claimed >= retired, queued - retired <= slotCount.
  uint32_t slotCount;  // 0: no ring
  uint64_t slotBytes;
  uint32_t queued;   // published by the caller with an atomic store after the slot is filled
  uint32_t claimed;  // advanced by workers with compare-exchange
  uint32_t retired;  // the caller's thread only
  uint8_t* slotBuffers[WRITER_RING_SLOTS];
  char slotNames[WRITER_RING_SLOTS][WRITER_NAME_SIZE];
  int32_t slotDone[WRITER_RING_SLOTS];  // atomic: 0 pending, 1 saved, 2 failed
  int32_t activeWorkers;                // atomic
  WriterWorkerSlot workers[WRITER_RING_SLOTS];
  void* event;  // wakes the caller when a slot is done or a worker leaves
};

// Returns the record, or null after telling the callback why (kind 2 an error, 3 a declined
// overwrite). `owner` is not used. The message callback is required.
WriterRecord* WriterOpen(void* owner, const char* path, uint32_t frameCount, uint32_t rateNumerator,
                         uint32_t rateDenominator, uint32_t width, uint32_t height, uint32_t sourcePitch,
                         InputMessageCallback message, uint32_t flags);
// Writes the next frame; failures show in the write-error flag.
void WriterWriteFrame(WriterRecord* record, const void* pixels);
// Video: the sound bytes due with the next frame; 0 for stills.
uint32_t WriterSetAudioFormat(WriterRecord* record, uint32_t rate, uint32_t bits, uint32_t channels);
// Video: hands the sound on; stills ignore it.
void WriterWriteAudio(WriterRecord* record, const void* data, uint32_t length);
// Finishes every pending still (or the video file) and frees the record. Returns the bytes written
// (stills: the sum of their sizes; video: the file's size); *writeError is set when any write failed.
uint64_t WriterClose(WriterRecord* record, int32_t* writeError);
// Closes the record of a cancelled run: a video file is not kept (an older file of its name stays);
// stills saved so far stay, each whole.
void WriterDiscard(WriterRecord* record);
// Saves one frame of the record's size by its kind; a failure sets the write-error flag. Returns the
// saver's result (0 on success).
int32_t WriterSaveStill(WriterRecord* record, const char* name, const void* pixels, int32_t pitch);

// Process-wide hooks of the job pool; without both hooks no ring is made.
void WriterSetThreadPool(int (*startAsync)(JobFunction, void*, JobsDoneHandle*), void (*wait)(JobsDoneHandle*));
// Kept for the tools' order of registration. The writer's frame conversions run as frame passes on the
// dispatcher of InputSetParallelFor, which the tools register with the same job pool.
void WriterSetParallelFor(FrameJobDispatcher dispatcher, uint32_t workerCount);
