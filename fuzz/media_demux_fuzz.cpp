// Feeds arbitrary bytes to the MP4 and AVI readers: whatever the boxes, chunks and indexes say, every
// sample the open lists lies inside the bytes; small pictures and the first sound packets go through
// the decoders.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/media/aac_codec.h"
#include "host/media/h264_decoder.h"
#include "host/media/media_file.h"

namespace {

// Limits each side of the coded size, so at most 256 x 256 goes to the H.264 decoder; a larger
// track still has its whole sample list checked.
constexpr uint32_t kMaxDecodedSide = 256;
constexpr size_t kMaxDecodedSamples = 8;

void ReadAll(const HostByteSource& source, const std::vector<HostMediaSample>& samples, std::vector<uint8_t>* bytes) {
  for (const HostMediaSample& s : samples) {
    // The sum of offset and size is never formed, so it cannot wrap, and the first test keeps the
    // subtraction from going below zero. With 100 bytes, offset 90 and size 11, 11 > 10 aborts;
    // offset 100 with size 0 passes.
    if (s.offset > source.size || s.size > source.size - s.offset) std::abort();
    bytes->resize(s.size);
    if (!HostReadAt(source, s.offset, bytes->data(), s.size)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const HostByteSource source = HostByteSourceMemory(data, size);
  HostMediaFile file;
  if (!HostMediaOpen(source, &file)) return 0;
  std::vector<uint8_t> bytes;
  // Must run before the decoding below, which adds sample offsets to data with no check of its
  // own.
  ReadAll(source, file.video.samples, &bytes);
  ReadAll(source, file.audio.samples, &bytes);
  HostH264Sps sps;
  // The order matters: sps is uninitialised until HostH264TrackSps succeeds, so its sizes are
  // compared last.
  if (file.hasVideo && file.video.codec == HOST_VIDEO_H264 && HostH264TrackSps(source, file.video, &sps) &&
      sps.codedWidth <= kMaxDecodedSide && sps.codedHeight <= kMaxDecodedSide) {
    if (HostH264Decoder* decoder = HostH264DecoderOpen(&file.video)) {
      HostYuvPicture picture;
      for (size_t i = 0; i < file.video.samples.size() && i < kMaxDecodedSamples; ++i) {
        const HostMediaSample& s = file.video.samples[i];
        // Empty samples are skipped but still count towards the eight.
        if (s.size) HostH264DecoderSend(decoder, data + s.offset, s.size, &picture);
      }
      // Drains pictures the decoder still holds; the bound ends the loop even if every flush
      // reports another.
      for (int i = 0; i < 16 && HostH264DecoderFlush(decoder, &picture); ++i) {
      }
      HostH264DecoderClose(decoder);
    }
  }
  if (file.hasAudio && file.audio.codec == HOST_AUDIO_AAC) {
    uint32_t rate, channels;
    if (HostAacDecoder* decoder = HostAacDecoderOpen(file.audio.aacConfig.data(), file.audio.aacConfig.size(), &rate,
                                                     &channels)) {
      for (size_t i = 0; i < file.audio.samples.size() && i < kMaxDecodedSamples; ++i) {
        const HostMediaSample& s = file.audio.samples[i];
        const uint8_t* samples;
        uint32_t count;
        // The result is ignored, so a packet that fails to decode does not keep later ones from
        // being tried.
        HostAacDecode(decoder, data + s.offset, s.size, &samples, &count);
      }
      HostAacDecoderClose(decoder);
    }
  }
  return 0;
}
