// The tools program: builds the command text from its arguments and runs the shell's entry.
#include "analyzer/ana_main.h"
#include "korvane/korva_play.h"
#include "media/korva_input_services.h"
#include "tools/batch/batch_editor.h"
#include "tools/browser.h"
#include "tools/converter/converter.h"
#include "tools/file_info/file_info.h"
#include "tools/file_types.h"
#include "tools/kivo_compress/kivo_compress_command.h"
#include "tools/korva_compress/korva_compress_command.h"
#include "tools/mixers/mix_kivo.h"
#include "tools/mixers/mix_korva.h"
#include "tools/to_exe/to_exe.h"
#include "player/player.h"
#include "resources/resources.h"
#include "shell/command_line.h"
#include "shell/entry.h"
#include "shell/sys_info.h"

// Sets up the process-wide registrations, joins the arguments into one string and passes it to
// WinMain with a table of the tools' entry functions; the low byte of what WinMain returns becomes
// the process status.
int main(int argc, char** argv) {
  // Being static, the table outlives any pointer to it kept during the run. Designated
  // initializers must follow the struct's declaration order, and a pointer member left out would
  // be null.
  static const ShellEntryTable entries = {
      .playerMain = PlayerMain,
      .batchCommand = BatchCommand,
      .toExeCommand = ToExeCommand,
      .browserVersionCheckCommand = BrowserVersionCheckCommand,
      .mixKorvaCommand = MixKorvaCommand,
      .korvaCompressCommand = KorvaCompressCommand,
      .korvaPlayCommand = KorvaPlayCommand,
      .sysInfoCommand = SysInfoCommand,
      .fileInfoCommand = FileInfoCommand,
      .convCommand = ConvCommand,
      .mixKivoCommand = MixKivoCommand,
      .kivoCompressCommand = KivoCompressCommand,
      .anaCommand = AnaCommand,
      .registerFileTypes = BrowserRegisterFileTypes,
      .refreshIcons = BrowserRefreshIcons,
      .runBrowser = BrowserRun,
  };
  // Both registrations come before WinMain, because the commands run inside that call.
  ResourcesRegister();
  KorvaRegisterInputServices();
  // Skips the program name: with argc 3, two strings are joined, starting at argv[1].
  std::string commandLine = CommandLineJoin(argc - 1, argv + 1);
  // A process status keeps 8 bits: tool exit codes 8001..8010 end as 65..74.
  return WinMain(nullptr, nullptr, commandLine.c_str(), 1, &entries) & 0xFF;
}
