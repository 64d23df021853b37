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
  uint32_t size = 0, format = 0;  // format: the four-character code as a big-endian number
  uint16_t dataReferenceIndex = 0;
  // Video.
  uint16_t width = 0, height = 0, depth = 0;
  // Sound.
  uint16_t version = 0, channels = 0, bits = 0, compressionId = 0, packetSize = 0;
  double sampleRate = 0;
  uint32_t samplesPerPacket = 0, bytesPerPacket = 0, bytesPerFrame = 0, bytesPerSample = 0, formatFlags = 0;
};

struct MovColour {
  int32_t present = 0;
  uint32_t type = 0;  // 'nclc', 'nclx', 'prof', ...
  uint16_t primaries = 0, transfer = 0, matrix = 0;
  int32_t fullRange = 0;  // -1 when not given
};

struct MovSampleEntry {
  uint64_t offset = 0, size = 0;
  int32_t sync = 0;
};

struct MovStscEntry {
  uint32_t firstChunk = 0, samplesPerChunk = 0, descriptionIndex = 0;
};

struct MovTrack {
  int32_t kind = MOV_TRACK_OTHER;  // MovTrackKind
  uint32_t mediaTimescale = 0;     // 0 without 'mdhd'
  uint32_t width = 0, height = 0;  // 16.16 from the track header
  std::vector<MovSampleDescription> descriptions;
  std::vector<uint32_t> timeToSample;  // pairs: sample count, duration
  std::vector<MovStscEntry> sampleToChunk;
  uint32_t fixedSampleSize = 0, sampleSizeCount = 0;
  std::vector<uint32_t> sampleSizes;  // read only when the fixed size is 0
  std::vector<uint64_t> chunkOffsets;
  bool hasChunkOffsets = false;
  std::vector<uint32_t> syncSamples, partialSyncSamples;
  std::vector<uint32_t> randomAccessRuns;  // pairs: sample count, group description index
  MovColour colour;
  // Sound.
  uint32_t bytesPerFrame = 0;
  int32_t plainPcm = 0, isFloat = 0, bigEndian = 0, endaSeen = 0, endaLittle = 0, signed8 = 0;
  uint32_t channels = 0, bits = 0, sampleRate = 0;
  std::vector<MovSampleEntry> samples;
};

struct MovFile {
  uint32_t movieTimescale = 0;
  MovTrack tracks[MOV_MAX_TRACKS];
  int32_t trackCount = 0;
  uint32_t videoTrack = 0, soundTrack = 0;  // the last track of each handler kind (0 when none)
  uint32_t videoCodec = 0;                  // format of the last video sample description read
  MovColour videoColour;
  int32_t videoAlpha = 0;  // the ProRes probe's answer
  HostByteSource source{};
  HostFileSource* file = nullptr;  // owned when the file was opened by path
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
