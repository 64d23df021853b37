// Reading an audio input, layer by layer: raw source bytes, the included sample ranges, conversion and
// resampling to float frames of the output, 16-bit packing, the start-offset shift and the gain. Also
// the rewind, the output rate change, the sample ranges of a video's frames and the channel groups.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "media/audio_input.h"
#include "media/audio_input_internal.h"
#include "media/audio_input_kernels.h"
#include "media/input_read.h"
#include "media/korva_services.h"
#include "media/mf_audio_reader.h"
#include "media/mov_sound.h"
#include "platform/mem_alloc.h"

namespace {

// One source frame in fixed point: phase and step values carry 23 fraction bits, so 44100 to 48000
// gives a step of 7707034, about 0.919 of a frame per output.
constexpr uint64_t kOne = uint64_t(1) << 23;

// Grows a buffer of frames of `channels` floats to the first power-of-two multiple of 4096 frames that
// holds `needed`, keeping its content; false when memory runs out.
bool Grow(float** buffer, uint64_t* capacity, uint64_t needed, uint32_t channels) {
  // Capacity and need are counted in frames, not bytes. With no buffer yet and 10000 frames
  // needed, the size goes 4096, 8192, 16384.
  if (needed <= *capacity) return true;
  uint64_t frames = *capacity ? *capacity : 4096;
  while (frames < needed) frames *= 2;
  float* grown = static_cast<float*>(MemAlloc(frames * channels * sizeof(float)));
  // On failure the old buffer and its capacity stay as they were, so the caller still owns valid
  // content.
  if (!grown) return false;
  // The fill level is unknown here, so the whole old capacity is copied, which covers whatever
  // part was in use.
  if (*buffer) std::memcpy(grown, *buffer, *capacity * channels * sizeof(float));
  MemFree(*buffer);
  *buffer = grown;
  *capacity = frames;
  return true;
}

// An older-format frame whose sound cannot be read (the file is cut short or damaged): the sound ends
// there with the reader's error, so a tool does not take the shortened sound for the whole.
void KorvaSoundUnreadable(AudioInRecord* r, uint32_t frame) {
  std::vector<char> text(std::strlen(kInputKorvaReadError) + 1100);
  std::snprintf(text.data(), text.size(), kInputKorvaReadError, r->name, frame);
  AudioInMessage(r, text.data());
  // With nothing left to read, the loop in ReadRaw stops, and the layers above see an ordinary end
  // of sound.
  r->bytesRemaining = 0;
}

// Raw read: at least one whole source frame in the raw buffer unless the source has ended; returns the
// whole frames buffered from the read pointer.
uint64_t ReadRaw(AudioInRecord* r) {
  const uint32_t frameBytes = r->sourceBytesPerFrame;
  if (!frameBytes) return 0;
  if (!r->raw) {
    r->raw = static_cast<uint8_t*>(MemAlloc(r->chunkSize));
    if (!r->raw) {
      // Running out of memory is treated like the end of the source, so callers need no separate
      // error path.
      r->bytesRemaining = 0;
      return 0;
    }
    r->rawEnd = r->rawRead = r->raw;
  }
  int emptyReads = 0;
  // The loop body runs only while less than one whole frame is buffered, so the move to the front
  // of the buffer shifts at most a partial frame.
  while (uint64_t(r->rawEnd - r->rawRead) < frameBytes && r->bytesRemaining > 0) {
    const uint64_t unread = uint64_t(r->rawEnd - r->rawRead);
    std::memmove(r->raw, r->rawRead, unread);
    r->rawRead = r->raw;
    r->rawEnd = r->raw + unread;
    const uint32_t room = r->chunkSize - uint32_t(unread);
    uint64_t got = 0;
    if (r->sourceKind == AUDIOIN_SOURCE_WAVE) {
      // Reads so that the buffer ends on a frame boundary. With 2 bytes unread, 4-byte frames and
      // 9 bytes remaining, the total of 11 is cut to 8 and 6 are read.
      uint64_t total = unread + std::min<uint64_t>(room, r->bytesRemaining);
      total -= total % frameBytes;
      const uint64_t want = total > unread ? total - unread : 0;
      if (want == 0) {  // less than a frame left
        r->bytesRemaining = 0;
        break;
      }
      got = uint64_t(std::max(BufFileRead(r->wav, r->rawEnd, int32_t(want)), 0));
      // The file ended before its stated size. Setting the remainder to what was just read makes
      // the subtraction after the branches leave zero, which ends the sound.
      if (BufFileAtEnd(r->wav) && got < want) r->bytesRemaining = got;
    } else if (r->sourceKind == AUDIOIN_SOURCE_KIVO) {
      HKIVO h = r->kivo;
      for (;;) {
        // Must be taken before KivoAdvanceFrame, since it describes the frame whose sound is about
        // to be read.
        const bool last = h->currentFrame >= int32_t(h->frameCount);
        got = KivoReadTrackAudio(r->kivoTrack, r->rawEnd, room);
        KivoAdvanceFrame(h);
        if (last) r->bytesRemaining = got;
        // Video frames without sound are stepped over here, so a long silent stretch does not
        // count towards the empty-read limit below.
        if (got || last) break;
      }
    } else if (r->sourceKind == AUDIOIN_SOURCE_MF) {
      got = MfAudioReaderRead(r->mf, r->rawEnd, room);
    } else if (r->sourceKind == AUDIOIN_SOURCE_MOV) {
      got = MovReadSound(r->mov, r->rawEnd, room);
    } else if (r->sourceKind == AUDIOIN_SOURCE_KORVA) {
      const KorvaServices* s = InputKorvaServices();
      for (;;) {
        // The failure query is optional in the service table, hence the test of the pointer before
        // the call.
        if (s->readFailed && s->readFailed(r->korva)) {
          // korvaFrame counts the frames already passed and starts at 0 with frame 1 current, so
          // the frame being read is one higher.
          KorvaSoundUnreadable(r, r->korvaFrame + 1);
          break;
        }
        uint32_t bytes = 0;
        const uint8_t* data = s->trackData(r->korva, r->korvaTrackMask, &bytes);
        got = data ? std::min<uint64_t>(bytes, room) : 0;
        if (got) std::memcpy(r->rawEnd, data, got);
        const bool last = ++r->korvaFrame >= r->videoFrameCount;
        s->nextFrame(r->korva);
        if (last) r->bytesRemaining = got;
        if (got || last) break;
      }
    }
    // Caps the data at the declared size, so that anything a reader delivers beyond it is ignored
    // and the unsigned remainder cannot wrap.
    got = std::min(got, r->bytesRemaining);
    r->bytesRemaining -= got;
    r->rawEnd += got;
    // The fifth empty read in a row ends the sound; without this limit, a source that stops
    // delivering before its declared size would loop forever.
    if (got) {
      emptyReads = 0;
    } else if (++emptyReads > 4) {
      r->bytesRemaining = 0;
    }
  }
  return uint64_t(r->rawEnd - r->rawRead) / frameBytes;
}

// Raw read within the sample ranges: the frames returned start at *data and are consumed.
uint64_t ReadIncluded(AudioInRecord* r, const uint8_t** data) {
  // sourcePosition is the source frame number at the read pointer, and must move together with
  // rawRead. The returned pointer leads into the raw buffer, so it is good only until the next
  // ReadRaw, which may move or overwrite the data.
  const uint32_t frameBytes = r->sourceBytesPerFrame;
  for (;;) {
    if (r->rangeCount) {
      while (r->rangeIndex < r->rangeCount && r->ranges[r->rangeIndex].end <= r->sourcePosition) ++r->rangeIndex;
      // Past the last range the buffered remainder is discarded too, so later calls keep returning
      // 0.
      if (r->rangeIndex >= r->rangeCount) {
        r->bytesRemaining = 0;
        r->rawRead = r->rawEnd;
        return 0;
      }
      const AudioInRange& range = r->ranges[r->rangeIndex];
      const uint64_t buffered = uint64_t(r->rawEnd - r->rawRead) / frameBytes;
      // Frames already buffered are not skipped in the file but dropped further down. At position
      // 500 with 100 buffered and a range starting at 1000, the seek covers 400 frames, the
      // position becomes 900, and dropping the 100 buffered ones reaches 1000.
      if (r->sourceKind == AUDIOIN_SOURCE_WAVE && r->sourcePosition + buffered < range.first) {
        // Nothing before the range is needed: a file seeks over it instead of reading it.
        const uint64_t skip = std::min((range.first - r->sourcePosition - buffered) * frameBytes, r->bytesRemaining);
        BufFileSeek(r->wav, BufFileTell(r->wav) + skip);
        r->bytesRemaining -= skip;
        r->sourcePosition += skip / frameBytes;
      }
    }
    const uint64_t frames = ReadRaw(r);
    if (!frames) return 0;
    uint64_t take = frames;
    if (r->rangeCount) {
      const AudioInRange& range = r->ranges[r->rangeIndex];
      // Drops frames ahead of the range, then starts over, since the range may begin beyond what
      // was buffered.
      if (r->sourcePosition < range.first) {
        const uint64_t drop = std::min(frames, range.first - r->sourcePosition);
        r->rawRead += drop * frameBytes;
        r->sourcePosition += drop;
        continue;
      }
      // One call never crosses the end of a range; the next call moves on to the following range.
      // The resampler therefore receives the ranges as one continuous stream.
      take = std::min(frames, range.end - r->sourcePosition);
    }
    *data = r->rawRead;
    r->rawRead += take * frameBytes;
    r->sourcePosition += take;
    return take;
  }
}

// Picks the kernel by sample width and channel layout. A 64-bit sample is always taken as float,
// while sourceIsFloat decides only in the default case, which handles 32 bits.
AudioConvertKernel ConvertKernel(const AudioInRecord* r) {
  int format;
  switch (r->sourceBits) {
    case 8: format = AUDIO_FORMAT_U8; break;
    case 16: format = AUDIO_FORMAT_S16; break;
    case 24: format = AUDIO_FORMAT_S24; break;
    case 64: format = AUDIO_FORMAT_F64; break;
    default: format = r->sourceIsFloat ? AUDIO_FORMAT_F32 : AUDIO_FORMAT_S32; break;
  }
  int map;
  // Stereo output duplicates a mono source and otherwise takes a pair of channels. Mono output
  // averages a two-channel source and otherwise takes one channel. ConvertInto sets where in the
  // frame the kernel starts.
  if (r->outputChannels == 2)
    map = r->sourceChannels == 1 ? AUDIO_MAP_DUP : AUDIO_MAP_PAIR;
  else
    map = r->sourceChannels == 2 ? AUDIO_MAP_MEAN : AUDIO_MAP_ONE;
  return AudioInKernels().convert[format][map];
}

// The decimation filter: 32 x m taps of a Kaiser-windowed sinc (beta 7) with its cut-off at 0.475 x the
// output rate, normalised to a sum of 1, repeated for each output channel.
bool DesignDecimator(AudioInRecord* r) {
  const uint32_t taps = 32 * r->decimation;
  std::vector<double> h(taps);
  const double c = (double(taps) - 1) / 2;  // a half-integer: no tap sits at d = 0
  // The cut-off in cycles per source sample. From 192000 to 48000 the decimation is 4, giving 128
  // taps and a cut-off of 0.11875.
  const double f = 0.475 * r->outputRate / r->sourceRate;
  // The modified Bessel function of order zero, summed as the squares of (z/2)^k / k! until a term
  // no longer matters at 1e-12 of the sum.
  auto i0 = [](double z) {
    double sum = 1, term = 1;
    for (int k = 1; k < 500; ++k) {
      term *= (z / 2) / k;
      const double square = term * term;
      sum += square;
      if (square < 1e-12 * sum) break;
    }
    return sum;
  };
  const double i07 = i0(7);
  double total = 0;
  for (uint32_t i = 0; i < taps; ++i) {
    const double d = double(i) - c;
    const double x = d / c;
    const double sinc = d == 0 ? 2 * f : std::sin(2 * M_PI * f * d) / (M_PI * d);
    // x runs from -1 to 1 across the window. The max keeps a rounding error at the two ends from
    // putting a negative number under the root.
    h[i] = sinc * i0(7 * std::sqrt(std::max(0.0, 1 - x * x))) / i07;
    total += h[i];
  }
  const uint32_t channels = r->outputChannels;
  r->coefficients = static_cast<float*>(MemAlloc(uint64_t(taps) * channels * sizeof(float)));
  if (!r->coefficients) return false;
  // Dividing by the total gives a constant signal a gain of 1. The repetition per channel lets
  // coefficients line up with interleaved samples.
  for (uint32_t i = 0; i < taps; ++i)
    for (uint32_t ch = 0; ch < channels; ++ch) r->coefficients[i * channels + ch] = float(h[i] / total);
  r->taps = taps;
  return true;
}

// Sets the start state for a fresh pass: step, phase and the leading zeros. Resample calls it on
// the first read after a rewind, because AudioInRewind clears resamplerStarted.
bool StartResampler(AudioInRecord* r) {
  const uint32_t channels = r->outputChannels;
  // Rounded to nearest. The result must fit 32 bits with 23 of them fraction, so the source rate
  // has to stay below 512 times the output rate.
  r->step = uint32_t(((uint64_t(r->sourceRate) << 23) + r->outputRate / 2) / r->outputRate);
  r->historyFill = r->decimationFill = 0;
  // From a ratio of 2 upwards the sound is first filtered and reduced by the whole part, then
  // interpolated by the rest. 96000 to 44100 has a ratio of about 2.18, so m is 2 and the residual
  // step is 96000 / 88200, about 1.088.
  if (r->step >= (kOne << 1)) {
    const uint32_t m = r->step >> 23;
    r->decimation = m;
    const uint64_t rate = uint64_t(r->outputRate) * m;
    r->residualStep = uint32_t(((uint64_t(r->sourceRate) << 23) + rate / 2) / rate);
    if (!r->coefficients && !DesignDecimator(r)) return false;
    // Zeros before the first frame nearly centre the first window on it. With 64 taps there are 31
    // zeros, and the window's centre at 31.5 lies half a source frame late.
    const uint64_t lead = r->taps / 2 - 1;
    if (!Grow(&r->decimationInput, &r->decimationCapacity, lead, channels)) return false;
    std::memset(r->decimationInput, 0, lead * channels * sizeof(float));
    r->decimationFill = lead;
    // Takes back that half source frame, which is 1/(2m) of a decimated frame. For m = 2 the phase
    // is 0.75, and with three leading zeros the first decimated frame lies 2.25 past it: the 2 of
    // the undecimated case plus its own lateness of 0.25.
    r->phase = uint32_t(kOne - kOne / (2 * m));
    r->historyFill = 3;
  } else {
    r->decimation = 1;
    r->residualStep = r->step;
    r->phase = 0;
    r->historyFill = 2;
  }
  if (!Grow(&r->history, &r->historyCapacity, r->historyFill, channels)) return false;
  std::memset(r->history, 0, r->historyFill * channels * sizeof(float));
  r->resamplerStarted = 1;
  return true;
}

// Decimates every whole window of the decimation input into the history.
bool Decimate(AudioInRecord* r) {
  const uint32_t channels = r->outputChannels, m = r->decimation;
  // Too little input for one window is not an error; the frames wait for the next call.
  if (r->decimationFill < r->taps) return true;
  // Windows start m frames apart. With 64 taps, m = 2 and 100 frames there are 36 / 2 + 1 = 19
  // windows; 38 frames are used up and 62 stay as the start of later windows.
  const uint64_t frames = (r->decimationFill - r->taps) / m + 1;
  if (!Grow(&r->history, &r->historyCapacity, r->historyFill + frames, channels)) return false;
  AudioInKernels().decimate[channels - 1](r->decimationInput, r->coefficients, r->taps, m,
                                          r->history + r->historyFill * channels, frames);
  r->historyFill += frames;
  const uint64_t used = frames * m;
  std::memmove(r->decimationInput, r->decimationInput + used * channels,
               (r->decimationFill - used) * channels * sizeof(float));
  r->decimationFill -= used;
  return true;
}

// Appends `frames` converted source frames to a buffer.
bool ConvertInto(AudioInRecord* r, const uint8_t* data, uint64_t frames, float** buffer, uint64_t* capacity,
                 uint64_t* fill) {
  const uint32_t channels = r->outputChannels;
  // Growing may replace the buffer, so the destination address is worked out only afterwards.
  if (!Grow(buffer, capacity, *fill + frames, channels)) return false;
  ConvertKernel(r)(data + r->channelOffset, r->sourceBytesPerFrame, *buffer + *fill * channels, frames);
  *fill += frames;
  return true;
}

// One resampler call: output frames appended to the output buffer; 0 when no more come.
uint64_t Resample(AudioInRecord* r) {
  const uint32_t channels = r->outputChannels;
  const uint8_t* data = nullptr;
  // Equal rates bypass history and filter: converted frames go straight to the output buffer.
  if (r->sourceRate == r->outputRate) {
    const uint64_t frames = ReadIncluded(r, &data);
    if (!frames || !ConvertInto(r, data, frames, &r->output, &r->outputCapacity, &r->outputFill)) return 0;
    return frames;
  }
  if (!r->resamplerStarted && !StartResampler(r)) return 0;
  // Enough history for one group of four outputs: the whole frames crossed in four steps, plus the
  // four points the interpolation needs. With a step of 7707034 and phase 0 this is 3 + 4 = 7.
  const uint64_t need = ((4 * uint64_t(r->residualStep) + r->phase) >> 23) + 4;
  while (!r->inputEnded && r->historyFill < need) {
    const uint64_t frames = ReadIncluded(r, &data);
    if (!frames) {
      // Remembered across calls, so that the source is not read again and the zero tail is
      // appended once.
      r->inputEnded = 1;
      if (r->decimation > 1) {
        // The filter's tail: a window of zeros after the last frame.
        const uint64_t tail = r->taps - 1;
        if (!Grow(&r->decimationInput, &r->decimationCapacity, r->decimationFill + tail, channels)) return 0;
        std::memset(r->decimationInput + r->decimationFill * channels, 0, tail * channels * sizeof(float));
        r->decimationFill += tail;
        if (!Decimate(r)) return 0;
      }
      break;
    }
    // Counts source frames before any decimation; the exact output length is computed from this at
    // the end.
    r->sourceFramesConsumed += frames;
    if (r->decimation == 1) {
      if (!ConvertInto(r, data, frames, &r->history, &r->historyCapacity, &r->historyFill)) return 0;
    } else if (!ConvertInto(r, data, frames, &r->decimationInput, &r->decimationCapacity, &r->decimationFill) ||
               !Decimate(r)) {
      return 0;
    }
  }
  uint64_t groups, report;
  // While input continues, only outputs whose points are already in the history are made, in whole
  // groups of four. The wait for `need` frames above guarantees at least one group, so a return of
  // 0 is not mistaken for the end.
  if (!r->inputEnded) {
    // At most 65,536 outputs a call: a large rise in rate makes many from a few frames.
    groups = r->historyFill < 4 ? 0 : (((r->historyFill - 4) << 23) - r->phase + kOne - 1) / r->residualStep / 4;
    groups = std::min<uint64_t>(groups, 16384);
    report = 4 * groups;
  } else {
    // The full length is the source length divided by the step, rounded up, as in
    // AudioInConvertFrames, so the delivered sound matches the announced size. 44100 frames at a
    // step of 7707034 give 48000. The 128-bit value keeps the shift from overflowing on very long
    // input.
    const unsigned __int128 scaled = (unsigned __int128)r->sourceFramesConsumed << 23;
    const uint64_t total = uint64_t((scaled + r->step - 1) / r->step);
    const uint64_t due = total > r->outputFramesProduced ? total - r->outputFramesProduced : 0;
    // The kernel works in fours, so the last group may make more than is due. With 5 outputs due,
    // 2 groups make 8 but 5 are reported; the other three lie past the fill level and are ignored.
    groups = std::min<uint64_t>((due + 3) / 4, 16384);
    report = std::min(due, 4 * groups);
    // Zero frames after the last, so that the last group has its points.
    const uint64_t needed = groups ? ((r->phase + (4 * groups - 1) * uint64_t(r->residualStep)) >> 23) + 4 : 0;
    if (needed > r->historyFill) {
      if (!Grow(&r->history, &r->historyCapacity, needed, channels)) return 0;
      std::memset(r->history + r->historyFill * channels, 0, (needed - r->historyFill) * channels * sizeof(float));
      r->historyFill = needed;
    }
  }
  if (!groups) return 0;
  // Room is needed for the full groups, not just for the reported frames, because the kernel
  // writes them whole.
  if (!Grow(&r->output, &r->outputCapacity, r->outputFill + 4 * groups, channels)) return 0;
  AudioInKernels().interpolate[channels - 1](r->history, r->output + r->outputFill * channels, groups,
                                             r->residualStep, r->phase);
  r->outputFill += report;
  r->outputFramesProduced += report;
  // The whole part of the new position leaves the history and the fraction becomes the next phase.
  // One group at step 7707034 from phase 0 reaches 30828136: 3 frames are dropped and the phase is
  // 5662312.
  const uint64_t next = r->phase + 4 * groups * uint64_t(r->residualStep);
  const uint64_t drop = std::min(next >> 23, r->historyFill);
  std::memmove(r->history, r->history + drop * channels, (r->historyFill - drop) * channels * sizeof(float));
  r->historyFill -= drop;
  r->phase = uint32_t(next & (kOne - 1));
  return report;
}

// Converted read: up to `frames` output frames into out.
uint64_t ConvertedRead(AudioInRecord* r, int16_t* out, uint64_t frames) {
  if (r->message) {
    char text[64];
    // An empty sound reports 100 percent, which also avoids dividing by zero.
    const int percent = r->dataSize ? int(AudioInMulDiv(r->dataSize - r->bytesRemaining, 100, r->dataSize)) : 100;
    std::snprintf(text, sizeof text, "Processing sound data (%i%%)...", percent);
    r->message(text, r->raw && r->sourceKind != AUDIOIN_SOURCE_LIST ? 0 : 1);
  }
  if (r->sourceKind == AUDIOIN_SOURCE_LIST) return AudioInListRead(r, out, frames);
  if (r->convertedEnded) return 0;
  // A large request is met over several calls, so that the float buffer stays small.
  frames = std::min<uint64_t>(frames, 1 << 20);
  const uint32_t channels = r->outputChannels;
  // Frames handed out by the previous call are removed only now, so the buffer again starts with
  // the first undelivered frame.
  if (r->outputRead) {
    std::memmove(r->output, r->output + r->outputRead * channels,
                 (r->outputFill - r->outputRead) * channels * sizeof(float));
    r->outputFill -= r->outputRead;
    r->outputRead = 0;
  }
  // Stays true when the buffer already holds enough, so the end is noticed only when Resample has
  // actually returned 0.
  bool more = true;
  while (r->outputFill < frames && (more = Resample(r) != 0)) {
  }
  const uint64_t n = std::min(frames, r->outputFill);
  if (n) AudioInKernels().pack(r->output, out, n * channels);
  r->outputRead = n;
  // The end needs both a dry resampler and an emptied buffer. Because of the cap on a request, a
  // count below the one asked for does not by itself mean the end.
  if (!more && n == r->outputFill) r->convertedEnded = 1;
  return n;
}

uint64_t MeasuredRead(AudioInRecord* r, int16_t* out, uint64_t frames) {
  const uint64_t n = ConvertedRead(r, out, frames);
  // Measurement sees the samples before the gain, and without the silence that the start-offset
  // shift inserts.
  if (r->measureDuringRead && n) AudioInMeasureBlock(r, out, n);
  return n;
}

// The start-offset shift: the output keeps the length of the included sound.
uint64_t ShiftedRead(AudioInRecord* r, int16_t* out, uint64_t frames) {
  // Without an offset no length is tracked; the end follows from the converted read.
  if (r->startOffsetMs == 0) {
    const uint64_t n = MeasuredRead(r, out, frames);
    if (r->convertedEnded) r->end = 1;
    return n;
  }
  const uint32_t channels = r->outputChannels;
  // Runs once per pass, since AudioInRewind clears the flag.
  if (!r->shiftHandled) {
    r->shiftHandled = 1;
    // A positive offset drops sound from the start and a negative one puts silence before it: at
    // 48000 Hz, 250 ms drops 12000 frames and -250 ms adds 12000.
    const double skip = std::round(double(r->outputRate) * double(r->startOffsetMs) / 1000.0);
    constexpr double kLimit = 4.6e18;  // |skip| beyond any length, inside int64
    // NaN is replaced first because clamp would pass it through, and converting it to an integer
    // is undefined. The limits also keep the later negation within range.
    r->skipFrames = int64_t(std::isnan(skip) ? 0.0 : std::clamp(skip, -kLimit, kLimit));
    // A list's size is already in output bytes, while other sources need the rate conversion
    // applied.
    const uint64_t bytes = r->sourceKind == AUDIOIN_SOURCE_LIST ? r->includedSize : AudioInOutputBytes(r);
    r->shiftLength = bytes / r->outputBytesPerFrame;
    r->shiftDelivered = 0;
    if (r->skipFrames > 0) {
      int16_t discard[8192];
      // The discard buffer holds 16384 bytes, which is 4096 frames of 16-bit stereo.
      const uint64_t perRead = 16384 / r->outputBytesPerFrame;
      for (uint64_t left = uint64_t(r->skipFrames); left;) {
        const uint64_t got = MeasuredRead(r, discard, std::min(left, perRead));
        // The sound is shorter than the skip; the loop below then delivers silence for the whole
        // length.
        if (!got) break;
        left -= got;
      }
    }
  }
  // Keeps the total at shiftLength: a negative offset cuts off the end of the sound, and a
  // positive one leaves a gap there that is filled with silence.
  const uint64_t n = std::min(frames, r->shiftLength - r->shiftDelivered);
  uint64_t done = 0;
  while (done < n) {
    const uint64_t at = r->shiftDelivered + done;
    // Compares output positions, so the silence can span several calls. With 12000 silent frames
    // and requests of 5000, the third call gives 2000 silent frames and then 3000 of sound.
    if (r->skipFrames < 0 && at < uint64_t(-r->skipFrames)) {
      const uint64_t silence = std::min(n - done, uint64_t(-r->skipFrames) - at);
      std::memset(out + done * channels, 0, silence * channels * sizeof(int16_t));
      done += silence;
      continue;
    }
    const uint64_t got = MeasuredRead(r, out + done * channels, n - done);
    if (!got) {
      std::memset(out + done * channels, 0, (n - done) * channels * sizeof(int16_t));
      // The rest is already filled; as got is 0, the addition below leaves done at n and the loop
      // ends.
      done = n;
    }
    done += got;
  }
  r->shiftDelivered += n;
  r->end = r->shiftDelivered >= r->shiftLength;
  return n;
}

}  // namespace

// Gives access to the sound below the shift and the gain, still measured if measuring is switched
// on.
uint64_t AudioInReadMeasured(AudioInRecord* r, int16_t* out, uint64_t frames) {
  return MeasuredRead(r, out, frames);
}

uint64_t AudioInConvertFrames(uint64_t frames, uint32_t sourceRate, uint32_t outputRate) {
  if (sourceRate == outputRate || !sourceRate || !outputRate) return frames;
  // Must round exactly as StartResampler does, otherwise predicted and delivered lengths would
  // differ.
  const uint64_t step = ((uint64_t(sourceRate) << 23) + outputRate / 2) / outputRate;
  const unsigned __int128 scaled = ((unsigned __int128)frames << 23) + step - 1;
  const unsigned __int128 result = scaled / step;
  return result > UINT64_MAX ? UINT64_MAX : uint64_t(result);
}

uint64_t AudioInOutputBytes(const AudioInRecord* r) {
  if (!r->sourceBytesPerFrame) return 0;
  // An incomplete frame at the end of the included data is not counted.
  const uint64_t frames = AudioInConvertFrames(r->includedSize / r->sourceBytesPerFrame, r->sourceRate, r->outputRate);
  return AudioInMulDiv(frames, r->outputBytesPerFrame, 1);
}

uint32_t AudioInRead(AudioInRecord* r, void* buffer, uint32_t bytes) {
  if (!r || !buffer || !r->outputBytesPerFrame) return 0;
  // Normalisation needs its measurement before the first samples leave, since the gain is applied
  // to the block at the end of this function.
  if (r->normalizeMode && !r->measured) AudioInMeasure(r);
  if (r->end) return 0;
  int16_t* out = static_cast<int16_t*>(buffer);
  // A size that is not a multiple of the frame is rounded down: 10 bytes at 4 per frame deliver 2
  // frames and return 8.
  const uint64_t frames = ShiftedRead(r, out, bytes / r->outputBytesPerFrame);
  if (r->gain != 1.0f) AudioInApplyGain(r, out, frames * r->outputChannels);
  return uint32_t(frames * r->outputBytesPerFrame);
}

void AudioInRewind(AudioInRecord* r) {
  if (!r) return;
  // Empties the raw buffer but keeps its memory for the next pass.
  r->rawRead = r->rawEnd = r->raw;
  switch (r->sourceKind) {
    case AUDIOIN_SOURCE_WAVE: BufFileSeek(r->wav, r->dataStart); break;
    case AUDIOIN_SOURCE_KORVA:
      InputKorvaServices()->gotoFrame(r->korva, 1);
      r->korvaFrame = 0;
      break;
    case AUDIOIN_SOURCE_LIST: AudioInListRewind(r); break;
    case AUDIOIN_SOURCE_MF: MfAudioReaderRewind(r->mf); break;
    case AUDIOIN_SOURCE_MOV: MovSeekSound(r->mov, r->mediaStartMs); break;
    case AUDIOIN_SOURCE_KIVO:
      KivoSeekFrame(r->kivo, 0, 1);
      KivoFreeTrack(r->kivoTrack);
      r->kivoTrack = KivoOpenTrack(r->kivo, r->kivoTrackIndex);
      // If the track cannot be reopened, the zero sizes make the assignments below set up a sound
      // that has already ended. They must therefore come after this switch.
      if (!r->kivoTrack) r->dataSize = r->includedSize = 0;
      break;
    default: break;
  }
  r->bytesRemaining = r->dataSize;
  r->sourcePosition = 0;
  r->rangeIndex = 0;
  r->end = r->includedSize == 0;
  // Makes the next Resample call rebuild the phase and the leading zeros; buffers stay allocated.
  r->resamplerStarted = 0;
  r->historyFill = r->decimationFill = 0;
  r->outputFill = r->outputRead = 0;
  r->sourceFramesConsumed = r->outputFramesProduced = 0;
  r->inputEnded = 0;
  r->convertedEnded = 0;
  r->shiftHandled = 0;
}

int32_t AudioInSetRate(AudioInRecord* r, uint32_t rate) {
  if (!r) return 0;
  // Setting the current rate succeeds without any change, and a rate of 0 is refused.
  if (rate == 0 || rate == r->outputRate) return rate == r->outputRate;
  // A list is counted in output frames, so its sizes and ranges must be rescaled. Sizes round up
  // and range limits to nearest: from 44100 to 48000, a size of 1000 frames becomes 1089 and a
  // limit of 1000 becomes 1088.
  if (r->sourceKind == AUDIOIN_SOURCE_LIST) {
    const uint32_t old = r->outputRate;
    const uint32_t frameBytes = r->outputBytesPerFrame;
    auto scaled = [&](uint64_t frames, uint64_t round) {
      const unsigned __int128 v = ((unsigned __int128)frames * rate + round) / old;
      // Capped so that the later multiplication by the frame size cannot overflow.
      return v > UINT64_MAX / frameBytes ? UINT64_MAX / frameBytes : uint64_t(v);
    };
    r->dataSize = scaled(r->dataSize / frameBytes, old - 1) * frameBytes;
    r->bytesRemaining = scaled(r->bytesRemaining / frameBytes, old - 1) * frameBytes;
    uint64_t included = 0;
    for (int32_t i = 0; i < r->rangeCount; ++i) {
      AudioInRange& range = r->ranges[i];
      range.first = scaled(range.first, old / 2);
      range.end = scaled(range.end, old / 2);
      included += range.end - range.first;
    }
    r->includedSize = r->rangeCount ? included * frameBytes : r->dataSize;
    r->sourceRate = rate;
  } else if (uint64_t(r->sourceRate) >= 511 * uint64_t(rate)) {
    // Refused before anything is changed: the ratio would come too close to the 512 at which the
    // 32-bit step overflows.
    return 0;
  }
  r->outputRate = rate;
  return 1;
}

int32_t AudioInSetRanges(AudioInRecord* r, const FrameRangeList* frames, uint32_t frameCount, uint32_t rateNumerator,
                         uint32_t rateDenominator, uint32_t overrideNumerator, uint32_t overrideDenominator) {
  if (!r) return 0;
  // The old ranges go first, so the early returns below leave the whole sound included.
  MemFree(r->ranges);
  r->ranges = nullptr;
  r->rangeCount = 0;
  r->rangeIndex = 0;
  r->includedSize = r->dataSize;
  uint32_t n = rateNumerator, d = rateDenominator;
  // The override counts only when both of its parts are non-zero.
  if (overrideNumerator && overrideDenominator) n = overrideNumerator, d = overrideDenominator;
  if (!n || !d || !frameCount || !r->sourceBytesPerFrame) return 1;

  const int32_t count32 = int32_t(std::min<uint32_t>(frameCount, INT32_MAX));
  const uint64_t rate = r->sourceRate;
  const uint64_t sourceFrames = r->dataSize / r->sourceBytesPerFrame;
  // The video's length in source samples, from which times counted from the end are subtracted.
  // 240 frames at 24/1 and 48000 Hz give 480000.
  const uint64_t videoSamples = AudioInMulDiv(uint64_t(frameCount) * d, rate, n);
  auto timeSamples = [&](uint64_t time, bool fromEnd) {
    // Times are seconds with 32 fraction bits, rounded to the nearest sample: 1.5 seconds at 48000
    // Hz is 72000.
    const unsigned __int128 scaled = ((unsigned __int128)rate * time + (uint64_t(1) << 31)) >> 32;
    const uint64_t samples = scaled > UINT64_MAX ? UINT64_MAX : uint64_t(scaled);
    return fromEnd ? (videoSamples > samples ? videoSamples - samples : 0) : samples;
  };
  FrameRange whole{0, -1, 0, 0, 0};
  const FrameRangeList all{&whole, 1};
  const FrameRangeList* list = frames && frames->count > 0 ? frames : &all;
  std::vector<AudioInRange> merged;
  for (int32_t i = 0; i < list->count; ++i) {
    const FrameRange& fr = list->ranges[i];
    int32_t first, last;
    RangeListResolve(list, i, count32, n, d, &first, &last);
    first = std::clamp(first, 0, count32);
    // The lower limit is -1, so that last + 1 gives an end of 0 and the range comes out empty.
    last = std::clamp(last, -1, count32 - 1);
    const bool firstTime = fr.flags & RANGE_FIRST_IS_TIME, lastTime = fr.flags & RANGE_LAST_IS_TIME;
    const bool firstFromEnd = fr.flags & RANGE_FIRST_FROM_END, lastFromEnd = fr.flags & RANGE_LAST_FROM_END;
    // The last frame is inclusive. At 24 fps and 48000 Hz, frames 48 to 95 cover samples 96000 up
    // to, but not including, 192000.
    uint64_t start =
        firstTime ? timeSamples(fr.firstTime, firstFromEnd) : AudioInMulDiv(rate * uint64_t(first), d, n);
    uint64_t end;
    // Two equal times name a single moment, which is widened to the length of one video frame
    // instead of being empty.
    if (firstTime && lastTime && firstFromEnd == lastFromEnd && fr.firstTime == fr.lastTime)
      end = start + AudioInMulDiv(rate, d, n);
    else if (lastTime)
      end = timeSamples(fr.lastTime, lastFromEnd);
    else
      end = AudioInMulDiv(rate * uint64_t(int64_t(last) + 1), d, n);
    start = std::min(start, sourceFrames);
    end = std::min(end, sourceFrames);
    if (start >= end) continue;
    // Joins every range it overlaps or touches.
    AudioInRange joined{start, end};
    std::vector<AudioInRange> next;
    bool placed = false;
    for (const AudioInRange& other : merged) {
      // The merged list stays free of overlapping or touching ranges. Adding 100-300 to 0-100 and
      // 300-400 first gives 0-300, then 0-400.
      if (joined.first <= other.end && joined.end >= other.first) {
        joined.first = std::min(joined.first, other.first);
        joined.end = std::max(joined.end, other.end);
      } else if (other.first > joined.end && !placed) {
        next.push_back(joined);
        placed = true;
        next.push_back(other);
      } else {
        next.push_back(other);
      }
    }
    if (!placed) next.push_back(joined);
    // ReadIncluded only walks forward through the ranges, so they must be in ascending order.
    std::sort(next.begin(), next.end(), [](const AudioInRange& a, const AudioInRange& b) { return a.first < b.first; });
    merged.swap(next);
  }
  uint64_t included = 0;
  if (!merged.empty()) {
    r->ranges = static_cast<AudioInRange*>(MemAlloc(merged.size() * sizeof(AudioInRange)));
    if (!r->ranges) return 0;
    std::memcpy(r->ranges, merged.data(), merged.size() * sizeof(AudioInRange));
    r->rangeCount = int32_t(merged.size());
    for (const AudioInRange& range : merged) included += range.end - range.first;
  } else {
    // No range keeps anything: an empty sound.
    r->ranges = static_cast<AudioInRange*>(MemAlloc(sizeof(AudioInRange)));
    if (!r->ranges) return 0;
    // A count of 0 would mean that everything is included, so an empty result needs one range of
    // zero length, which ReadIncluded passes at once.
    r->ranges[0] = {0, 0};
    r->rangeCount = 1;
  }
  r->includedSize = AudioInMulDiv(included, r->sourceBytesPerFrame, 1);
  if (!r->includedSize) r->end = 1;
  return 1;
}

// Returns how many tracks, beginning with `first`, together form a 6- or 8-channel sound, or 1
// when they form none. The caller's array must have room for 8 entries.
int32_t AudioInGroupChannels(AudioInRecord* r, uint32_t first, uint32_t* tracks) {
  tracks[0] = first;
  if (!r) return 1;
  if (r->sourceKind == AUDIOIN_SOURCE_KIVO) {
    uint32_t channels = r->sourceChannels;
    int32_t sixCount = 0;
    uint32_t i = 1;
    // Adds tracks with consecutive ids. Stereo, mono, mono, stereo reaches 6 channels at i = 3, so
    // sixCount is 4; the search goes on for 8 and falls back to those 4 tracks if it fails.
    for (; channels < 8 && i <= 7; ++i) {
      const uint32_t id = first + i;
      int32_t n = -1;
      for (int32_t t = 0; t < r->kivo->fileTrackCount && n < 0; ++t)
        if (KivoGetTrackId(r->kivo, uint32_t(t)) == id) n = t;
      if (n < 0) break;
      tracks[i] = id;
      channels += (KivoGetTrackFormat(r->kivo, uint32_t(n)) & KIVO_TRACK_STEREO) ? 2 : 1;
      if (channels == 6) sixCount = int32_t(i) + 1;
    }
    // The loop has already incremented i past the last track added, so i is the number of tracks.
    if (channels == 8) return int32_t(i);
    return sixCount ? sixCount : 1;
  }
  const uint32_t channels = r->sourceChannels;
  // Here a track is one channel of a single stream, and the channels from `first` onwards must
  // number 6 or 8. In an 8-channel source, first = 2 groups channels 2 to 7.
  if ((channels != 6 && channels != 8) || first >= channels || (channels - first != 6 && channels - first != 8))
    return 1;
  for (uint32_t i = 1; i < channels - first; ++i) tracks[i] = first + i;
  return int32_t(channels - first);
}
