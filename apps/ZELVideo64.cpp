// The tools program: builds the command text from its arguments and runs the shell's entry.
#include "analyzer/ana_main.h"
#include "korvane/korva_play.h"
#include "media/korva_input_services.h"
#include "tools/batch/batch_editor.h"
#include "tools/browser.h"
#include "tools/conv_dialog.h"
#include "tools/converter/converter.h"
#include "tools/file_info/file_info.h"
#include "tools/file_types.h"
#include "tools/front/batch_send.h"
#include "tools/kivo_comp_dialog.h"
#include "tools/kivo_compress/kivo_compress_command.h"
#include "tools/korva_comp_dialog.h"
#include "tools/korva_compress/korva_compress_command.h"
#include "tools/list_editor/list_editor.h"
#include "tools/mix_dialogs.h"
#include "tools/mixers/mix_kivo.h"
#include "tools/mixers/mix_korva.h"
#include "tools/play_dialogs.h"
#include "tools/to_exe/to_exe.h"
#include "player/player.h"
#include "resources/resources.h"
#include "shell/command_line.h"
#include "shell/entry.h"
#include "shell/sys_info.h"

int main(int argc, char** argv) {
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
  // What the file browser reaches: the option dialogs, the list-file editor and the batch editor.
  BrowserSetEntries({
      .kivoComp = ToolDlgKivoComp,
      .korvaComp = ToolDlgKorvaComp,
      .kivoMix = ToolDlgKivoMix,
      .korvaMix = ToolDlgKorvaMix,
      .conv = ToolDlgConv,
      .kivoPlayOptions = ToolDlgKivoPlay,
      .korvaPlayOptions = ToolDlgKorvaPlay,
      .listEditOpen = [](UiWindow owner, const char* selection) { ListEditOpen(ProgramInstance, owner, selection); },
      .batchFindOrStart = [] { return !BatchFindOrStart().empty(); },
      .batchSendLine = BatchSendLine,
  });
  ResourcesRegister();
  KorvaRegisterInputServices();
  std::string commandLine = CommandLineJoin(argc - 1, argv + 1);
  // A process status keeps 8 bits: tool exit codes 8001..8010 end as 65..74.
  return WinMain(nullptr, nullptr, commandLine.c_str(), 1, &entries) & 0xFF;
}
