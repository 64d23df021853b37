// QuickTime files (".mov", ".qt"): the atom walk that both QuickTime readers use. It keeps per track
// the values and sample tables they need, repairs a faulty sample-to-chunk table, builds one flat
// table of samples (video and other tracks) or chunks (sound) with file offsets, sizes and sync flags,
// and looks into the first video frame for a ProRes alpha channel. Everything else is skipped.
#pragma once

#include <cstdint>
#include <vector>

#include "host/sys/byte_source.h"

constexpr int32_t MOV_MAX_TRACKS = 32;
// Containers nested deeper than this refuse the file.
constexpr int32_t MOV_MAX_DEPTH = 16;
// A video sample above this size refuses the file.
constexpr uint64_t MOV_MAX_SAMPLE_BYTES = 0x3FFFFFFF;

enum MovTrackKind : int32_t { MOV_TRACK_OTHER = 0, MOV_TRACK_VIDEO = 1, MOV_TRACK_SOUND = 2, MOV_TRACK_TEXT = 3 };

struct MovSampleDescription {
  uint32_t size, format;  // format: the four-character code as a big-endian number
  uint16_t dataReferenceIndex;
  // Video.
  uint16_t width, height, depth;
  // Sound.
  uint16_t version, channels, bits, compressionId, packetSize;
  double sampleRate;
  uint32_t samplesPerPacket, bytesPerPacket, bytesPerFrame, bytesPerSample, formatFlags;
};

struct MovColour {
  int32_t present;
  uint32_t type;  // 'nclc', 'nclx', 'prof', ...
  uint16_t primaries, transfer, matrix;
  int32_t fullRange;  // -1 when not given
};

struct MovSampleEntry {
  uint64_t offset, size;
  int32_t sync;
};

struct MovStscEntry {
  uint32_t firstChunk, samplesPerChunk, descriptionIndex;
};

struct MovTrack {
  int32_t kind;             // MovTrackKind
  uint32_t mediaTimescale;  // 0 without 'mdhd'
  uint32_t width, height;   // 16.16 from the track header
  std::vector<MovSampleDescription> descriptions;
  std::vector<uint32_t> timeToSample;  // pairs: sample count, duration
  std::vector<MovStscEntry> sampleToChunk;
  uint32_t fixedSampleSize, sampleSizeCount;
  std::vector<uint32_t> sampleSizes;  // read only when the fixed size is 0
  std::vector<uint64_t> chunkOffsets;
  bool hasChunkOffsets;
  std::vector<uint32_t> syncSamples, partialSyncSamples;
  std::vector<uint32_t> randomAccessRuns;  // pairs: sample count, group description index
  MovColour colour;
  // Sound.
  uint32_t bytesPerFrame;
  int32_t plainPcm, isFloat, bigEndian, endaSeen, endaLittle, signed8;
  uint32_t channels, bits, sampleRate;
  std::vector<MovSampleEntry> samples;
};

struct MovFile {
  uint32_t movieTimescale;
  MovTrack tracks[MOV_MAX_TRACKS];
  int32_t trackCount;
  uint32_t videoTrack, soundTrack;  // the last track of each handler kind (0 when none)
  uint32_t videoCodec;              // format of the last video sample description read
  MovColour videoColour;
  int32_t videoAlpha;  // the ProRes probe's answer
  HostByteSource source;
  HostFileSource* file;  // owned when the file was opened by path
};

// Parses the file at path; prints "error: cannot open <path>" when it cannot be opened. Null on failure.
MovFile* MovParseFile(const char* path);
// Parses a source that outlives the record (a file or a memory block).
MovFile* MovParseSource(const HostByteSource& source);
// Reads n bytes at offset; the bytes read (fewer at the end of the file, 0 past it).
uint64_t MovReadAt(const MovFile* file, uint64_t offset, void* buffer, uint64_t n);
// Frees the record and closes its file; null is ignored.
void MovFreeFile(MovFile* file);

// Repairs a sample-to-chunk table in place (first chunks rising from 1, counts and indexes at least 1).
void MovRepairSampleToChunk(std::vector<MovStscEntry>* table);

// The video track's frame count (the time-to-sample counts, at most 0xFFFFFFFE) and rate: the track's
// timescale (the movie's when it has none) over the duration of the entry with the most samples,
// reduced. Both terms 0 when the track gives none.
void MovVideoTiming(const MovFile* file, uint32_t* frameCount, uint64_t* numerator, uint64_t* denominator);
