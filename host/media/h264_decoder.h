// H.264 decoding for the system media reader: the sequence parameter set's picture size, cropping and
// colour description, and OpenH264 turning a track's samples into 8-bit 4:2:0 pictures in display
// order. A decoder of 10-bit pictures into P010 can be registered beside it; this build has none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/media/media_file.h"

struct HostH264Sps {
  uint32_t codedWidth = 0, codedHeight = 0;                       // in pixels, whole macroblocks
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;  // in pixels
  uint32_t bitDepth = 0;
  HostMediaColour colour;     // from the VUI; present 0 without a colour description
  int32_t fullRangeSeen = 0;  // the VUI's video signal type gives the range
};

// Parses an SPS NAL unit (its header byte first, emulation prevention bytes still in).
bool HostH264ParseSps(const uint8_t* nal, size_t size, HostH264Sps* sps);
// The first SPS of the track: from its avcC record, else from the byte stream of its first samples.
bool HostH264TrackSps(const HostByteSource& source, const HostMediaVideoTrack& track, HostH264Sps* sps);

// A decoded picture: three planes of 8-bit samples, chroma at half size both ways.
struct HostYuvPicture {
  const uint8_t* planes[3] = {};
  int32_t lumaStride = 0, chromaStride = 0;
  uint32_t width = 0, height = 0;
};

struct HostH264Decoder;

HostH264Decoder* HostH264DecoderOpen(const HostMediaVideoTrack* track);
void HostH264DecoderClose(HostH264Decoder* decoder);
// Feeds one sample as the file stores it; 1 when a picture came out (valid until the next call),
// 0 when the decoder holds it back for reordering, -1 when the sample does not decode.
int32_t HostH264DecoderSend(HostH264Decoder* decoder, const uint8_t* sample, size_t size, HostYuvPicture* picture);
// At the end of the samples: 1 with the next held-back picture, 0 when none is left.
int32_t HostH264DecoderFlush(HostH264Decoder* decoder, HostYuvPicture* picture);

// A decoder that gives 10-bit pictures as P010: `coded height` rows of 16-bit luma words (10
// significant bits at the top), then (coded height + 1) / 2 rows of interleaved Cb, Cr words, all rows
// the same number of bytes apart.
struct HostP010Decoder {
  // Null when it does not take the track.
  void* (*open)(const HostMediaFile* file);
  // The next picture in display order after this sample (null and 0 at the end): 1 with data and
  // length set, 0 none yet, -1 a sample that does not decode. The coded height is the SPS's.
  int32_t (*decode)(void* context, const uint8_t* sample, size_t size, const uint8_t** data, size_t* length);
  void (*close)(void* context);
};

// Registers the 10-bit decoder (null: none).
void HostMediaSetP010Decoder(const HostP010Decoder* decoder);
const HostP010Decoder* HostMediaP010Decoder();
