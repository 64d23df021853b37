// H.264 encoding through OpenH264 for the system media writer: 4:2:0 pictures in, access units as
// length-prefixed NAL units out (the MP4 form), bit-rate control, and a VUI carrying the colour
// description the pictures were converted with.
#pragma once

#include <cstdint>
#include <vector>

#include "host/media/media_file.h"

struct HostH264Encoder;

// The avcC record of parameter sets (NAL units without start codes); empty without an SPS and a PPS.
std::vector<uint8_t> HostH264AvcConfig(const std::vector<std::vector<uint8_t>>& sps,
                                       const std::vector<std::vector<uint8_t>>& pps);

HostH264Encoder* HostH264EncoderOpen(uint32_t width, uint32_t height, double framesPerSecond, uint32_t bitsPerSecond,
                                     const HostMediaColour& colour);
void HostH264EncoderClose(HostH264Encoder* encoder);
// The avcC record of the parameter sets of the last key frame (before the first, the encoder's own).
const std::vector<uint8_t>& HostH264EncoderConfig(const HostH264Encoder* encoder);
// Encodes one picture; false on failure. `unit` gets the frame's NAL units with 4-byte lengths (key
// frames with their parameter sets).
bool HostH264Encode(HostH264Encoder* encoder, const uint8_t* const planes[3], const int32_t strides[3],
                    std::vector<uint8_t>* unit, bool* key);
