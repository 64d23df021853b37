// The converter's and the main-format mixer's windows on an X server of the test's own: a long
// conversion shows "NN% - Kivo Converter" in its caption and a mix "NN% - Kivo Audio Mixer"; each
// window is photographed while it does (kivoconv_xvfb_progress.png, kivomix_xvfb_progress.png in the
// build folder, ZEL_BUILD_DIR) and the run ends with 0. The converter's Open button does not hold up
// its window while the file is open.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/ui/testing/xvfb_test_server.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "tools/front/testing/front_test_support.h"
#include "tools/front/testing/front_xvfb_test_support.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

// Runs the tools program with the arguments on the server until its window, titled title, shows a
// percentage; photographs that window as shot, and returns the exit status (-1 when none showed).
int RunAndPhotograph(const XServer& server, const TestTempFolder& folder, const std::vector<std::string>& arguments,
                     const std::string& title, const char* shot) {
  Child child;
  std::vector<std::string> command = {ZEL_VIDEO64_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  StartOnDisplay(&child, server.display, command, {"SDL_AUDIODRIVER=dummy", "ZEL_CONFIG_DIR=" + folder.path.string()});
  if (child.pid <= 0) return -1;
  std::string failure;
  const std::string id = AwaitProgressCaption(server.display, title, &child, &failure);
  if (id.empty()) {
    ADD_FAILURE() << arguments[0] << ": " << failure;
    return -1;
  }
  XvfbKeep(server.display, {id}, shot);
  const int status = child.WaitFor(300);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConvOnXvfb, TheCaptionsShowThePercentage) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  TestTempFolder folder;
  const KivoCompClip clip = KivoCompMakeClip(folder.path.string(), 320, 192, 60);
  if (clip.missingTool) GTEST_SKIP() << clip.error;
  ASSERT_EQ(clip.error, "");
  ASSERT_TRUE(KivoCompSoxSynth(folder.Name("tone.wav"), "-r 22050 -c 1 -b 16", "2 sine 440"));
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";

  // 60 frames made 1,200 by a higher rate, each a still of its own, written on one thread: the caption
  // then shows its percentage within the first tenth of the stills even on a busy machine, where with
  // every core the stills could all be written before the window's first drawing.
  EXPECT_EQ(RunAndPhotograph(server, folder,
                             {"kivoconv", folder.Name("clip.kv2"), folder.Name("many.png"), "/A600", "/CPUs1", "/o",
                              "/#"},
                             "Kivo Converter", "kivoconv_xvfb_progress.png"),
            0)
      << server.State();
  EXPECT_TRUE(std::filesystem::exists(folder.path / "many1199.png"));

  // The clip at 20 seconds a frame: 20 minutes of looped sound to code into a new track.
  EXPECT_EQ(RunAndPhotograph(server, folder,
                             {"kivomix", folder.Name("clip.kv2"), folder.Name("tone.wav"), folder.Name("mixed.kv2"),
                              "/T3", "/Loop", "/F-2000000", "/o", "/#"},
                             "Kivo Audio Mixer", "kivomix_xvfb_progress.png"),
            0)
      << server.State();
  EXPECT_TRUE(std::filesystem::exists(folder.path / "mixed.kv2"));
}

// Open after a conversion, under a window manager, gives the output to the desktop without waiting
// for the program that shows it: while a stand-in opener stays running on it, About shows its box
// and Done closes the window. An opener that fails at once gives "Windows didn't know how to open
// this type of file.". Each opener is collected once it ends.
TEST(ConvOnXvfb, OpenDoesNotHoldUpTheWindow) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  TestTempFolder folder;
  if (!KivoCompSoxSynth(folder.Name("tone.wav"), "-r 22050 -c 1 -b 16", "0.2 sine 440")) GTEST_SKIP() << "sox is missing";
  ResourcesRegister();
  const std::string shown = folder.Name("shown.wav"), unknown = folder.Name("unknown.wav");
  FrontStandInOpener openers(shown, unknown);
  FrontXvfbDialog converter;
  ASSERT_TRUE(converter.server.StartWindowManager()) << converter.server.State();
  const std::string& display = converter.server.display;
  for (const std::string& output : {shown, unknown}) {
    SCOPED_TRACE(output);
    StartOnDisplay(&converter.child, display, {ZEL_VIDEO64_BINARY, "kivoconv", folder.Name("tone.wav"), output, "/o"},
                   {"SDL_AUDIODRIVER=dummy", "ZEL_CONFIG_DIR=" + folder.path.string(),
                    "PATH=" + openers.Name("bin") + ":" + std::getenv("PATH")});
    converter.window = AwaitWindow(display, "Kivo Converter - Done!", &converter.child);
    ASSERT_FALSE(converter.window.id.empty()) << converter.server.State();
    converter.ClickControl("KIVOCONV", 500);
    ASSERT_TRUE(Eventually([&] { return openers.Pid(output) != 0; })) << "no opener started";
    const pid_t opener = openers.Pid(output);
    // The box over the window bears the tool's caption: the About box, or the error.
    const auto box = [&] { return WindowsTitled(display, "Kivo Converter"); };
    if (output == shown) {
      converter.ClickControl("KIVOCONV", 501);
      ASSERT_TRUE(Eventually([&] { return box().size() == 1; })) << "About did not answer while the file was open";
      XvfbKeep(display, {box()[0]}, "kivoconv_about_while_open.png");
      XvfbXdotool(display, "windowfocus --sync " + box()[0] + " key Escape");
      EXPECT_TRUE(Eventually([&] { return box().empty(); }));
      EXPECT_EQ(kill(opener, 0), 0) << "the opener of the open file has ended";
      kill(opener, SIGTERM);
    } else {
      ASSERT_TRUE(Eventually([&] { return box().size() == 1; })) << "no box for an opener that failed";
      XvfbKeep(display, {box()[0]}, "kivoconv_open_failed.png");
      XvfbXdotool(display, "windowfocus --sync " + box()[0] + " key Return");
      EXPECT_TRUE(Eventually([&] { return box().empty(); }));
    }
    EXPECT_TRUE(Eventually([&] { return FrontStandInOpener::Collected(opener); })) << "the opener was not collected";
    converter.ClickControl("KIVOCONV", 2);
    const int status = converter.child.WaitFor(60);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
