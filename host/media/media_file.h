// The containers the system media reader opens: ISO base media files (MP4, MOV, M4V) and AVI. Opening
// walks the file's boxes or chunks once and keeps, for the first video track and the first sound
// track, what decoding needs: the codec and its configuration, the picture or sound format, the timing
// and a flat table of where every sample lies. Nothing here decodes; the tables are checked against the
// file's size, so a reader never reads outside the file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/sys/byte_source.h"

enum HostMediaContainer : int32_t { HOST_MEDIA_MP4 = 1, HOST_MEDIA_AVI = 2 };

enum HostMediaVideoCodec : int32_t {
  HOST_VIDEO_NONE = 0,
  HOST_VIDEO_H264 = 1,   // length-prefixed NAL units (MP4) or a byte stream (AVI)
  HOST_VIDEO_RGB24 = 2,  // B, G, R rows padded to 4 bytes
  HOST_VIDEO_RGB32 = 3,  // B, G, R, A rows
};

enum HostMediaAudioCodec : int32_t { HOST_AUDIO_NONE = 0, HOST_AUDIO_AAC = 1, HOST_AUDIO_PCM = 2 };

// One sample (a video frame, an AAC access unit) or one chunk of PCM.
struct HostMediaSample {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t key = 0;  // 1 for a sync sample
};

// Colour description, as ISO/IEC 23091-2 codes (H.264's VUI uses the same).
struct HostMediaColour {
  int32_t present = 0;
  uint32_t primaries = 0, transfer = 0, matrix = 0;
  int32_t fullRange = 0;
};

struct HostMediaVideoTrack {
  int32_t codec = HOST_VIDEO_NONE;  // HostMediaVideoCodec
  uint32_t width = 0, height = 0;
  uint32_t rateNumerator = 0, rateDenominator = 0;  // 0/0 when the file gives none
  int64_t duration = 0;                             // 100-ns units
  std::vector<HostMediaSample> samples;     // in decode order
  // H.264: the avcC record (MP4) or empty (AVI, parameter sets in the stream); length size 0 for a
  // byte stream.
  std::vector<uint8_t> avcConfig;
  uint32_t nalLengthSize = 0;
  // 1 when the samples are shown in decode order (an MP4 whose composition times never go back); 0 when
  // reordered or unknown (AVI).
  int32_t inDisplayOrder = 0;
  // RGB: bytes per row and whether rows run bottom first.
  uint32_t rowBytes = 0;
  int32_t bottomUp = 0;
  HostMediaColour colour;  // from the container (colr)
  // Clean aperture from the container: offsets of its top-left corner from the picture's, and its size.
  int32_t aperturePresent = 0;
  int64_t apertureX = 0, apertureY = 0;
  uint32_t apertureWidth = 0, apertureHeight = 0;
};

struct HostMediaAudioTrack {
  int32_t codec = HOST_AUDIO_NONE;  // HostMediaAudioCodec
  uint32_t rate = 0, channels = 0;
  // PCM as stored: bits per sample (8 unsigned; 16, 24, 32 signed; 32 and 64 float), the bytes each
  // sample takes, byte order, and the float flag. AAC: the AudioSpecificConfig.
  uint32_t bits = 0, sampleBytes = 0;
  int32_t bigEndian = 0, isFloat = 0, signed8 = 0;
  std::vector<uint8_t> aacConfig;
  int64_t duration = 0;                  // 100-ns units
  std::vector<HostMediaSample> samples;  // AAC access units or PCM chunks
};

struct HostMediaFile {
  int32_t container = 0;  // HostMediaContainer
  int32_t hasVideo = 0, hasAudio = 0;
  HostMediaVideoTrack video;
  HostMediaAudioTrack audio;  // only a sound track this system decodes
  int64_t duration = 0;       // of the longest track, 100-ns units
  // When the open refuses a file that it takes for one of its containers: why, in words for the user,
  // and whether the file is damaged (cut short, boxes or tables that do not fit) rather than of a kind
  // this reader does not take (another video codec, fragments). Empty for files of other kinds.
  std::string problem;
  int32_t damaged = 0;
};

// Opens an MP4 or AVI file from the source. False for anything else, for layouts this reader does not
// take (fragmented MP4, codecs other than H.264 and RGB) and for tables that do not fit the file. An MP4
// that ends inside its media data after a whole movie box opens with the samples that are in it (the
// tracks keep their durations).
bool HostMediaOpen(const HostByteSource& source, HostMediaFile* file);
// Keeps why an open refuses a file it takes for its container; answers false.
inline bool HostMediaRefuse(HostMediaFile* file, bool damaged, std::string problem) {
  file->problem = std::move(problem);
  file->damaged = damaged;
  return false;
}
bool HostMp4Open(const HostByteSource& source, HostMediaFile* file);
bool HostAviOpen(const HostByteSource& source, HostMediaFile* file);

// value x 10,000,000 / scale rounded up (a track's length in 100-ns units from its own time scale).
int64_t HostMediaTo100ns(uint64_t value, uint64_t scale);
