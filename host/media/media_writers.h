// Writers of the system media formats: MP4 files (H.264 video, AAC sound; the movie box at the end,
// 32-bit chunk offsets and media box size until the file passes 4 GiB, 64-bit ones after) and AVI files
// (bottom-up B, G, R rows of 24 bits padded to 4 bytes, or 32 bits with alpha; PCM sound; an idx1 index,
// and OpenDML RIFF extensions with their indexes once the first RIFF passes its limit). Both write under
// a temporary name and rename at close, so a failed file never replaces an old one.
#pragma once

#include <cstdint>
#include <vector>

#include "host/media/media_file.h"

struct HostMp4Writer;

HostMp4Writer* HostMp4WriterOpen(const char* path);
// Adds the video track: frames of rateDenominator / rateNumerator seconds; avcC record; colour.
void HostMp4AddVideo(HostMp4Writer* writer, uint32_t width, uint32_t height, uint32_t rateNumerator,
                     uint32_t rateDenominator, const std::vector<uint8_t>& avcConfig, const HostMediaColour& colour);
// Replaces the video track's avcC record.
void HostMp4SetVideoConfig(HostMp4Writer* writer, const std::vector<uint8_t>& avcConfig);
// Adds the AAC sound track: access units of 1024 frames at the rate.
void HostMp4AddAudio(HostMp4Writer* writer, uint32_t rate, uint32_t channels, uint32_t bitsPerSecond,
                     const std::vector<uint8_t>& aacConfig);
// Track 0 video, 1 sound; samples in the order they are handed over.
void HostMp4WriteSample(HostMp4Writer* writer, int32_t track, const uint8_t* data, size_t size, bool key);
bool HostMp4WriterFailed(const HostMp4Writer* writer);
// Bytes written so far.
uint64_t HostMp4WriterBytes(const HostMp4Writer* writer);
// Writes the movie box and renames the file into place; with `keep` false, or after a failure, removes
// it. True when the file is complete.
bool HostMp4WriterClose(HostMp4Writer* writer, bool keep);

struct HostAviWriter;

// bits 24 or 32; riffLimit: the bytes after which a RIFF ends and the next begins (0: 1 GiB).
HostAviWriter* HostAviWriterOpen(const char* path, uint32_t width, uint32_t height, uint32_t bits,
                                 uint32_t rateNumerator, uint32_t rateDenominator, uint64_t riffLimit);
// The video data rate the main header states (with the sound's, as its maximum bytes per second); by
// default the stored frame's bytes times the frame rate.
void HostAviSetVideoBytesPerSecond(HostAviWriter* writer, uint64_t bytesPerSecond);
// Adds the PCM sound stream (before the first frame).
void HostAviSetAudio(HostAviWriter* writer, uint32_t rate, uint32_t channels, uint32_t bits);
// One frame of rows as stored: bottom row first, each padded to 4 bytes.
void HostAviWriteVideo(HostAviWriter* writer, const uint8_t* data, size_t size);
void HostAviWriteAudio(HostAviWriter* writer, const uint8_t* data, size_t size);
bool HostAviWriterFailed(const HostAviWriter* writer);
uint64_t HostAviWriterBytes(const HostAviWriter* writer);
bool HostAviWriterClose(HostAviWriter* writer, bool keep);
