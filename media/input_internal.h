// Steps of the open shared between its files.
#pragma once

#include "media/input.h"

// The open's final steps once a probe has accepted: included frames, rates, output frame count,
// output size through the filter records, output pixel code and pitch, progress verb. False after
// the message when the source cannot be read as asked.
bool InputFinishOpen(InputRecord* record, const FrameRangeList* include, const char* verb);
