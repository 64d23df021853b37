// Tests only: opens a name with audio switches, writes its PCM as a 16-bit WAV and prints the record.
//   audio_in_tool NAME OUT.wav [/OutputSndRate... /InputTrack... /AudioStartOffset... /Normalize...]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio_input.h"
#include "shell/switches.h"

namespace {

// Only messages of kind 2 are shown, and on stderr, so that stdout carries nothing but the record.
int32_t Print(const char* text, int32_t kind) {
  if (kind == 2) std::fprintf(stderr, "%s\n", text);
  return 0;
}

// Shifting writes the low byte first on any host, as WAV requires.
void U32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: audio_in_tool NAME OUT.wav [switches]\n");
    return 2;
  }
  std::string text;
  for (int i = 3; i < argc; ++i) text += std::string(" ") + argv[i];
  std::vector<char> command(text.begin(), text.end());
  // The parser takes a writable buffer; text shorter than SWITCH_TEXT_SIZE is filled up with zero
  // bytes, which end the string.
  command.resize(SWITCH_TEXT_SIZE);
  uint32_t rate, track, force, mode;
  uint64_t skip;
  float offset, target;
  AudioInParseSwitches(command.data(), &rate, &track, &force, &skip, &offset, &mode, &target);
  AudioInRecord* r = AudioInOpen(argv[1], rate, track, force | mode, skip, offset, Print);
  if (!r) return 1;
  // The target is set before the first read, since the samples are drawn from the record in the
  // loop below.
  AudioInSetNormalizeTarget(r, target);
  std::vector<uint8_t> pcm, buffer(1 << 16);
  // A read of 0 bytes ends the loop.
  while (const uint32_t got = AudioInRead(r, buffer.data(), uint32_t(buffer.size())))
    pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got);
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
  // data chunk's header make 36.
  U32(wav, uint32_t(36 + pcm.size()));
  for (char c : std::string("WAVEfmt ")) wav.push_back(uint8_t(c));
  U32(wav, 16);
  // Two 16-bit fields in one number: format 1 (PCM) in the low half, channels in the high half, so
  // stereo is 0x00020001.
  U32(wav, 1 | r->outputChannels << 16);
  U32(wav, r->outputRate);
  U32(wav, r->outputRate * r->outputBytesPerFrame);
  // Bytes per frame go in the low half and 16 bits per sample in the high half.
  U32(wav, r->outputBytesPerFrame | 16 << 16);
  for (char c : std::string("data")) wav.push_back(uint8_t(c));
  U32(wav, uint32_t(pcm.size()));
  wav.insert(wav.end(), pcm.begin(), pcm.end());
  FILE* out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(wav.data(), 1, wav.size(), out) != wav.size()) return 1;
  std::fclose(out);
  std::printf(
      "{\"name\": \"%s\", \"format\": \"%s\", \"sourceRate\": %u, \"sourceBits\": %u, \"sourceChannels\": %u, "
      "\"float\": %d, \"outputRate\": %u, \"outputChannels\": %u, \"dataSize\": %llu, \"includedSize\": %llu, "
      "\"outputBytes\": %llu, \"written\": %zu, \"gain\": %.6f}\n",
      r->name, r->formatText, r->sourceRate, r->sourceBits, r->sourceChannels, r->sourceIsFloat, r->outputRate,
      r->outputChannels, (unsigned long long)r->dataSize, (unsigned long long)r->includedSize,
      (unsigned long long)AudioInOutputBytes(r), pcm.size(), r->gain);
  AudioInClose(r);
  return 0;
}
