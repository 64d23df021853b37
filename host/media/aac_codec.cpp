/*
 * Wraps two C codec libraries behind opaque handles that an open call makes and a close call
 * frees. The decoder fixes the channel count when it opens and holds every later unit to it. The
 * encoder keeps its memory functions and an output buffer in its handle and reuses the buffer for
 * each unit. Its config bytes depend on the rate and channels alone, so they can be had before
 * anything is encoded.
 */
#include "host/media/aac_codec.h"

#include <neaacdec.h>
#include <vo-aacenc/cmnMemory.h>
#include <vo-aacenc/voAAC.h>

namespace {

// The position is the rate index of the AAC config (48000 is 3), so the order must not change.
constexpr uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

}  // namespace

struct HostAacDecoder {
  NeAACDecHandle handle = nullptr;
  uint32_t channels = 0;
};

HostAacDecoder* HostAacDecoderOpen(const uint8_t* config, size_t size, uint32_t* rate, uint32_t* channels) {
  // The upper bound is the size of the copy below, made because the library takes a pointer to
  // non-const bytes.
  if (!config || size < 2 || size > 64) return nullptr;
  NeAACDecHandle handle = NeAACDecOpen();
  if (!handle) return nullptr;
  NeAACDecConfigurationPtr c = NeAACDecGetCurrentConfiguration(handle);
  c->outputFormat = FAAD_FMT_16BIT;
  c->downMatrix = 0;
  NeAACDecSetConfiguration(handle, c);
  unsigned char copy[64];
  for (size_t i = 0; i < size; ++i) copy[i] = config[i];
  unsigned long sampleRate = 0;
  unsigned char channelCount = 0;
  if (NeAACDecInit2(handle, copy, (unsigned long)size, &sampleRate, &channelCount) < 0 || !sampleRate ||
      !channelCount) {
    NeAACDecClose(handle);
    return nullptr;
  }
  *rate = uint32_t(sampleRate);
  *channels = channelCount;
  return new HostAacDecoder{handle, channelCount};
}

void HostAacDecoderClose(HostAacDecoder* d) {
  if (!d) return;
  NeAACDecClose(d->handle);
  delete d;
}

// The library counts samples over both channels of a stereo stream: 1024 frames are 2048 samples,
// or 4096 bytes.
bool HostAacDecode(HostAacDecoder* d, const uint8_t* unit, size_t size, const uint8_t** samples, uint32_t* bytes) {
  if (!size || size > (1u << 20)) return false;
  NeAACDecFrameInfo info{};
  void* out = NeAACDecDecode(d->handle, &info, const_cast<unsigned char*>(unit), (unsigned long)size);
  // A frame whose channel count differs from the stream's would misalign every later one.
  if (!out || info.error || info.channels != d->channels) return false;
  *samples = static_cast<const uint8_t*>(out);
  *bytes = uint32_t(info.samples * 2);
  return true;
}

struct HostAacEncoder {
  VO_AUDIO_CODECAPI api;
  VO_HANDLE handle;
  // Kept in the handle because the library is given its address.
  VO_MEM_OPERATOR memory;
  uint32_t rate, channels;
  std::vector<uint8_t> output;
};

HostAacEncoder* HostAacEncoderOpen(uint32_t rate, uint32_t channels, uint32_t bitsPerSecond) {
  bool known = false;
  for (uint32_t r : kAacRates) known |= r == rate;
  if (!known || channels < 1 || channels > 2) return nullptr;
  auto* e = new HostAacEncoder{};
  e->rate = rate;
  e->channels = channels;
  e->memory = {cmnMemAlloc, cmnMemFree, cmnMemSet, cmnMemCopy, cmnMemCheck, cmnMemCompare, cmnMemMove};
  VO_CODEC_INIT_USERDATA user{};
  user.memflag = VO_IMF_USERMEMOPERATOR;
  user.memData = &e->memory;
  if (voGetAACEncAPI(&e->api) != VO_ERR_NONE || e->api.Init(&e->handle, VO_AUDIO_CodingAAC, &user) != VO_ERR_NONE) {
    delete e;
    return nullptr;
  }
  AACENC_PARAM param{};
  param.sampleRate = int(rate);
  param.bitRate = int(bitsPerSecond);
  param.nChannels = short(channels);
  // Raw units without ADTS headers, so a player needs HostAacEncoderConfig.
  param.adtsUsed = 0;
  if (e->api.SetParam(e->handle, VO_PID_AAC_ENCPARAM, &param) != VO_ERR_NONE) {
    HostAacEncoderClose(e);
    return nullptr;
  }
  // AAC allows 6144 bits a channel in a frame, or 768 bytes; this is eight times that.
  e->output.resize(6144 * channels);
  return e;
}

void HostAacEncoderClose(HostAacEncoder* e) {
  if (!e) return;
  e->api.Uninit(e->handle);
  delete e;
}

// The search ends because HostAacEncoderOpen took only listed rates. For 44100 Hz stereo the index
// is 4 and the bytes are 0x12 0x10.
std::vector<uint8_t> HostAacEncoderConfig(const HostAacEncoder* e) {
  uint32_t index = 0;
  while (kAacRates[index] != e->rate) ++index;
  // Object type 2 (LC), the rate index, the channel configuration.
  return {uint8_t(2 << 3 | index >> 1), uint8_t((index & 1) << 7 | e->channels << 3)};
}

bool HostAacEncode(HostAacEncoder* e, const int16_t* frames, std::vector<uint8_t>* unit) {
  VO_CODECBUFFER in{};
  in.Buffer = reinterpret_cast<VO_PBYTE>(const_cast<int16_t*>(frames));
  in.Length = HOST_AAC_FRAME * e->channels * 2;
  if (e->api.SetInputData(e->handle, &in) != VO_ERR_NONE) return false;
  VO_CODECBUFFER out{};
  out.Buffer = e->output.data();
  // The length goes in as the room available and comes back as the unit's size.
  out.Length = VO_U32(e->output.size());
  VO_AUDIO_OUTPUTINFO info{};
  if (e->api.GetOutputData(e->handle, &out, &info) != VO_ERR_NONE) return false;
  unit->assign(e->output.data(), e->output.data() + out.Length);
  return true;
}
