// The converter's option dialog headless: output types and the names they propose, enabling by the
// two check boxes, saved switches through the controls and back, and its run and batch lines.
#include "tools/conv_dialog.h"

#include "tools/front/selection_names.h"
#include "tools/option_dialog.h"
#include "tools/testing/option_dialog_fixture.h"

namespace {

char* Saved() { return BrowserSwitches[SAVED_KIVO_CONV]; }

void Prepare(const char* input, const char* saved, int32_t type = CONV_TYPE_DEFAULT) {
  ConvDialog() = {};
  ConvDialog().input = input;
  ConvDialog().output = input;
  ToolDlgOutputName(&ConvDialog().output, TOOL_FILE_AVI);
  ConvOutputTypeValue() = type;
  std::snprintf(Saved(), SWITCH_TEXT_SIZE, "%s", saved);
}

TEST(ConvDialog, SavedSwitchesStoreInTheirCanonicalForm) {
  OptionDialogFixture f;
  const struct {
    const char *saved, *stored;
  } cases[] = {
      {"", ""},
      {"/a25 /f30 /O", " /o /f30 /a25"},
      {"/novideo", " /novideo"},
      {"/noaudio", " /noaudio"},
      {"/inputtrack-1", " /noaudio"},
      {"/inputtrack0", ""},
      {"/inputtrack2 /outputsndrate44100", " /outputsndrate44100 /inputtrack2"},
      {"/alphapremulin /alpha", " /alpha /alphapremulin"},
      {"/noalphaweight /alpha /pointsample", " /alpha /noalphaweight"},
      {"/smooth1 /f24", " /f24 /smooth1"},
      // Alpha-warning switches and unknown ones are extra switches, in that order.
      {"/xyz /noalphawarn", " /noalphawarn /xyz"},
      // Put before the others, an alpha-warning switch whose quote ran to the end is closed there.
      {"'e/noalphawarn'", " /noalphawarn'' 'e"},
      {"/noalpha /noaudio /novideo /smooth1 /a12 /f24 /o", " /o /f24 /a12 /smooth1 /novideo /noaudio /noalpha"},
      // A switch without a value takes along a quoted stretch after it that hid a "/".
      {"/noaudio'/smooth1", " /noaudio"},
  };
  for (const auto& c : cases) {
    for (const char* saved : {c.saved, c.stored}) {
      Prepare("clip.avi", saved);
      TestDialog d("KIVOVDLG", ToolDlgConvProc);
      EXPECT_TRUE(ToolDlgConvStore(d));
      EXPECT_STREQ(Saved(), c.stored) << saved;
    }
  }
}

TEST(ConvDialog, OutputTypesSetTheCheckBoxesAndTheName) {
  OptionDialogFixture f;
  const struct {
    const char* input;
    int32_t type;
    int32_t video, audio;
    const char* output;
  } cases[] = {
      {"clip.mp4", CONV_TYPE_DEFAULT, 1, 1, "New_clip.mp4"},
      {"clip.avi", CONV_TYPE_DEFAULT, 1, 1, "clip.mp4"},
      {"clip.avi", CONV_TYPE_AVI, 1, 1, "New_clip.avi"},
      {"clip.avi", CONV_TYPE_WAV, 0, 1, "clip.wav"},
      {"clip.avi", CONV_TYPE_MP4, 1, 1, "clip.mp4"},
      {"clip.avi", CONV_TYPE_BMP, 1, 0, "clip.bmp"},
      {"clip.avi", CONV_TYPE_JPEG, 1, 0, "clip.jpg"},
      {"clip.avi", CONV_TYPE_TGA, 1, 0, "clip.tga"},
      {"clip.avi", CONV_TYPE_TIFF, 1, 0, "clip.tif"},
      {"clip.avi", CONV_TYPE_EXR, 1, 0, "clip.exr"},
      {"clip.avi", CONV_TYPE_PNG, 1, 0, "clip.png"},
      {"shot???.png*1-240", CONV_TYPE_DEFAULT, 1, 1, "shot.mp4"},
  };
  for (const auto& c : cases) {
    Prepare(c.input, "");
    TestDialog d("KIVOVDLG", ToolDlgConvProc);
    ToolDlgConvSetType(d, c.type);
    EXPECT_EQ(UiGetCheck(d, 504), c.video) << c.input << " " << c.type;
    EXPECT_EQ(UiGetCheck(d, 551), c.audio) << c.input << " " << c.type;
    EXPECT_EQ(UiGetControlText(d, 500), c.output) << c.input << " " << c.type;
    // Back to Default, as the type menu's first item.
    ToolDlgConvSetType(d, CONV_TYPE_DEFAULT);
    EXPECT_EQ(ConvOutputTypeValue(), CONV_TYPE_DEFAULT);
  }
  // Only sound converted: a WAV file by default.
  Prepare("clip.avi", " /novideo");
  TestDialog d("KIVOVDLG", ToolDlgConvProc);
  EXPECT_EQ(UiGetControlText(d, 500), "clip.wav");
}

TEST(ConvDialog, ControlsFollowTheCheckBoxesAndClicksSetTheTypeBack) {
  OptionDialogFixture f;
  Prepare("clip.avi", " /noaudio");
  TestDialog d("KIVOVDLG", ToolDlgConvProc);
  const int32_t videoControls[] = {505, 506, 507, 508, 509, 530, 581};
  const int32_t audioControls[] = {552, 554, 562, 563};
  auto enabled = [&](int32_t id) { return UiIsWindowEnabled(UiGetControl(d, id)); };
  for (int32_t id : videoControls) EXPECT_TRUE(enabled(id)) << id;
  for (int32_t id : audioControls) EXPECT_FALSE(enabled(id)) << id;
  UiClickControl(d, 504);
  UiClickControl(d, 551);
  UiMessage m;
  while (UiPeekMessage(&m)) UiDispatchMessage(&m);
  for (int32_t id : videoControls) EXPECT_FALSE(enabled(id)) << id;
  for (int32_t id : audioControls) EXPECT_TRUE(enabled(id)) << id;

  // Video clicked while the type is AVI, audio while it is MP4 or a still: back to Default.
  for (const auto& [type, click] : {std::pair{CONV_TYPE_AVI, 504}, std::pair{CONV_TYPE_MP4, 551},
                                    std::pair{CONV_TYPE_PNG, 551}, std::pair{CONV_TYPE_WAV, 551}}) {
    ToolDlgConvSetType(d, type);
    UiClickControl(d, click);
    while (UiPeekMessage(&m)) UiDispatchMessage(&m);
    EXPECT_EQ(ConvOutputTypeValue(), type == CONV_TYPE_WAV ? CONV_TYPE_WAV : CONV_TYPE_DEFAULT) << type;
  }
}

TEST(ConvDialog, RunsAndQueuesEachOutputType) {
  OptionDialogFixture f;
  ConvOutputTypeValue() = CONV_TYPE_DEFAULT;
  std::snprintf(Saved(), SWITCH_TEXT_SIZE, "%s", " /o");
  {
    FrontDialogDriver driver([](UiWindow dialog, const char*) { UiClickControl(dialog, 1); });
    ToolDlgConv(f.frame, "clip.avi");
  }
  const Calls calls = f.tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"ZELVideo64", "KivoConv", "\"clip.avi\"", "\"clip.mp4\"", "/o", f.Owner()}));

  // Batch mode, every type: one line per name into the output folder with the type's extension.
  const char* const extensions[CONV_TYPE_COUNT] = {"mp4", "avi", "wav", "mp4", "bmp", "jpg", "tga", "tif", "exr", "png"};
  for (int32_t type = 0; type < CONV_TYPE_COUNT; ++type) {
    queuedLines.clear();
    UiSetScriptedAnswers("yes");
    bool runGreyed = false;
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      runGreyed = !UiIsWindowEnabled(UiGetControl(dialog, 1));
      ToolDlgConvSetType(dialog, type);
      UiSetControlText(dialog, 500, "/out");
      UiClickControl(dialog, 620);
    });
    Boxes([&] { ToolDlgConv(f.frame, "\"clip.avi\" \"my clip.mov\""); });
    EXPECT_TRUE(runGreyed);
    const std::string e = extensions[type];
    const std::string switches = type == CONV_TYPE_WAV ? " /o /novideo" : type >= CONV_TYPE_BMP ? " /o /noaudio" : " /o";
    // A name that would keep its own extension gets "New_", as every proposed output does.
    const std::string first = type == CONV_TYPE_AVI ? "New_clip." : "clip.";
    EXPECT_EQ(queuedLines, (std::vector<std::string>{"cd " + f.folder.path.string(),
                                                     "KivoConv clip.avi \"/out/" + first + e + "\" " + switches,
                                                     "KivoConv \"my clip.mov\" \"/out/my clip." + e + "\" " + switches}))
        << type;
    ConvOutputTypeValue() = CONV_TYPE_DEFAULT;
    std::snprintf(Saved(), SWITCH_TEXT_SIZE, "%s", " /o");
  }
  // The output folder `Path` keeps the names bare.
  queuedLines.clear();
  UiSetScriptedAnswers("yes");
  {
    FrontDialogDriver driver([](UiWindow dialog, const char*) { UiClickControl(dialog, 620); });
    ToolDlgConv(f.frame, "\"clip.avi\" \"c.wav\"");
  }
  EXPECT_EQ(queuedLines, (std::vector<std::string>{"cd " + f.folder.path.string(), "KivoConv clip.avi clip.mp4  /o",
                                                   "KivoConv c.wav c.mp4  /o"}));

  FrontDialogDriver empty([](UiWindow dialog, const char*) {
    UiSetControlText(dialog, 500, "");
    UiClickControl(dialog, 1);
    UiClickControl(dialog, 2);
  });
  EXPECT_EQ(Boxes([&] { ToolDlgConv(f.frame, "clip.avi"); }), "Notice...: No output filename chosen.\n");
  EXPECT_EQ(f.tools.Calls().size(), 1u);
}

}  // namespace
