// The stand-alone main-format player, also the stub that self-playing videos are joined to: the
// whole command tail goes to the player, which reads its default switches from the command area.
#include "player/player.h"
#include "resources/resources.h"
#include "shell/command_line.h"
#include "shell/self_play_block.h"
#include "shell/switches.h"

int main(int argc, char** argv) {
  // What differs from the player of the tools program: one-term integer switches and the summary in
  // a message box.
  SwitchSetSingleTermIntegers(true);
  playerSummaryInMessageBox = true;
  playerSelfPlayBlock = SelfPlayBlockText();
  ResourcesRegister();
  std::string tail = CommandLineJoin(argc - 1, argv + 1);
  // A process status keeps 8 bits.
  return PlayerMain(nullptr, nullptr, tail.data(), 1) & 0xFF;
}
