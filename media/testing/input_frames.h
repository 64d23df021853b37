// Test support: what an input delivers, frame by frame, as B, G, R, A rows without the pitch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/input.h"

// The output frame the record holds now.
std::vector<uint8_t> InputTestDelivered(const InputRecord* record);
// Every frame the input delivers, opened on its own with the included frames given as text (null:
// all); a failed open or include adds a test failure.
std::vector<std::vector<uint8_t>> InputTestAllFrames(const std::string& name, const char* include,
                                                     InputMessageCallback message);
