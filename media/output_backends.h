// The writers behind the video and OpenEXR output kinds: the video-file writer (AVI, MP4) is
// mf_writer.cpp, the OpenEXR writer exr_write.cpp.
#pragma once

#include <cstdint>

#include "media/input.h"

// A video file being written (AVI with uncompressed RGB and PCM, or MP4 with H.264 and AAC).
struct MfWriter;

// 1 when this build writes video files.
int32_t MfWriterAvailable();
// Container 0 AVI, 1 MP4; the source pitch is in bytes; null when the file cannot be made.
MfWriter* MfWriterOpen(const char* path, int32_t container, uint32_t frameCount, uint32_t rateNumerator,
                       uint32_t rateDenominator, uint32_t width, uint32_t height, int32_t sourcePitch, int32_t alpha,
                       InputMessageCallback message);
// The sound bytes the caller should hand over with the next frame (the first call adds the sound stream).
uint32_t MfWriterSetAudioFormat(MfWriter* writer, uint32_t rate, uint32_t bits, uint32_t channels);
void MfWriterWriteVideo(MfWriter* writer, const void* pixels);
void MfWriterWriteAudio(MfWriter* writer, const void* data, uint32_t length);
// The writer's error flag: set by any failure that spoils the file.
int32_t MfWriterFailed(const MfWriter* writer);
// Spoils the file as a failure would, so that the close removes it: for a run that was cancelled.
void MfWriterSpoil(MfWriter* writer);
// The bytes of the file so far (it is written under a temporary name until the close).
uint64_t MfWriterBytes(const MfWriter* writer);
// The sound rate the container's files use (44100 for MP4, 22050 for AVI).
uint32_t MfWriterSoundRate(const MfWriter* writer);
// 1 when the file is complete; 0 when it failed (the file is then deleted). Frees the writer.
int32_t MfWriterClose(MfWriter* writer);
// The H.264 bit rate an MP4 is encoded at: one bit per pixel and frame, at most 240,000,000.
uint32_t MfWriterMp4BitRate(uint32_t width, uint32_t height, uint32_t rateNumerator, uint32_t rateDenominator);
// The video bytes per second an AVI's header states: rows widened to a multiple of 4 pixels, 3 bytes a
// pixel (4 with alpha).
uint64_t MfWriterAviVideoBytesPerSecond(uint32_t width, uint32_t height, int32_t alpha, uint32_t rateNumerator,
                                        uint32_t rateDenominator);

// 1 when this build writes OpenEXR files.
int32_t ExrWriterAvailable();
// Chromaticities: red, green, blue and white x, y.
struct ExrChromaticities {
  float values[8];
};
// Float B, G, R, A rows (16 bytes a pixel, `pitch` bytes a row) as a ZIP-compressed HALF file with
// the chromaticities; 0 when written, else an ExrStatus: -3 for sides below 16 or no name (no file
// made), -6 when the file cannot be created, -5 when writing it fails (nothing is left under the
// name and a file that was there stays), -9 without memory.
int32_t ExrWriteImage(const void* pixels, int32_t pitch, uint32_t width, uint32_t height, int32_t alpha,
                      const ExrChromaticities* chromaticities, const char* name);
