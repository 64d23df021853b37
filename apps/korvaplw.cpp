// The stand-alone older-format player, also the stub that self-playing older-format videos are joined
// to. It carries both command-area forms and mixes sound with the scalar kernels on processors without
// SSE2, deciding on every pass. Until the older-format player is built its command says so.
#include "kivo/runtime/sound_mixer.h"
#include "shell/command_line.h"
#include "shell/unavailable_tools.h"

int main(int argc, char** argv) {
  SoundSetKernelChoicePerPass(true);
  std::string tail = CommandLineJoin(argc - 1, argv + 1);
  return KorvaPlayCommand(nullptr, nullptr, tail.data(), 1) & 0xFF;
}
