// The stand-alone older-format player, also the stub that self-playing older-format videos are joined
// to. It carries both command-area forms, hands their texts to the player, and mixes sound with the
// scalar kernels on processors without SSE2, deciding on every pass.
#include "host/ui/ui.h"
#include "kivo/runtime/sound_mixer.h"
#include "korvane/korva_play.h"
#include "resources/resources.h"
#include "shell/command_line.h"
#include "shell/self_play_block.h"

int main(int argc, char** argv) {
  SoundSetKernelChoicePerPass(true);
  korvaPlaySelfPlayText = SelfPlayBlockNarrowText();
  korvaPlayDefaultBlock = SelfPlayBlockText();
  ResourcesRegister();
  // The older format's icon on every window that shows no other: the boxes shown before the player's
  // window opens or after it closes are this program's.
  UiSetDefaultWindowIcons(UiLoadWindowIcon("KRVVID", UiWindowIconSize(false)),
                          UiLoadWindowIcon("KRVVID", UiWindowIconSize(true)));
  std::string tail = CommandLineJoin(argc - 1, argv + 1);
  return KorvaPlayCommand(nullptr, nullptr, tail.data(), 1) & 0xFF;
}
