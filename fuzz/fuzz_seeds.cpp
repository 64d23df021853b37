// Writes the seed inputs of every fuzz target, one folder per target under the folder named on the
// command line, from the same writers and fixtures the tests use: main-format files and frames from
// the test frame writers of both generations and of revision f, sound blocks from the audio encoder,
// PNGs from the still-image writer, a settings store written through the registry layer, the
// program's own dialog templates and icons, stand-in players with self-play areas, Windows executables
// from the MinGW binutils, and the texts of the parsers' unit tests. Each input carries the control
// bytes its target reads first. Run by ctest before the targets' seed runs; scripts/fuzz starts the
// fuzzers from these.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/sys_info_fuzz_files.h"
#include "host/media/media_writers.h"
#include "host/registry/registry.h"
#include "host/sys/testing/pe_test_file.h"
#include "kivo/encode/testing/kivo1_test_frames.h"
#include "kivo/encode/kivo2_frame_fields.h"
#include "kivo/encode/testing/kivo2_test_streams.h"
#include "kivo/encode/testing/kivo2f_test_frames.h"
#include "kivo/encode/kivo_audio_encoder.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/encode/testing/kivo_test_sound_file.h"
#include "media/exr_image.h"
#include "media/exr_internal.h"
#include "media/testing/exr_test_files.h"
#include "media/testing/mov_test_file.h"
#include "korvane/korva_logo.h"
#include "korvane/testing/korva_test_decode.h"
#include "korvane/testing/korva_test_file.h"
#include "media/output_backends.h"
#include "media/still_front.h"
#include "media/testing/wav_test_file.h"
#include "platform/mem_alloc.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"
#include "resources/resources.h"
#include "shell/testing/self_play_test_file.h"
#include "stillimage/bmp.h"
#include "stillimage/jpeg.h"
#include "stillimage/png.h"
#include "stillimage/tga.h"
#include "stillimage/testing/tga_bmp_test_files.h"
#include "stillimage/tiff.h"

namespace {

namespace fs = std::filesystem;

fs::path root;

// The control bytes a target reads first, then the input proper.
template <class Body>
Bytes Join(const Bytes& control, const Body& body) {
  Bytes out;
  out.reserve(control.size() + body.size());
  out.insert(out.end(), control.begin(), control.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void TextSeeds(const std::string& target, const Bytes& control, const std::vector<std::string>& texts) {
  for (size_t i = 0; i < texts.size(); ++i) Seed(target, "text" + std::to_string(i), Join(control, texts[i]));
}

void BufFileSeeds() {
  // Byte 0 the line capacity, byte 1 the split: 255 puts everything in the file, less leaves a script.
  const std::string lines = "first line\nsecond line\r\n\nno end";
  TextSeeds("buf_file_fuzz", {20, 255}, {lines, std::string(300, 'x') + "\nshort\n", ""});
  TextSeeds("buf_file_fuzz", {7, 128}, {lines + lines, "\n\n\n\n\x01\x02\x03\x04\x05\x06\x07\x08"});
}

void TemplateAndIconSeeds() {
  for (int i = 0; ResourceDialogTexts[i]; ++i)
    Seed("dialog_template_fuzz", "dialogs" + std::to_string(i), Join({}, std::string(ResourceDialogTexts[i])));
  for (int i = 0; ResourceIconTexts[i]; ++i)
    Seed("window_icon_fuzz", "icons" + std::to_string(i), Join({}, std::string(ResourceIconTexts[i])));
}

void UiTextSeeds() {
  // Byte 0 is half the width to fit.
  std::string longName;
  while (longName.size() + 3 <= 255) longName += "\u540d";
  TextSeeds("ui_text_fuzz", {70},
            {"/home/user/videos/clip.kv2", "\u03a9\u0436\u65e5\u672c.png", "e\u0301te\u0301 \u05e9\u05dc\u05d5\u05dd",
             "\u0378\U0001F600 bad \xFF\xC3 bytes \xE6\x97", "two\r\nlines\tand a tab", longName,
             "\u0939\u093f\u0928\u094d\u0926\u0940 \u0915\u094d\u200d\u0937 \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 \ue000",
             "\u05e9\u05dc \u1781\u17d2\u1798\u17c2\u179a \u1019\u103c\u1014\u103a\u1019\u102c \u093f\u25cc",
             "n3_\u0628\u064e\u0628\u0628.kv2 \u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627 \u0644\u064e\u0627 \u064e"});
}

void FrameRangeSeeds() {
  // Frame count, rate, scale, terminator, then the text.
  const std::vector<std::string> texts = {
      "5-10",  "E2",   "5-",   "1-100, e9-e0 t5.5-t7",        "TS2.25", "te3-te5", "t1.9999999",
      "E2-3",  "5-t3", "T4294967295.9999999",              "TE4294967295.9999994-TS4294967294.9999994",
      "1-5,7;9\t11 ,; -2", "7-)rest", "/DataRate=2000(1-50) /KeyFrames=30(t1-te2) /M5(e3-e0)"};
  TextSeeds("frame_range_fuzz", {3, 40, 30, 1, 0}, texts);
  TextSeeds("frame_range_fuzz", {0, 1, 4, 0, 1}, {"1-5 e2)", "t0.5-te"});
}

void SwitchSeeds() {
  // Byte 0 the split between a saved text and the command text.
  TextSeeds("switch_parser_fuzz", {128},
            {"/Loop /AutoClose /F30 \"/home/a b.kv2\"", "/L /# /Tracks=1,2 /S30x1 film.kv2 /x1=5",
             "/T \"quoted /notaswitch\" /ForceFrameRate=29.97 ;;a;; /!"});
  TextSeeds("switch_parser_fuzz", {0}, {"/Loop", ""});
  TextSeeds("korva_play_switches_fuzz", {100},
            {"/L5 /Window2 /S /T1 /! /L2 /NoCaption clip", "/Window1104 /F-40 /W-2 /H-1 /Tracks0;2;9 /Device\"dev\" a b",
             "/X-100000 /Y7 /Simulate0 /ExtraMem-1 /NoBorder /OnTop /Sound9 /DirectSound /WinAudio /F /L /P"});
}

void CompressSwitchSeeds() {
  TextSeeds("kivo_compress_switches_fuzz", {},
            {"\"/tmp/in put.kv2\" /V1 /NoDeblock /K30 /O /T3 \"/tmp/out dir/x\"", "in.png /Text - /L2 out",
             "a.kv2 b /V999999 /Slices8 /HeavyVAQ /KivoAudio11Deprecated /Nits99999",
             "a b /Kivo1Old /LightVAQ /NoSound /SoundCompress7 /KivoAudio1Deprecated",
             "a b /D(1-5)3000 /M2(e3-e0) /KeyFrames(t1) /DataRateByQuality0.5 /KeyRate9",
             "a b /Alpha /I(1-10) /F29.97 /-V /V3 /Kivo2 /KivoAudio2 /Tempograph\"x y\" /CPUs2 /$400",
             "shot???.png*1-60 out.kv2 /o /#", "/V2+2048+16384 /Text\"quoted /V1\" x y"});
}

void KorvaCompressSwitchSeeds() {
  TextSeeds("korva_compress_switches_fuzz", {},
            {"shot???.png*1-60 out.krv /o /#", "\"/tmp/in put.kv2\" \"/tmp/out dir/x\" /Ring /Interlaced /Doubled",
             "a b /K0 /HeightMode7 /AutoKey101 /V99 /PreviewFrames0 /Colors300 /PalEvery0 /PalStart-5",
             "a b /PalRotate999 /PalMode9 /Halftone2 /WinColors1 /PalFile\"p a l.png\" /CPUs2",
             "a b /D(1-5)3000 /M2(e3-e0) /KeyFrames(t1) /DataRate-1 /I(1-10) /F29.97 /A15",
             "a b /KorvaneAudio /L0 /NoSound /SoundCompress100 /OutputSndRate22050 /InputTrack1",
             "a b /-Ring /Ring /-Ring /Tempograph\"x y\" /Crop(1-3 /Foo"});
}

void PlayerSwitchSeeds() {
  // Byte 0: bit 0 the screen-saver mode, the rest where the saved quick-play text ends.
  TextSeeds("player_switches_fuzz", {0},
            {":2048 /L2 /F /Zoom2 /Display11100 clip.kv2", "/L /T1;2;3 /Speakers6 /Device\"USB Audio\" /SRT\"a b.srt\"",
             "/Window201 /NoBorder /Fill /ZoomW1.5 /Zh2;3 /X-10 /Y20 /Draw3 /DrawD3D11 /SetScreenW640 /SetScreenH480",
             "/-L /L3 /F120 /-F /Simulate1000000 /ReadBuffer99999999999 /Disable15 /Foo"});
  TextSeeds("player_switches_fuzz", {129}, {"/Zoom2 /Loop /Width640 /!", "/W640 /L3 /Draw2D /!"});
}

void AnaWordSeeds() {
  std::string many;
  for (int i = 0; i < 260; ++i) many += "/s ";
  TextSeeds("ana_words_fuzz", {},
            {"a.kv2 b.kvo /s", "\"/my clips/a b.kv2\" /s", "ab\"c d\"e f", "\"unclosed text", "/? a.kv2",
             "1 2 3 4 5 6 7 8 9 10", "", many, "\t\n\v\f\r x"});
}

// Frame-size blocks and view scripts: one file of 100 frames, two of different rates, eight of three.
void AnaViewSeeds() {
  const auto file = [](Bytes* out, uint8_t numerator, uint8_t denominator, uint8_t frames, uint32_t size) {
    out->insert(out->end(), {numerator, denominator, frames});
    for (uint8_t i = 0; i < frames; ++i)
      for (int b = 0; b < 4; ++b) out->push_back(uint8_t((size + 997u * i + (i % 25 == 0)) >> (8 * b)));
  };
  const Bytes script = {0, 1, 1, 60, 1, 60, 2, 40, 3, 200, 3, 3, 4, 90, 5, 0, 6, 5, 7, 0, 0, 4, 1, 255, 0, 8, 1, 30};
  Bytes one = {0};
  file(&one, 0, 0, 100, 800);
  one.insert(one.end(), {120, 100});
  one.insert(one.end(), script.begin(), script.end());
  Bytes two = {1};
  file(&two, 0, 0, 50, 3000000000u);
  file(&two, 29, 0, 60, 1500);
  two.insert(two.end(), {0, 0});
  two.insert(two.end(), script.begin(), script.end());
  Bytes eight = {7};
  for (uint8_t f = 0; f < 8; ++f) file(&eight, f, f, uint8_t(f % 4), 100);
  eight.insert(eight.end(), {255, 255});
  eight.insert(eight.end(), script.begin(), script.end());
  Seed("ana_view_fuzz", "one", one);
  Seed("ana_view_fuzz", "two", two);
  Seed("ana_view_fuzz", "eight", eight);
}

void CpuListSeeds() {
  TextSeeds("platform_cpulist_fuzz", {}, {"0-7\n", "0,2-5,9\n", "0\n", "0-2147483647\n", "3-1\n", "", "0-63,64-127"});
}

void InputSwitchSeeds() {
  TextSeeds("input_switches_fuzz", {},
            {"/Alpha /AlphaPremulIn /AlphaPremulOut", "/Z3000 /PointSample /NoAlphaWarn", "/F29.97 /A30000;1001",
             "/ForceFrameRate-4000 /ForceRec709Input", "/Include(e0)/L", "/I(1-10) /I(20) film.mp4"});
}

void FilterSwitchSeeds() {
  TextSeeds("filter_switches_fuzz", {},
            {"/X8 /W100 /Crop1,2,3,4 /Y4 in.mp4", "/Scale640 /PointSample", "/Denoise0.2,3(1-10) /TemporalDenoise",
             "/Deinterlace10/FlipV(e9-e0)/RotateLeft", "/Brightness0,1(t1.5-t3) /Gamma1.2x",
             "/Pad1920,1080 /Smooth50 /Contrast0.7 /BlackClamp3 /Saturation0", "\"/Crop1\" /Crop(1-"});
}

void ListNameSeeds() {
  // Byte 0: how many series names exist; byte 1 the size of a last name buffer.
  static const char kControls[] = "nul\0byte\ncr\ronly\r";
  const std::vector<std::string> lists = {
      "clip.kv2 /i(1-4;8) /Loop3\n# comment /L2\n\n  other.kv2\r\n",
      "shot???.png*5-1\nshot?.png*9-12\nshot???.png*1000-1001\n",
      "open?.png*3\nopen??.png\n/abs/l2/x.png /L2 /I(e)\n",
      "bad.kv2 /i(zz)\nq?.png*1-2 /L3 /i(1)\n*\nx?*-5\ny?*5-\nz?*99999999999\n",
      "w?.png*1073741822-1073741823\nv?.png*4294967294\n",
      std::string(kControls, sizeof kControls - 1) + std::string(40000, 'L') + "\n" + std::string(20000, '?') + "*7\n",
      "w" + std::string(15000, '?') + ".png*1073741822-1\n"};
  TextSeeds("list_names_fuzz", {6, 9}, lists);
  TextSeeds("list_names_fuzz", {0, 0}, lists);
}

void SelfPlaySeeds() {
  const int32_t forms[] = {SELF_PLAY_WIDE_512, SELF_PLAY_WIDE_256, SELF_PLAY_NARROW};
  const std::string texts[] = {":2048 /L", ":512 :1024 /L", ""};
  for (int i = 0; i < 3; ++i) {
    Seed("self_play_fuzz", "player" + std::to_string(i), Join({}, SelfPlayTestPlayer(forms[i], texts[i])));
  }
}

void FrontNameSeeds() {
  // Byte 0: the output kind (low 5 bits) and the sniffer's flags (bits 5 and 6); then a selection text
  // whose lines are a file set, and the bytes of a sniffed file.
  std::string shots = "shot0001.png";
  for (int n = 2; n <= 30; ++n) shots += "\nshot" + std::string(n < 10 ? "000" : "00") + std::to_string(n) + ".png";
  std::string plain = "f10.png";
  for (int n = 1; n <= 120; ++n) plain += "\nf" + std::to_string(n) + ".png";
  TextSeeds("front_names_fuzz", {0x60},
            {shots, plain, "take2/img05.png\ntake2/img01.png\ntake2/img04.png\ntake2/img06.png",
             "img01.png\n\"img01.png\" \"bigimg01.png\" \"img02.png\"\nimg02.png\nbigimg01.png",
             "x205.png\nx200.png\nx201.png\nx204.png\nx206.png\nx209.png\nx2010.png",
             "clip_20241130_0001.png\nclip_20241130_0002.png\nn12345678901234567890.png",
             "\"my clip.avi\" \"/v/a.wav\" \"dir.v1/file\" .hidden ? \"unclosed", "KVOz", "KRV2"});
  TextSeeds("front_names_fuzz", {0x2F}, {"shot???.png*1-240", "\"a.exe|8192\" b|x"});
  const KivoTestFile film = KivoTestMakeFile(32, 32, 1, 12, [](int) {
    return Kivo2TestMakePicture(32, 32, [](int p, int x, int y) { return (x + y * 3 + p * 50) & 255; });
  });
  if (!film.error.empty()) std::exit(1);
  const std::string video(film.bytes.begin(), film.bytes.end());
  TextSeeds("front_names_fuzz", {0x60}, {video});
  for (int32_t form : {SELF_PLAY_WIDE_512, SELF_PLAY_WIDE_256, SELF_PLAY_NARROW})
    Seed("front_names_fuzz", "player" + std::to_string(form),
         Join({0x20}, SelfPlayTestPlayer(form, ":2048 /L", 2048) + video));
  const std::string exe = PeTestMakeExe("STRINGTABLE\nBEGIN\n  16, \":8192 /L~~~\"\nEND\n");
  if (exe.empty() || exe.size() > 8192) std::exit(1);
  Seed("front_names_fuzz", "windows_player", Join({0x60}, exe + std::string(8192 - exe.size(), '\0') + video));
}

void BatchListSeeds() {
  TextSeeds("batch_list_fuzz", {0x51},
            {"Cd \"/clips/out\"\r\nKivo2c \"/clips/my shot???.png*1-3\" clip.kv2 /KeyRate1\r\n  Wait 2\r\n# comment\r\n",
             "# Running: Kivoc a b\r\n# Done: cd /a\r\ncd /A\r\nCD /a\r\nWait until 12:15am\r\nPause now\r\n",
             "\"/r/x.zlst\" /r /D /d\"q /D\"", "Wait 99999999999 h\rWait\runtil\nWait until 25:99\n",
             std::string("Kivoc a\0b /D\n\tcd \"\0\"\n", 20), "\"unclosed quote and \"words\" Wait 3 m"});
}

void XdgTypeSeeds() {
  // A mimeapps.list, a zero byte, a desktop entry.
  const std::string sep(1, '\0');
  TextSeeds("xdg_types_fuzz", {},
            {"[Added Associations]\nx/y=z.desktop;\n[Default Applications]\nvideo/x-kivo2=Old.desktop;\n" + sep +
                 "[Desktop Entry]\nType=Application\nName=Kivo 2 Video\nExec=\"/opt/my tools/ZELVideo64\" kivoplay /! %f\n",
             "[Default Applications]\r\n video/x-kivo = a.desktop;b.desktop\r\n[Default Applications\n" + sep +
                 "[Desktop Entry]\nExec=\"/opt/unbalanced\nName=a\\sb\\\\c\\n\n",
             sep + "[Other]\nExec=x\n[Desktop Entry]\nExec=/usr/bin/kivoplay %f\n#Exec=y\n",
             "video/x-korvane=k.desktop\n" + sep + "/x/$HOME/`q`/\"/\\/100%/p"});
}

void OptionDialogSeeds() {
  // Byte 0 the dialog (0 Korvane compressor, 1 and 2 the mixers, 3 converter, 4 and 5 the players,
  // 6 the video-to-executable dialog, 7 the Kivo compressor), then the saved switches.
  const std::vector<std::pair<uint8_t, std::string>> texts = {
      {0, " /o /L6 /v16 /f24 /a12 /autokey20 /doubled /ring /d50 /outputsndrate8000 /colors9 /palfile\"p q.bmp\""
          " /wincolors1 /halftone2 /palmode2 /xyz5"},
      {0, " /nosound /L-1 /PalMode9 /Halftone5 /WinColors7 /interlaced /keyframes30(t5.5-t10) /d-1"},
      {1, " /o /L4 /t0 /f30 /outputsndrate48000 /inputtrack2 /xyz"},
      {2, " /L100 /t3 /TrackID"},
      {3, " /o /f24 /a12 /smooth1 /novideo /noaudio /alpha /alphapremulin /noalphawarn /pointsample /xyz"},
      {3, " /inputtrack-1 /Z21000 /crop8,0,320,240(1-e10)"},
      {4, " /L /f30 /ontop /speakers6 /directsound /noalpha /flipalpha /Disable9 /srt\"my subs.srt\" /nits80"},
      {4, " /L'a b' /f\"x /y\" /x-8 /Device2 /T1;2 /setscreenw1920"},
      {5, " /Window7 /window2 /noborder /extramem0 /prefill /soundonly /L1 /f"},
      {5, " /xyz"},
      {6, "/L /nocaption " + std::string(300, 'x')},
      {6, std::string("\"\"\"\x7f       \"\"\"")},
      {7, " /v3 /slices8 /novaq /o /i(1-100) /d500000 /smooth1 /f30 /a25;1 /L6 /inputtrack2 /outputsndrate48000"
          " /alpha /pointsample /noalphawarn /xyz"},
      {7, " /v1 /kivo1old /kivoaudio11deprecated /nodeblock /heavyvaq /nosound /Z21000 /f\"x /y\" /o'a /b'"},
  };
  for (size_t i = 0; i < texts.size(); ++i)
    Seed("option_dialogs_fuzz", "text" + std::to_string(i), Join({texts[i].first}, texts[i].second));
}

void RangeEditSeeds() {
  // The kind mask, then the switch text.
  TextSeeds("range_edit_fuzz", {3},
            {" /i(1-100) /d500000 /smooth1", " /d-1 /m3 /peakdatarate1000 /m250000 /keyframes1 /keyframes30(t5.5-t10)",
             " /i(5) /i(1-2) \"a b.avi\" /o /xyz5", " /i(1- /d2000 /inputtrack2 /d999"});
  Seed("range_edit_fuzz", "lossless",
       Join({7}, std::string(" /d-1(e5-e) /fliph /flipv(s) /rotateleft /crop8,0,320,240(1-e10) /scale640,-1")));
  Seed("range_edit_fuzz", "filters",
       Join({7}, std::string(" /deinterlace9 /brightness0.5,1.5 /denoise0.05,3 /temporaldenoise0.03 /gamma2.2"
                             " /blackclamp0.1 /contrast0.25 /saturation0 /pad640,480(te2-te) /pointscale-0.5,0")));
}

void PeSeeds() {
  // Executables made by the MinGW binutils from resource scripts, with strings in blocks 1 and 2.
  const std::string scripts[] = {"STRINGTABLE\nBEGIN\n  3, \"three\"\n  16, \":8192 /L\"\n  17, \"seventeen\"\nEND\n",
                                 "STRINGTABLE\nBEGIN\n  16, \":4096\"\nEND\n"};
  for (int i = 0; i < 2; ++i) {
    const std::string exe = PeTestMakeExe(scripts[i]);
    if (exe.empty()) {
      std::fprintf(stderr, "fuzz_seeds: the MinGW binutils could not make an executable\n");
      std::exit(1);
    }
    Seed("pe_resources_fuzz", "strings" + std::to_string(i), Join({}, exe));
  }
}

void SubtitleSeeds() {
  TextSeeds("kivo_subtitles_fuzz", {},
            {"1\n00:00:01,000 --> 00:00:02,500\nHello\nsecond line\n\n"
             "2\n00:00:03,000 --> 00:00:04,000 X1:10 X2:20\n<i>italic</i>\n\n\n",
             "\xEF\xBB\xBF" "1\r\n00:01:00,000 --> 00:01:01,000\r\nCaf\xE9\r\n",
             "1\n00:00:01,000 --> 0"});
}

void SettingsSeeds() {
  // The store comes from the registry layer itself; the target reads the first half of its input as
  // the store and the second as win.ini, so the shorter half is padded with line ends.
  const fs::path config = root / "settings_store_work";
  fs::create_directories(config);
  setenv("ZEL_CONFIG_DIR", config.c_str(), 1);
  RegistryKey* key = RegistryCreateKey(REGISTRY_USER, "Software\\ZEL Softworks\\ZEL Video Tools", 0);
  RegistrySetString(key, "Path", "/home/user/video \"one\".kv2");
  RegistrySetDword(key, "X", 42);
  const uint8_t raw[] = {0, 1, 2, 0xFF};
  RegistrySetValue(key, "a", 3, raw, sizeof raw);
  RegistryCloseKey(key);
  std::ifstream in(config / "registry", std::ios::binary);
  std::string store((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsetenv("ZEL_CONFIG_DIR");
  fs::remove_all(config);
  std::string profile = "; comment\n[ZEL Video Tools]\nPath = \"/in quotes\"\r\nX=  42 \n[Other]\nNoEquals\n";
  std::string& shorter = store.size() < profile.size() ? store : profile;
  shorter.append(std::max(store.size(), profile.size()) - shorter.size(), '\n');
  Seed("settings_store_fuzz", "store_and_profile", Join({}, store + profile));
}

void PngSeeds() {
  struct Case {
    int width, height, flags;
    bool alpha;
  } cases[] = {{5, 3, 42, false}, {16, 16, 1, true}, {7, 9, 4 | 0x90, true}, {1, 1, 12, false}};
  for (const Case& c : cases) {
    std::vector<uint32_t> image(size_t(c.width) * size_t(c.height));
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint32_t(i * 2654435761u) | (c.alpha ? 0 : 0xFF000000);
    void* block = nullptr;
    uint32_t size = 0;
    ImgPngRows rows{image.data(), c.width * 4, c.width, c.height, c.alpha};
    if (ImgPngSaveFrom({nullptr, &block, &size}, nullptr, &rows, c.flags, 0, nullptr) != IMG_OK) std::exit(1);
    const auto* bytes = static_cast<const uint8_t*>(block);
    Seed("png_load_fuzz", std::to_string(c.width) + "x" + std::to_string(c.height) + "_" + std::to_string(c.flags),
         Bytes(bytes, bytes + size));
    std::free(block);
  }
}

void JpegSeeds() {
  // Colour and grey JPEGs from the still-image writer at a few qualities, and one with a restart
  // interval and a comment in front of its frame; the first bytes (the SOI) double as round-trip choices.
  const struct {
    int32_t width, height, quality;
    bool grey;
  } cases[] = {{19, 11, 75, false}, {8, 8, 100, true}, {33, 17, 5, false}, {40, 24, 50, true}};
  for (const auto& c : cases) {
    ImgDescriptor image;
    if (ImgDescriptorAlloc(&image, c.width, c.height, c.grey ? 8 : 24) != IMG_OK) std::exit(1);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < image.rowBytes; ++x) image.pixels[y * image.rowBytes + x] = uint8_t(x * 7 + y * 13 + (x * y) % 29);
    void* block = nullptr;
    uint32_t size = 0;
    if (ImgJpegEncode({nullptr, &block, &size}, &image, c.quality, 0) != IMG_OK) std::exit(1);
    const auto* bytes = static_cast<const uint8_t*>(block);
    Bytes file(bytes, bytes + size);
    std::free(block);
    ImgDescriptorFree(&image);
    Seed("jpeg_load_fuzz", std::to_string(c.width) + "x" + std::to_string(c.height) + "_q" + std::to_string(c.quality), file);
    if (c.quality == 50) {
      const Bytes extra = {0xFF, 0xDD, 0, 4, 0, 0, 0xFF, 0xFE, 0, 4, 'h', 'i'};
      file.insert(file.begin() + 2, extra.begin(), extra.end());
      Seed("jpeg_load_fuzz", "segments", file);
    }
  }
}

Bytes Pattern(size_t count, uint32_t seed) {
  Bytes b(count);
  for (size_t i = 0; i < count; ++i) b[i] = uint8_t((i / 3 * seed) % 7 * 37);
  return b;
}

// Bilevel TIFF files with one fax strip of hand-coded rows ('0' and '1', spaces ignored): Modified
// Huffman, T.4 one- and two-dimensional (with an EOL before every row) and T.6 (ending with an EOFB).
void TiffFaxSeeds() {
  const std::string eol = "000000000001 ";
  const std::string row1d = "1000 11 1000 ";  // white 3, black 2, white 3
  struct Case {
    const char* name;
    uint32_t compression, t4Options;
    std::string bits;
  } cases[] = {{"mh", 2, 0, row1d + "000000 10011"},
               {"t4_1d", 3, 0, eol + row1d + eol + "10011"},
               {"t4_2d", 3, 1, eol + "1 " + row1d + eol + "0 1 1 1"},
               {"t6", 4, 0, "001 1110 010 1 1 1 1 " + eol + eol}};
  for (const Case& c : cases) {
    Bytes strip;
    int filled = 0;
    for (char bit : c.bits) {
      if (bit != '0' && bit != '1') continue;
      if (filled % 8 == 0) strip.push_back(0);
      if (bit == '1') strip.back() = uint8_t(strip.back() | 0x80 >> (filled % 8));
      ++filled;
    }
    Bytes f(8, 0);
    f[0] = f[1] = 'I', f[2] = 42, f[4] = 8;
    f.insert(f.end(), strip.begin(), strip.end());
    if (f.size() & 1) f.push_back(0);
    uint32_t dirAt = uint32_t(f.size());
    f[4] = uint8_t(dirAt), f[5] = uint8_t(dirAt >> 8);
    const uint32_t entries[][4] = {{256, 4, 1, 8}, {257, 4, 1, 2}, {258, 3, 1, 1}, {259, 3, 1, c.compression},
                                   {262, 3, 1, 0}, {273, 4, 1, 8}, {277, 3, 1, 1}, {278, 4, 1, 2},
                                   {279, 4, 1, uint32_t(strip.size())}, {292, 4, 1, c.t4Options}};
    auto put = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) f.push_back(uint8_t(v >> (8 * i)));
    };
    put(uint32_t(std::size(entries)), 2);
    for (const auto& e : entries) put(e[0], 2), put(e[1], 2), put(e[2], 4), put(e[3], 4);
    put(0, 4);
    Seed("tiff_load_fuzz", std::string("fax_") + c.name, f);
  }
}

// A JPEG-compressed TIFF (compression 7) as libtiff writes them: the tables of a stream from our JPEG
// writer go to the JPEGTables field, the rest of the stream (frame, scan and data) is the one strip.
void TiffJpegSeed() {
  ImgDescriptor image;
  if (ImgDescriptorAlloc(&image, 24, 16, 24) != IMG_OK) std::exit(1);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < image.rowBytes; ++x) image.pixels[y * image.rowBytes + x] = uint8_t(x * 5 + y * 11);
  void* block = nullptr;
  uint32_t size = 0;
  if (ImgJpegEncode({nullptr, &block, &size}, &image, 80, 0) != IMG_OK) std::exit(1);
  ImgDescriptorFree(&image);
  const Bytes stream(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
  std::free(block);
  Bytes tables = {0xFF, 0xD8}, strip = {0xFF, 0xD8};
  size_t at = 2;
  while (at + 4 <= stream.size() && stream[at] == 0xFF && stream[at + 1] != 0xDA) {
    size_t length = 2 + (size_t(stream[at + 2]) << 8 | stream[at + 3]);
    Bytes& to = stream[at + 1] == 0xDB || stream[at + 1] == 0xC4 ? tables : strip;
    to.insert(to.end(), stream.begin() + long(at), stream.begin() + long(std::min(at + length, stream.size())));
    at += length;
  }
  strip.insert(strip.end(), stream.begin() + long(std::min(at, stream.size())), stream.end());
  tables.insert(tables.end(), {0xFF, 0xD9});
  Bytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  f.insert(f.end(), strip.begin(), strip.end());
  if (f.size() & 1) f.push_back(0);
  const uint32_t tablesAt = uint32_t(f.size());
  f.insert(f.end(), tables.begin(), tables.end());
  if (f.size() & 1) f.push_back(0);
  const uint32_t dirAt = uint32_t(f.size()), bitsAt = dirAt + 2 + 12 * 12 + 4;
  for (int i = 0; i < 4; ++i) f[4 + i] = uint8_t(dirAt >> (8 * i));
  const uint32_t entries[][4] = {{256, 4, 1, 24}, {257, 4, 1, 16}, {258, 3, 3, bitsAt}, {259, 3, 1, 7},
                                 {262, 3, 1, 6}, {273, 4, 1, 8}, {277, 3, 1, 3}, {278, 4, 1, 16},
                                 {279, 4, 1, uint32_t(strip.size())}, {284, 3, 1, 1}, {296, 3, 1, 2},
                                 {347, 7, uint32_t(tables.size()), tablesAt}};
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  put(uint32_t(std::size(entries)), 2);
  for (const auto& e : entries) put(e[0], 2), put(e[1], 2), put(e[2], 4), put(e[3], 4);
  put(0, 4);
  put(8, 2), put(8, 2), put(8, 2);
  Seed("tiff_load_fuzz", "jpeg_tables", f);
}

// TIFF files from our writer (one strip and several, RGB and RGBA), the same with the compression set
// to none and PackBits, and a two-page chain.
void TiffSeeds() {
  struct Case {
    int32_t width, height, alpha;
  } cases[] = {{13, 7, 0}, {40, 30, 1}, {120, 200, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> rows(size_t(c.width) * c.height * 4);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 5 + i / 97);
    void* block = nullptr;
    uint32_t size = 0;
    if (ImgTiffSaveFrom({nullptr, &block, &size}, rows.data(), c.width * 4, c.width, c.height, c.alpha) != IMG_OK) std::exit(1);
    Bytes file(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + (c.alpha ? "_rgba" : "_rgb");
    Seed("tiff_load_fuzz", name, file);
    uint32_t dir = file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24;
    uint32_t compressionValue = dir + 2 + 12 * 3 + 8;  // the fourth entry is Compression
    for (uint32_t compression : {1u, 32773u}) {
      Bytes variant = file;
      variant[compressionValue] = uint8_t(compression), variant[compressionValue + 1] = uint8_t(compression >> 8);
      Seed("tiff_load_fuzz", name + "_c" + std::to_string(compression), variant);
    }
    Bytes chain = file;  // the directory's next offset points at a second copy of it
    uint32_t entries = file[dir] | file[dir + 1] << 8;
    uint32_t nextAt = dir + 2 + 12 * entries, copy = uint32_t(chain.size());
    chain.insert(chain.end(), file.begin() + dir, file.end());
    for (int i = 0; i < 4; ++i) chain[nextAt + i] = uint8_t(copy >> (8 * i));
    Seed("tiff_load_fuzz", name + "_chain", chain);
  }
  TiffFaxSeeds();
  TiffJpegSeed();
}

void BmpAndTgaSeeds() {
  // BMPs of 1, 8 (plain and run-length coded) and 24 bits from the still-image writer.
  const int32_t depths[] = {1, 8, 8, 24};
  for (int i = 0; i < 4; ++i) {
    ImgDescriptor image;
    if (ImgDescriptorAlloc(&image, 13, 7, depths[i]) != IMG_OK) std::exit(1);
    ImgDescriptorSetGreyRamp(&image);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < image.rowBytes; ++x) image.pixels[y * image.rowBytes + x] = uint8_t(x / 3 + y * 9);
    void* block = nullptr;
    uint32_t size = 0;
    if (ImgBmpSaveFrom({nullptr, &block, &size}, &image, i == 2) != IMG_OK) std::exit(1);
    const auto* bytes = static_cast<const uint8_t*>(block);
    Seed("bmp_load_fuzz", "depth" + std::to_string(depths[i]) + "_" + std::to_string(i), Bytes(bytes, bytes + size));
    std::free(block);
    ImgDescriptorFree(&image);
  }
  // Layouts the writer never makes: RLE4, 4 bits, bit fields in a V5 header, OS/2, top-down.
  const Bytes palette16(64, 0x40);
  Seed("bmp_load_fuzz", "rle4", Bmp({8, 2, 4, 2, 40, 0, {}}, palette16, {5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 8, 0x77, 0, 1}));
  Seed("bmp_load_fuzz", "four", Bmp({5, 2, 4, 0, 40, 0, {}}, palette16, Pattern(8, 3)));
  Seed("bmp_load_fuzz", "rgb565_v5", Bmp({3, 2, 16, 3, 124, 0, {0xF800, 0x07E0, 0x001F}}, {}, Pattern(16, 7)));
  Seed("bmp_load_fuzz", "fields32", Bmp({3, 2, 32, 3, 40, 0, {0x3FF00000, 0xFFC00, 0x3FF}}, {}, Pattern(24, 11)));
  Seed("bmp_load_fuzz", "os2", Bmp({9, 3, 1, 0, 12, 0, {}}, {0, 0, 0, 255, 255, 255}, Pattern(40, 13)));
  Seed("bmp_load_fuzz", "topdown", Bmp({3, -3, 24, 0, 40, 0, {}}, {}, Pattern(36, 17)));
  // TGAs with and without alpha and run-length coding from the writer.
  fs::create_directories(root / "tga_load_fuzz");
  std::vector<uint32_t> pixels(9 * 5);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 4 ? uint32_t(i * 2654435761u) : 0x80FF0000;
  for (int kind = 0; kind < 4; ++kind) {
    const std::string path = (root / "tga_load_fuzz" / ("kind" + std::to_string(kind))).string();
    if (ImgTgaSaveBuffer(path.c_str(), pixels.data(), 9 * 4, 9, 5, kind & 1, kind >> 1) != IMG_OK) std::exit(1);
  }
  // Colour-mapped, grey and 16-bit TGAs.
  Bytes map = Pattern(3 * 4, 19);
  map.insert(map.end(), {0, 1, 2, 3, 3, 2, 1, 0});
  Seed("tga_load_fuzz", "mapped", Tga({1, 8, 0, 4, 2, 1, 24, 4}, map));
  Seed("tga_load_fuzz", "mapped16_rle", Tga({9, 8, 0x20, 4, 2, 1, 16, 2}, {0xFF, 0x7F, 0, 0, 0x83, 1, 0x81, 0, 0x81, 1}));
  Seed("tga_load_fuzz", "grey_rle", Tga({11, 8, 0, 5, 3, 0, 0, 0}, {0x84, 9, 2, 1, 2, 3, 0x81, 7, 0x83, 200}));
  Seed("tga_load_fuzz", "sixteen", Tga({2, 16, 0x20, 3, 2, 0, 0, 0}, Pattern(12, 23)));
}

// The still-image front: every still seed of the library's targets, with no type hint and with a
// hint of another type (control byte 0: the hint).
void StillFrontSeeds() {
  const char* const targets[] = {"png_load_fuzz", "tga_load_fuzz", "tiff_load_fuzz", "bmp_load_fuzz", "jpeg_load_fuzz"};
  for (uint8_t type = 1; type <= 5; ++type)
    for (const auto& entry : fs::directory_iterator(root / targets[type - 1])) {
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string name = std::string(targets[type - 1]).substr(0, 4) + entry.path().filename().string();
      Seed("still_front_fuzz", name, Join({0}, file));
      Seed("still_front_fuzz", name + "_hint", Join({uint8_t(type % 5 + 1)}, file));
    }
  // A BMP header of a vast image with a JPEG behind it, hinted as a JPEG: the loads describe two
  // different images.
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  Bytes file = read(root / "bmp_load_fuzz" / "rgb565_v5");
  const Bytes jpeg = read(root / "jpeg_load_fuzz" / "19x11_q75");
  file.resize(std::min<size_t>(file.size(), 14 + 124));
  const uint8_t vast[8] = {0x48, 0x59, 0x73, 0, 66, 0, 0, 0};  // 7,559,496 x 66
  std::copy(vast, vast + 8, file.begin() + 18);
  file.insert(file.end(), jpeg.begin(), jpeg.end());
  Seed("still_front_fuzz", "bmp_vast_jpeg_hint", Join({uint8_t{STILL_TYPE_JPEG}}, file));
}

void SysInfoSeeds() {
  // This machine's own files, each ended by a zero byte; a missing one is empty.
  std::string bytes;
  for (const char* file : kSysInfoFuzzFiles) {
    std::ifstream in(std::string("/") + file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes += text.substr(0, 4096) + '\0';
  }
  Seed("sys_info_fuzz", "this_machine", Join({}, bytes));
  // The damaged files of the unit tests, by name; the others are empty: a vendor file too short,
  // MemTotal beyond any machine, an online list to 2147483647, padded firmware strings.
  const std::string cpu = "sys/devices/system/cpu/", pci = "sys/bus/pci/devices/0000:00:02.0/";
  const std::pair<std::string, std::string> damaged[] = {
      {"proc/meminfo", "MemTotal: 99999999999999999999999 kB\nSwapTotal: -5 kB\n"},
      {"proc/cpuinfo", "model name"},
      {cpu + "online", "0-2147483647\n"},
      {cpu + "cpu0/topology/core_cpus_list", "\x01\x02"},
      {cpu + "cpu0/cache/index0/level", "x"},
      {cpu + "cpu0/cache/index0/size", "99999999999999999999K"},
      {"sys/class/dmi/id/board_vendor", "bhyve  \n"},
      {"sys/class/dmi/id/board_name", " bhyve \x01"},
      {pci + "class", "0x030000"},
      {pci + "vendor", "0"},
      {pci + "mem_info_vram_total", "x"},
  };
  bytes.clear();
  for (const char* file : kSysInfoFuzzFiles) {
    for (const auto& [name, text] : damaged)
      if (name == file) bytes += text;
    bytes += '\0';
  }
  Seed("sys_info_fuzz", "damaged", Join({}, bytes));
}

void PatternSeeds() {
  // Targets that read their input as fields: a few plain patterns of bytes.
  for (int i = 0; i < 3; ++i) {
    Bytes bytes(64 + 32 * i);
    for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = uint8_t(i == 0 ? 0 : j * (i == 1 ? 37 : 101) + i);
    Seed("kivo_compress_fuzz", "pattern" + std::to_string(i), bytes);
    bytes[0] = uint8_t(4 * i), bytes[1] = uint8_t(16 + i), bytes[2] = uint8_t(i * 12);
    Seed("kivo2f_frame_fuzz", "pattern" + std::to_string(i), bytes);
  }
}

void AudioSeeds() {
  // Byte 0: coding (0 interleaved, 1 per channel, 2 the newer layout), channels - 1 at bit 2, rate
  // index at bit 3; byte 1: the output ring's room in 64-byte steps.
  const uint32_t encoderFlags[] = {0, KIVO_AUDIO_ENC_PER_CHANNEL, KIVO_AUDIO_ENC_NEW_LAYOUT};
  const uint32_t rates[] = {8000, 22050, 44100, 48000};
  for (uint32_t coding = 0; coding < 3; ++coding) {
    for (uint32_t channels = 1; channels <= 2; ++channels) {
      const uint32_t rateIndex = (coding + channels) % 4, rate = rates[rateIndex];
      KivoAudioEncoder* encoder = KivoAudioEncoderOpen(rate, channels, encoderFlags[coding]);
      if (!encoder) std::exit(1);
      Bytes seed = {uint8_t(coding | (channels - 1) << 2 | rateIndex << 3), 40};
      for (int block = 0, sample = 0; block < 3; ++block) {
        uint8_t* in;
        uint32_t room;
        KivoAudioEncoderInput(encoder, &in, &room);
        for (uint32_t i = 0; i + 1 < room; i += 2, ++sample) {
          const int16_t v = int16_t(8000 * std::sin(sample * 0.05) + (sample * 7919 % 601) - 300);
          std::memcpy(in + i, &v, 2);
        }
        const uint8_t* packet;
        uint32_t size;
        KivoAudioEncode(encoder, 8, room, &packet, &size, nullptr);
        seed.insert(seed.end(), packet, packet + size);
      }
      MemFreeBlock(encoder);
      Seed("kivo_audio_decode_fuzz", "coding" + std::to_string(coding) + "_" + std::to_string(channels) + "ch", seed);
    }
  }
}

void FrameSeeds() {
  // Byte 0: width 16 + 24 x (low nibble), height 16 + 20 x (high nibble); byte 1: alpha, fifth
  // plane, key frame, then slices - 1 in the high nibble; byte 3: the slices decoded.
  struct Case {
    uint8_t size, shape;
  } cases[] = {{0x11, 0x04}, {0x53, 0x37}, {0x82, 0x20}, {0xF6, 0x71}, {0x40, 0x16}};
  uint64_t seed = 1;
  for (const Case& c : cases) {
    Kivo2TestFrameShape shape;
    shape.width = 16 + (c.size & 15) * 24;
    shape.height = 16 + (c.size >> 4) * 20;
    shape.alphaPresent = c.shape & 1, shape.hdrPresent = c.shape & 2, shape.key = c.shape & 4;
    const int rows = (shape.height + 31) / 32;
    shape.sliceStartRows = Kivo2TestSliceStarts(rows, 1 + (c.shape >> 4));
    Kivo2EncFrameFields fields;
    Kivo2TestRandomFrame(shape, seed++, &fields);
    Kivo2EncFrameOutput out;
    if (!Kivo2EncAssembleFrame(fields, &out).empty()) std::exit(1);
    // Byte 3 whose choice is every slice from the first: first = byte % slices, count = 1 + (byte >> 4)
    // % (slices - first).
    const uint32_t slices = uint32_t(shape.sliceStartRows.size() + 1);
    uint32_t all = 0;
    while (all % slices != 0 || (all >> 4) % slices != slices - 1) ++all;
    Seed("kivo2_frame_fuzz", "frame" + std::to_string(seed - 1), Join({c.size, c.shape, 0, uint8_t(all)}, out.block));
  }
}

void RevisionFSeeds() {
  // Byte 0: width 16 + 16 x byte; byte 1: height - 1; byte 2: the header's alpha bit, an alpha plane,
  // key frame, then the claims (0 both slices in one, 1 one each); then the frame's video data.
  const uint32_t sizes[][2] = {{32, 16}, {48, 31}, {64, 32}, {96, 48}, {128, 100}, {256, 128}};
  int n = 0;
  for (const auto& size : sizes)
    for (int variant = 0; variant < 4; ++variant) {
      Kivo2FTestFrameOptions o;
      o.width = size[0], o.height = size[1], o.alpha = variant & 1, o.seed = uint64_t(n) + 1;
      o.detail = variant & 2 ? 0.8 : 0.2;
      Bytes key, delta;
      Kivo2FTestPlanes picture, unused;
      if (!Kivo2FTestWriteFrame(o, nullptr, &key, &picture).empty()) std::exit(1);
      o.key = false, o.seed += 1000;
      if (!Kivo2FTestWriteFrame(o, &picture, &delta, &unused).empty()) std::exit(1);
      for (const bool isKey : {true, false}) {
        const Bytes control = {uint8_t((o.width - 16) / 16), uint8_t(o.height - 1),
                               uint8_t((o.alpha ? 3 : 0) | (isKey ? 4 : 0) | (variant >> 1 | !isKey) << 3), 0};
        Seed("kivo2f_frame_fuzz", "frame" + std::to_string(n++), Join(control, isKey ? key : delta));
      }
    }
}

void FirstGenerationSeeds() {
  // Frames of the test frame writer in every revision, with and without alpha ("KVOk" alpha solid), in
  // sizes of the target's choice: width 1 + 13 x (low nibble of byte 0), height 1 + 11 x (high nibble).
  const char* const revisions[] = {"KVOf", "KVOg", "KVOh", "KVOi", "KVOk"};
  for (uint8_t size : {0x00, 0x34, 0x7A}) {
    for (uint8_t r = 0; r < 5; ++r) {
      for (const bool alpha : {false, true}) {
        Kivo1TestFrameOptions o;
        o.width = 1 + (size & 15) * 13u, o.height = 1 + (size >> 4) * 11u;
        std::memcpy(&o.magic, revisions[r], 4);
        o.alpha = o.solidAlpha = alpha;
        o.seed = size * 10u + r * 2u + alpha;
        const Kivo1ModelPicture blank = Kivo1ModelBlankPicture(o.width, o.height, 0);
        Kivo1ModelPicture expected;
        Bytes video;
        if (!Kivo1TestWriteFrame(Kivo1TestRandomFrame(o), blank, blank, &video, &expected).empty()) std::exit(1);
        const uint8_t choice = uint8_t(r | (alpha ? 8 | 16 : 0));
        Seed("kivo1_frame_fuzz", "frame" + std::to_string(size) + "_" + std::to_string(choice), Join({size, choice, 1, 8}, video));
      }
    }
  }
}

// Plane writer: size and flag bytes, then pixels and decisions of a smooth picture with noise.
void PlaneWriterSeeds() {
  for (uint8_t size : {0, 9, 63})
    for (uint8_t flags : {0, 1, 2, 3, 5}) {
      const uint32_t area = 64 * (1 + (size & 7)) * (1 + (size >> 3 & 7));
      Bytes body(2 * area + 3 * area / 64);
      for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i < 2 * area ? (i % area) / 3 + (i * 7919 >> 5) % 5 : i * 2654435761u >> 24);
      Seed("kivo1_plane_writer_fuzz", "plane" + std::to_string(size) + "_" + std::to_string(flags), Join({size, flags}, body));
    }
}

void FileSeeds() {
  // Byte 0 picks the open flags: 0 plain, 1 header only, 4 alpha, 0x20 through a descriptor.
  const KivoTestFile file = KivoTestMakeFile(64, 48, 3, 12, [](int frame) {
    return Kivo2TestMakePicture(64, 48,
                                [frame](int p, int x, int y) { return (x * 3 + y * 5 + frame * 17 + p * 60) & 255; });
  });
  if (!file.error.empty()) std::exit(1);
  for (uint8_t choice : {0x00, 0x01, 0x04, 0x20, 0x21}) Seed("kivo_open_fuzz", "film_" + std::to_string(choice), Join({choice}, file.bytes));
  // Sound tracks of every coding; 0x40 opens the ids 0 to 3.
  for (KivoTestSoundCoding coding : {KIVO_TEST_CODING_10, KIVO_TEST_CODING_11, KIVO_TEST_CODING_2}) {
    const KivoTestSoundFile sound = KivoTestMakeSoundFile(
        {{0, 8000, 2, KivoTestTone(8000, 2, 0.5, 5000, {300, 500})}, {2, 11025, 1, KivoTestTone(11025, 1, 0.5, 5000, {700})}},
        {.frames = 4, .coding = coding});
    if (!sound.error.empty()) std::exit(1);
    for (uint8_t choice : {0x00, 0x40, 0x60})
      Seed("kivo_open_fuzz", "sound_" + std::to_string(coding) + "_" + std::to_string(choice), Join({choice}, sound.bytes));
  }
  // First-generation files of the test frame writer, with an alpha plane.
  for (const char* revision : {"KVOh", "KVOk"}) {
    Kivo1TestFrameOptions o;
    o.width = 40, o.height = 24, o.alpha = true;
    std::memcpy(&o.magic, revision, 4);
    const Kivo1TestFile first = Kivo1TestMakeFile(o, 3, 0);
    if (!first.error.empty()) std::exit(1);
    for (uint8_t choice : {0x00, 0x04, 0x24}) Seed("kivo_open_fuzz", std::string(revision) + "_" + std::to_string(choice), Join({choice}, first.bytes));
  }

  // input_read_fuzz: byte 0 modulo 6 picks the name (0 ".kv2", 1 ".png", 2 ".exe", 3 none, 4 ".wav",
  // 5 ".bin"); bit 0x80 reads the frame-size block instead of frames (132: ".kv2", 134: ".exe").
  Seed("input_read_fuzz", "film", Join({0}, file.bytes));
  Seed("input_read_fuzz", "film_sizes", Join({132}, file.bytes));
  Seed("input_read_fuzz", "film_no_extension", Join({3}, file.bytes));
  const KivoTestFile hdr = KivoTestMakeFile(40, 34, 2, 12, [](int frame) {
    return Kivo2TestMakePicture(
        40, 34, [frame](int p, int x, int y) { return (x * 5 + y * 3 + frame * 11 + p * 50) & 255; }, true, true);
  });
  if (!hdr.error.empty()) std::exit(1);
  Seed("input_read_fuzz", "hdr_alpha_film", Join({0}, hdr.bytes));
  std::string player = SelfPlayTestPlayer(SELF_PLAY_NARROW, ":3072 /L", 3072);
  const std::string movie = player + std::string(file.bytes.begin(), file.bytes.end());
  Seed("input_read_fuzz", "movie", Join({2}, movie));
  Seed("input_read_fuzz", "movie_sizes", Join({134}, movie));
  std::vector<uint32_t> pixels(16 * 9, 0x80336699u);
  void* block = nullptr;
  uint32_t size = 0;
  ImgPngRows rows{pixels.data(), 16 * 4, 16, 9, true};
  if (ImgPngSaveFrom({nullptr, &block, &size}, nullptr, &rows, IMG_PNG_DEFAULT_FLAGS, 0, nullptr) != IMG_OK) std::exit(1);
  const auto* bytes = static_cast<const uint8_t*>(block);
  Seed("input_read_fuzz", "still", Join({1}, Bytes(bytes, bytes + size)));
  std::free(block);
  std::vector<int16_t> tone(4000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(i * 37);
  const std::string wav = Wav16(8000, 2, tone);
  Seed("input_read_fuzz", "sound_only", Join({4}, wav));
  Seed("input_read_fuzz", "sound_only_by_content", Join({5}, wav));
  // An older-format file of 32 x 24, by content.
  std::vector<KorvaTestPicture> korvaPictures(2);
  for (uint32_t f = 0; f < 2; ++f) {
    korvaPictures[f].pixels.resize(32 * 24);
    for (size_t i = 0; i < korvaPictures[f].pixels.size(); ++i) korvaPictures[f].pixels[i] = uint8_t((i * 7 + f) % 40);
  }
  KorvaTestFileOptions korvaOptions;
  korvaOptions.width = 32;
  korvaOptions.height = 24;
  KorvaTestFile korva;
  if (!KorvaTestWriteFile(korvaPictures, korvaOptions, &korva)) std::exit(1);
  Seed("input_read_fuzz", "korva", Join({3}, korva.bytes));
}

uint32_t ReadTone(void*, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  auto* phase = static_cast<uint32_t*>(userData);
  auto* samples = reinterpret_cast<int16_t*>(buffer);
  for (uint32_t i = 0; i < bytes / 2; ++i) samples[i] = int16_t(6000 * std::sin(0.07 * (*phase)++));
  return bytes;
}

void MixSeeds() {
  // Files of 0 and 2 tone tracks (ids 1 and 2). Byte 0: the new track's id and bit 2 for a track that
  // only removes; byte 1: the start frame.
  uint32_t phases[2] = {};
  const KivoCompSoundTrack tones[2] = {{1, 11025, 16, 1, 4, &phases[0], ReadTone}, {2, 8000, 16, 2, 3, &phases[1], ReadTone}};
  for (size_t tracks : {0, 2}) {
    const KivoTestFile file = KivoTestMakeFile(
        32, 32, 4, 12, [](int frame) { return Kivo2TestMakePicture(32, 32, [frame](int p, int x, int y) { return (x + y * 2 + frame * 9 + p * 40) & 255; }); },
        1, {.tracks = {tones, tracks}});
    if (!file.error.empty()) std::exit(1);
    for (uint8_t choice : {0, 2, 6})
      Seed("kivo_mix_fuzz", "tracks" + std::to_string(tracks) + "_" + std::to_string(choice),
           Join({choice, uint8_t(choice ? 2 : 0xFE)}, file.bytes));
  }
}

// OpenEXR files from our writer and from OpenEXR's library (every compression, HALF, FLOAT and UINT,
// tiles, a window off the origin), their attribute lists, and the PIZ chunks of the library's files.
void ExrSeeds() {
  const std::string target = "exr_load_fuzz";
  std::vector<std::pair<std::string, Bytes>> files;
  for (int32_t alpha : {0, 1}) {
    std::vector<float> pixels(20 * 17 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(i % 97) / 31.0f;
    const ExrSaveImage image{pixels.data(), 20 * 16, 20, 17, alpha, nullptr};
    uint8_t* buffer = nullptr;
    const size_t size = ExrSaveToMemory(&image, &buffer, nullptr);
    if (!size) std::exit(1);
    files.emplace_back("ours" + std::to_string(alpha), Bytes(buffer, buffer + size));
    std::free(buffer);
  }
  const std::string path = (root / "exr-seed.exr").string();
  const std::vector<std::vector<ExrTestChannel>> layouts = {
      {{"B", 1}, {"G", 1}, {"R", 1}}, {{"A", 2}, {"B", 2}, {"G", 0}, {"R", 1}}, {{"W", 1}, {"X", 2}, {"Y", 1}, {"Z", 1}}};
  for (size_t l = 0; l < layouts.size(); ++l) {
    for (int32_t compression = 0; compression <= 4; ++compression) {
      ExrTestImage image = ExrTestFill(19, 40, layouts[l], [](size_t c, int32_t x, int32_t y) {
        return float((int32_t(c) * 7 + x * 3 + y * 5) % 23) * 0.75f;
      });
      image.yMin = l == 1 ? -3 : 0;
      ExrTestOptions options;
      options.compression = compression;
      options.lineOrder = int32_t(l == 2);
      if (!ExrTestWrite(path, image, options)) std::exit(1);
      files.emplace_back("openexr_" + std::to_string(l) + "_" + std::to_string(compression), ExrTestLoad(path));
      if (l == 0) {
        options.tileWidth = 19;
        options.tileHeight = 40;
        if (!ExrTestWrite(path, image, options)) std::exit(1);
        files.emplace_back("tiled_" + std::to_string(compression), ExrTestLoad(path));
      }
    }
  }
  fs::remove(path);
  for (const auto& [name, bytes] : files) {
    Seed(target, name, Join(Bytes{0}, bytes));
    Seed(target, name + "_header", Join(Bytes{1, bytes[5]}, Bytes(bytes.begin() + 8, bytes.end())));
    auto header = std::make_unique<ExrHeader>();
    if (ExrParseHeader(header.get(), bytes[5], bytes.data() + 8, bytes.size() - 8, nullptr) != EXR_OK) std::exit(1);
    if (header->compression == EXR_COMPRESSION_PIZ && !header->tiled) {
      // The first chunk (32 lines) with the width, line count and channel types it needs.
      uint8_t types = uint8_t(header->channelCount - 1);
      for (int32_t c = 0; c < header->channelCount; ++c) types |= uint8_t(header->pixelTypes[c] << (2 + 2 * c));
      const uint64_t offset = ExrLoadU64(&bytes[8 + size_t(header->headerLength)]);
      const int32_t dataSize = ExrLoadI32(&bytes[offset + 4]);
      const Bytes control = {2, uint8_t(ExrDataWidth(header.get()) - 1), 31, types};
      Seed(target, name + "_piz", Join(control, Bytes(bytes.begin() + ptrdiff_t(offset) + 8,
                                                       bytes.begin() + ptrdiff_t(offset) + 8 + dataSize)));
    }
    ExrFreeHeader(header.get());
  }
}

void AudioInputSeeds() {
  // Byte 0: output rate, channels and reading; byte 1: the raw type or the track. Then the file.
  std::vector<int16_t> pcm;
  for (int i = 0; i < 600; ++i) pcm.push_back(int16_t(i * 97 % 20000 - 10000));
  const std::string pcmBytes = WavPcmBytes(pcm);
  std::string ds64;
  WavAppendU64(ds64, 0);
  WavAppendU64(ds64, pcmBytes.size());
  WavAppendU32(ds64, 0);
  std::string rf64Data = "data";
  WavAppendU32(rf64Data, 0xFFFFFFFF);
  const struct {
    const char* name;
    std::vector<uint8_t> control;
    std::string file;
  } seeds[] = {
      {"pcm16", {0x00, 0}, Wav16(8000, 1, pcm)},
      {"pcm16_to_44100_stereo", {0x09, 0}, Wav16(11025, 2, pcm)},
      {"u8_offset", {0x86, 0}, WavRiff(WavChunk("fmt ", WavFmtBody(1, 1, 22050, 8)) + WavChunk("data", pcmBytes))},
      {"s24_to_8000", {0x01, 0}, WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 2, 48000, 24)) + WavChunk("LIST", "odd") +
                                          WavChunk("data", pcmBytes.substr(0, 1200)))},
      {"f32", {0x02, 0}, WavRiff(WavChunk("fmt ", WavFmtBody(3, 1, 96000, 32)) + WavChunk("data", pcmBytes))},
      {"f64_extensible", {0x03, 0}, WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 1, 192000, 64, 3)) + WavChunk("data", pcmBytes))},
      {"six_channels_track3", {0x00, 3}, WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 6, 48000, 16)) + WavChunk("data", pcmBytes))},
      {"eight_channels_single5", {0x20, 5}, WavRiff(WavChunk("fmt ", WavFmtBody(0xFFFE, 8, 44100, 16)) + WavChunk("data", pcmBytes))},
      {"rf64", {0x01, 0}, WavRiff(WavChunk("ds64", ds64) + WavChunk("fmt ", WavFmtBody(1, 2, 44100, 16)) + rf64Data + pcmBytes, "RF64")},
      {"raw16_stereo", {0x10, 3 | 4 << 2}, pcmBytes},
  };
  for (const auto& seed : seeds) Seed("audio_input_fuzz", seed.name, Join(seed.control, seed.file));
}

// Small frames of the ProRes test writer in every form: chroma formats, field orders, both layouts,
// alpha types, slice widths, loaded matrices, random blocks. The control bytes pick the sample route
// or a pixel format, the scale, the workers and the chain nodes.
void ProResSeeds() {
  struct Form {
    int32_t width, height, chroma, interlace, log2Slice, alpha;
    bool second, matrices, random;
  } forms[] = {{16, 16, 2, 0, 3, 0, false, false, false}, {37, 21, 3, 1, 1, 1, false, true, false},
               {70, 9, 2, 2, 2, 2, false, false, false},  {33, 18, 3, 0, 0, 0, true, false, false},
               {48, 40, 2, 1, 3, 0, true, false, false},  {40, 17, 3, 2, 3, 2, false, false, true}};
  int n = 0;
  for (const Form& f : forms) {
    ProResTestOptions o;
    o.chromaFormat = f.chroma;
    o.interlaceMode = f.interlace;
    o.log2SliceWidth = f.log2Slice;
    o.alphaType = f.alpha;
    o.secondLayout = f.second;
    o.quantIndexes = {3, 130, 9};
    o.randomBlocksSeed = f.random ? 5 : 0;
    if (f.matrices) {
      o.loadLuma = o.loadChroma = true;
      for (int i = 0; i < 64; ++i) o.lumaMatrix[i] = uint8_t(4 + i % 9), o.chromaMatrix[i] = uint8_t(2 + i % 5);
    }
    ProResTestImage image = ProResTestGradient(f.width, f.height, f.chroma);
    if (f.alpha) image.alpha.assign(size_t(f.width) * size_t(f.height), uint16_t(f.alpha == 2 ? 30000 : 77));
    const ProResTestFrame frame = ProResWriteTestFrame(image, o);
    // Routes 0 (samples), 1 (b64a), 7 (r4fl), 8 (BGRA, with an output table), 10 (R10k).
    for (const Bytes& control : {Bytes{0, 0, 0}, Bytes{0, 5, 0x0B}, Bytes{0x80, 1, 0x12}, Bytes{1, 0, 2}, Bytes{7, 9, 0x15},
                                 Bytes{8, 0, 0x82}, Bytes{10, 0, 0x0A}})
      Seed("prores_frame_fuzz", "frame" + std::to_string(n) + "_" + std::to_string(control[0]) + "_" + std::to_string(control[1]),
           Join(control, frame.bytes));
    ++n;
  }
}

}  // namespace

void KorvaLogoSeeds() {
  // Size bytes (see korva_logo_fuzz.cpp), then the built-in stream whole and cut short, and a small
  // stream with a masked group, a repeated path, a gradient and a glow ellipse.
  const std::span<const uint8_t> logo = KorvaLogoStream();
  Bytes whole{63, 55};
  whole.insert(whole.end(), logo.begin(), logo.end());
  Seed("korva_logo_fuzz", "builtin", whole);
  Seed("korva_logo_fuzz", "builtin_cut", Bytes(whole.begin(), whole.begin() + 2 + logo.size() / 3));
  Bytes small{15, 11};
  auto zigzag = [&](int32_t v) {
    for (uint32_t u = (uint32_t(v) << 1) ^ uint32_t(v >> 31);; u >>= 7) {
      small.push_back(uint8_t(u >= 0x80 ? (u & 0x7F) | 0x80 : u));
      if (u < 0x80) break;
    }
  };
  for (int32_t v : {200, 150}) zigzag(v);
  small.insert(small.end(), {2, 255, 0, 0, 20, 40, 250});
  zigzag(3);
  small.insert(small.end(), {0, 0, 255, 2, 2, 0});  // group writing the mask, two paths
  for (int32_t v : {1, 10, 10, 2, 100, 0, 3, 30, 60, 20, 40, -120, 30, 2, -10, -90, 0}) zigzag(v);
  small.push_back(0x80);
  for (int32_t v : {0, 50, 20}) zigzag(v);
  small.insert(small.end(), {1, 1});  // masked gradient
  for (int32_t v : {100, 75, 80, 40}) zigzag(v);
  small.insert(small.end(), {30, 3, 0, 1, 255, 128, 0, 200, 255, 1, 0});
  small.insert(small.end(), {7, 1, 180});  // glow
  for (int32_t v : {150, 30, 1, 60}) zigzag(v);
  small.push_back(45);
  Seed("korva_logo_fuzz", "small", small);
}

void KorvaFrameSeeds() {
  // Control bytes (see korva_frame_fuzz.cpp), then the tree data of a written file, the video part
  // of its second frame, the palette chunk of its first and an own-coded sound chunk's data.
  struct Case {
    uint32_t width, height, colours;
    bool isVersion4, stereo, is16;
  } cases[] = {{64, 48, 16, true, false, false}, {256, 256, 256, true, true, true}, {30, 22, 2, false, true, false},
               {128, 64, 200, false, false, true}, {4, 4, 3, true, true, true}};
  int n = 0;
  for (const Case& c : cases) {
    std::vector<KorvaTestPicture> pictures(2);
    for (uint32_t f = 0; f < 2; ++f) {
      pictures[f].pixels.resize(size_t(c.width) * c.height);
      for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x)
          pictures[f].pixels[size_t(y) * c.width + x] =
              uint8_t((y / 8 % 2 ? (x + f * 4) / 6 : (x * 7 + y * 13) * (y / 4 + 1)) % c.colours);
      for (uint32_t i = 0; i < 768; ++i) pictures[f].palette6[i] = uint8_t((i * 11 + f) & 63);
    }
    KorvaTestTrack track;
    track.channels = c.stereo ? 2 : 1;
    track.is16 = c.is16;
    for (uint32_t f = 0; f < 2; ++f) {
      KorvaBytes samples(size_t(300 + 37 * n) * track.channels * (c.is16 ? 2 : 1));
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(128 + 60 * std::sin(double(i) * 0.05 + n));
      track.chunks.push_back(samples);
    }
    KorvaTestFileOptions options;
    options.width = c.width;
    options.height = c.height;
    options.isVersion4 = c.isVersion4;
    options.tracks = {track};
    KorvaTestFile file;
    if (!KorvaTestWriteFile(pictures, options, &file)) std::exit(1);
    const KorvaFileHeader& h = file.header;
    const uint8_t* treeData = file.bytes.data() + sizeof h + 5 * file.chunks.size();
    KorvaTestChunkParts first, second;
    const uint8_t* types = file.bytes.data() + sizeof h + 4 * file.chunks.size();
    KorvaTestSplitChunk(file.chunks[0].data(), file.chunks[0].size(), types[0], &first);
    KorvaTestSplitChunk(file.chunks[1].data(), file.chunks[1].size(), types[1], &second);
    uint32_t soundLength, decoded;
    std::memcpy(&soundLength, first.tracks[0], 4);
    std::memcpy(&decoded, first.tracks[0] + 4, 4);
    const uint32_t paletteLength = first.palette[0] * 4u;
    Bytes control = {uint8_t(c.isVersion4), uint8_t(c.width - 1), uint8_t(c.height - 1)};
    const auto u16 = [&](uint32_t v) {
      control.push_back(uint8_t(v));
      control.push_back(uint8_t(std::min<uint32_t>(v, 0xFFFF) >> 8));
    };
    for (uint32_t size : h.treeSize) u16(std::min<uint32_t>(size / 4, 0xFFFF));
    u16(h.treeDataSize);
    u16(uint32_t(second.videoBytes));
    u16(paletteLength);
    u16(decoded);
    u16(decoded * 2 + 11);
    control.push_back(200);
    Bytes body(treeData, treeData + h.treeDataSize);
    body.insert(body.end(), second.video, second.video + second.videoBytes);
    body.insert(body.end(), first.palette, first.palette + paletteLength);
    body.insert(body.end(), first.tracks[0] + 8, first.tracks[0] + soundLength);
    Seed("korva_frame_fuzz", "frame" + std::to_string(n), Join(control, body));
    // Whole files for the open target: byte 0 picks prefill and the rate override.
    Seed("korva_open_fuzz", "file" + std::to_string(n), Join({uint8_t(n & 7)}, file.bytes));
    ++n;
  }
  // A file with a ring frame, a palette per frame and every sound coding.
  std::vector<KorvaTestPicture> pictures(3);
  for (uint32_t f = 0; f < 3; ++f) {
    pictures[f].pixels.assign(32 * 32, uint8_t(f * 40));
    for (uint32_t i = 0; i < 768; ++i) pictures[f].palette6[i] = uint8_t((i + f) & 63);
  }
  KorvaTestFileOptions options;
  options.width = options.height = 32;
  options.ringFrame = true;
  const KorvaTestSoundCoding codings[3] = {KorvaTestSoundCoding::Raw, KorvaTestSoundCoding::Own,
                                           KorvaTestSoundCoding::Kivo};
  for (const KorvaTestSoundCoding coding : codings) {
    KorvaTestTrack track;
    track.coding = coding;
    track.channels = 2;
    for (uint32_t f = 0; f < 4; ++f) {
      KorvaBytes samples(1764 * 4);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * (f + 3));
      track.chunks.push_back(f == 1 ? KorvaBytes{} : samples);
    }
    options.tracks.push_back(track);
  }
  KorvaTestFile file;
  if (!KorvaTestWriteFile(pictures, options, &file)) std::exit(1);
  Seed("korva_open_fuzz", "sound", Join({0x40}, file.bytes));
  Seed("korva_open_fuzz", "sound_playing", Join({0x48}, file.bytes));
}

// Small files from the system media writers: MP4 with H.264 and AAC, AVI with alpha and 8-bit sound,
// and an AVI whose RIFF limit is lowered so that it carries OpenDML indexes.
void KorvaWriterSeeds() {
  // Trees (see korva_writer_fuzz.cpp): byte 0 the work, byte 1 the frame length, then the values.
  Bytes wide{2, 15}, narrow{0, 0};
  for (uint32_t i = 0; i < 3000; ++i) {
    const uint32_t v = i % 7 == 0 ? i * 2654435761u >> 20 : (i / 9) % 5 * 300;  // runs, recurring values
    wide.push_back(uint8_t(v));
    wide.push_back(uint8_t(v >> 8));
    narrow.push_back(uint8_t(128 + (i * 7919 % 13) - 6));
  }
  Seed("korva_writer_fuzz", "tree16", wide);
  Seed("korva_writer_fuzz", "tree8", narrow);
  Seed("korva_writer_fuzz", "tree16_one_value", Bytes{2, 3, 7, 0, 7, 0, 7, 0});
  // Palettes: the previous one, then the next with kept, copied and new entries.
  Bytes palettes{1};
  for (uint32_t i = 0; i < 768; ++i) palettes.push_back(uint8_t(i * 131 >> 3));
  for (uint32_t i = 0; i < 768; ++i)
    palettes.push_back(i < 300 ? palettes[1 + i] : i < 600 ? palettes[1 + (i + 30) % 768] : uint8_t(i * 17));
  Seed("korva_writer_fuzz", "palettes", palettes);
  palettes[0] = 3;
  Seed("korva_writer_fuzz", "palettes_all_colours", palettes);
}

void KorvaEncodeSeeds() {
  // Frames (see korva_encode_fuzz.cpp): sizes, frames, modes, rate, automatic key percentage, key
  // frames, then per frame its four bytes and pixels.
  struct Head {
    const char* name;
    Bytes head;
  };
  const Head heads[] = {
      {"automatic", {2, 2, 3, 2 << 2, 0, 95, 0}},
      {"lossless_ring_half_height", {3, 3, 5, 1 | 2 | 0 << 2 | 2 << 5, 1, 50, 1 << 1}},
      {"tiny_budget_wide", {15, 0, 2, 7 << 2, 2, 100, 0}},
  };
  for (const Head& h : heads) {
    Bytes frames;
    for (uint32_t f = 0; f < 6; ++f) {
      frames.push_back(uint8_t(f % 2));  // palette change every other frame
      frames.push_back(uint8_t(f * 20));
      frames.push_back(uint8_t(256 - f * 20 - 1));
      frames.push_back(uint8_t(3 + f * 40));
      for (uint32_t i = 0; i < 64 * 64; ++i) frames.push_back(uint8_t(f < 3 ? (i / 64 + i % 7 + f) : i * 7919 >> 5));
    }
    Seed("korva_encode_fuzz", h.name, Join(h.head, frames));
  }
  // Records: byte 0 with bit 7, the block count less one (two bytes), then runs of every kind.
  Seed("korva_encode_fuzz", "records",
       Bytes{0x80, 6, 0, 1 << 2 | 3, 7, 0 << 2 | 2, 0 << 2 | 1, 0, 0 << 2 | 1, 1, 1, 2, 3, 4, 0 << 2 | 0, 0x34, 0x12,
             5, 6, 0 << 2 | 1, 2, 1, 2, 3, 4, 5, 6, 7, 8});
  Bytes skips{0x80, uint8_t(2999 & 255), uint8_t(2999 >> 8)};
  for (uint32_t index : {63, 61, 60, 59, 55}) skips.push_back(uint8_t(index << 2 | 2));
  Seed("korva_encode_fuzz", "records_long_skip", skips);
}

// The MP4 with a composition-offset box (ctts) put into its first sample table: `entries` runs of
// (count, offset), version 1 (signed offsets). The boxes around it grow by its size.
Bytes WithCompositionOffsets(Bytes mp4, const std::vector<std::pair<uint32_t, int32_t>>& entries) {
  auto be32 = [&](size_t at) {
    return uint32_t(mp4[at]) << 24 | uint32_t(mp4[at + 1]) << 16 | uint32_t(mp4[at + 2]) << 8 | mp4[at + 3];
  };
  auto put32 = [](Bytes* out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*out)[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  Bytes box(16, 0);
  std::memcpy(&box[4], "ctts", 4);
  box[8] = 1;
  put32(&box, 12, uint32_t(entries.size()));
  for (const auto& [count, offset] : entries) {
    box.resize(box.size() + 8);
    put32(&box, box.size() - 8, count);
    put32(&box, box.size() - 4, uint32_t(offset));
  }
  put32(&box, 0, uint32_t(box.size()));
  // Down the containers to stbl, growing each on the way; the ctts goes right after stbl's header.
  size_t at = 0, end = mp4.size();
  for (const char* want : {"moov", "trak", "mdia", "minf", "stbl"}) {
    while (at + 8 <= end && std::memcmp(&mp4[at + 4], want, 4) != 0) at += std::max<uint32_t>(be32(at), 8);
    if (at + 8 > end) return {};
    end = at + be32(at);
    put32(&mp4, at, be32(at) + uint32_t(box.size()));
    at += 8;
  }
  mp4.insert(mp4.begin() + ptrdiff_t(at), box.begin(), box.end());
  return mp4;
}

void MediaSeeds() {
  const fs::path folder = root / "media-writes";
  fs::create_directories(folder);
  std::vector<uint8_t> pixels(16 * 16 * 4);
  std::vector<uint8_t> sound(16000, 0);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = uint8_t(128 + 60 * ((i / 8) % 2));
  struct Kind {
    const char* name;
    int32_t container;
    int32_t alpha;
    uint32_t bits, rate;
  } kinds[] = {{"h264_aac.mp4", 1, 0, 16, 8000}, {"rgba_pcm8.avi", 0, 1, 8, 8000}};
  for (const Kind& k : kinds) {
    const std::string path = (folder / k.name).string();
    MfWriter* w = MfWriterOpen(path.c_str(), k.container, 5, 10, 1, 16, 16, 64, k.alpha, nullptr);
    if (!w) continue;
    for (int f = 0; f < 5; ++f) {
      if (const uint32_t n = MfWriterSetAudioFormat(w, k.rate, k.bits, 1)) MfWriterWriteAudio(w, sound.data(), n);
      MfWriterWriteVideo(w, pixels.data());
    }
    MfWriterClose(w);
  }
  const std::string odml = (folder / "opendml.avi").string();
  if (HostAviWriter* w = HostAviWriterOpen(odml.c_str(), 8, 8, 24, 10, 1, 1024)) {
    HostAviSetAudio(w, 8000, 1, 16);
    for (int f = 0; f < 8; ++f) {
      HostAviWriteAudio(w, sound.data(), 1600);
      HostAviWriteVideo(w, pixels.data(), 8 * 8 * 3);
    }
    HostAviWriterClose(w, true);
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes bytes(std::istreambuf_iterator<char>(in), {});
    Seed("media_demux_fuzz", entry.path().filename().string(), bytes);
    // Pictures shown out of decode order, as B-frames are.
    if (entry.path().extension() == ".mp4")
      Seed("media_demux_fuzz", "reordered.mp4", WithCompositionOffsets(bytes, {{1, 1000000}, {2, 0}, {2, -1}}));
  }
  fs::remove_all(folder);
}

// QuickTime files from the test builder: every codec of the video reader on small pictures, sound of
// each description version beside them, and the layouts the walk must follow.
void MovSeeds() {
  const uint32_t w = 6, h = 4;
  std::vector<uint8_t> bgra(w * h * 4);
  for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t(i * 37);
  std::vector<uint8_t> y8(w * h), c8(w * h);
  std::vector<uint16_t> y10(w * h), c10(w * h), rgb10(w * h * 3), argb16(w * h * 4);
  for (size_t i = 0; i < y8.size(); ++i) {
    y8[i] = uint8_t(16 + i * 9);
    c8[i] = uint8_t(100 + i);
    y10[i] = uint16_t(64 + i * 30);
    c10[i] = uint16_t(400 + i * 5);
  }
  for (size_t i = 0; i < rgb10.size(); ++i) rgb10[i] = uint16_t(i * 41 % 1024);
  for (size_t i = 0; i < argb16.size(); ++i) argb16[i] = uint16_t(i * 2741);
  std::vector<std::vector<uint8_t>> frames(3, bgra);
  frames[1][5] ^= 0xFF;
  frames[2][40] ^= 0xFF;
  std::vector<int16_t> pcm(64 * 4 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i * 97);
  const std::string ima4 = MovTestEncodeIma4(pcm, 2);
  auto sound = [&](const MovTestSound& description, const std::string& bytes, uint32_t frames, uint32_t sampleSize) {
    MovTestTrack t;
    t.handler = "soun";
    t.sound = true;
    t.entry = MovTestSoundEntry(description);
    t.samples = {bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
    t.chunkSampleCounts = {frames / 2, frames - frames / 2};
    t.soundSampleSize = sampleSize;
    return t;
  };
  struct Video {
    const char* name;
    const char* format;
    uint16_t depth;
    std::vector<std::string> samples;
  };
  const std::vector<Video> videos = {
      {"raw24", "raw ", 24, {MovTestPackRgb8("raw ", 24, bgra, w, h)}},
      {"raw16", "raw ", 16, {MovTestPackRgb8("raw ", 16, bgra, w, h)}},
      {"argb", "ARGB", 32, {MovTestPackRgb8("ARGB", 32, bgra, w, h)}},
      {"2vuy", "2vuy", 24, {MovTestPackYuv8("2vuy", y8, c8, c8, {}, w, h)}},
      {"yuv2", "yuv2", 24, {MovTestPackYuv8("yuv2", y8, c8, c8, {}, w, h)}},
      {"v408", "v408", 24, {MovTestPackYuv8("v408", y8, c8, c8, y8, w, h)}},
      {"v210", "v210", 24, {MovTestPackV210(y10, c10, c10, w, h)}},
      {"r210", "r210", 24, {MovTestPackRgb10("r210", rgb10, w, h)}},
      {"R10g", "R10g", 24, {MovTestPackRgb10("R10g", rgb10, w, h)}},
      {"b64a", "b64a", 32, {MovTestPackRgb16("b64a", argb16, w, h)}},
      {"b48r", "b48r", 24, {MovTestPackRgb16("b48r", argb16, w, h)}},
      {"rle16", "rle ", 16, MovTestEncodeAnimation(frames, w, h, 16, 2)},
      {"rle32", "rle ", 32, MovTestEncodeAnimation(frames, w, h, 32, 0)},
  };
  for (const Video& v : videos) {
    MovTestTrack t;
    t.entry = MovTestVideoEntry(v.format, w, h, v.depth, v.name == std::string("b64a") ? MovTestColr("nclc", 9, 16, 9) : "");
    t.samples = v.samples;
    t.width = w;
    t.height = h;
    t.samplesPerChunk = 2;
    if (v.format == std::string("rle ")) t.syncSamples = {1, 3};
    std::vector<MovTestTrack> tracks = {t};
    if (v.name == std::string("raw24")) tracks.push_back(sound({"twos", 0, 2, 16, 8000}, std::string(256, 'a'), 64, 4));
    if (v.name == std::string("2vuy")) tracks.push_back(sound({"ima4", 0, 2, 16, 8000}, ima4, 256, 1));
    if (v.name == std::string("v210")) tracks.push_back(sound({"in24", 1, 1, 24, 8000}, std::string(300, 'b'), 100, 1));
    if (v.name == std::string("argb")) tracks.push_back(sound({"lpcm", 2, 2, 32, 8000, 1, 0, 0, 1}, std::string(256, 'c'), 32, 1));
    const std::string file = MovTestFile(tracks);
    Seed("mov_parse_fuzz", v.name, Bytes(file.begin(), file.end()));
  }
  MovTestTrack t;
  t.entry = MovTestVideoEntry("raw ", w, h, 24);
  t.samples = {MovTestPackRgb8("raw ", 24, bgra, w, h), MovTestPackRgb8("raw ", 24, bgra, w, h)};
  t.width = w;
  t.height = h;
  t.co64 = true;
  t.stz2Field = 16;
  MovTestLayout layout;
  layout.mdatSizeZero = true;
  const std::string file = MovTestFile({t}, layout);
  Seed("mov_parse_fuzz", "co64_stz2_size0", Bytes(file.begin(), file.end()));
}

// The file information target takes the seeds of other targets as files: byte 0 names the kind
// (main-format, older-format, WAV, PNG), then the file without that target's control bytes. The
// older-format mixer takes the older-format files with byte 0 the track to remove (1 and 2, which
// they have, and 5, which they lack).
void ToolFileSeeds() {
  const struct {
    const char* target;
    size_t control;
    uint8_t kind;
  } sources[] = {{"kivo_mix_fuzz", 2, 0}, {"korva_open_fuzz", 1, 1}, {"audio_input_fuzz", 2, 2}, {"png_load_fuzz", 0, 3}};
  for (const auto& source : sources) {
    for (const auto& entry : fs::directory_iterator(root / source.target)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (bytes.size() <= source.control) continue;
      Seed("file_info_fuzz", std::string(source.target) + "_" + entry.path().filename().string(),
           Join({source.kind}, Bytes(bytes.begin() + long(source.control), bytes.end())));
      if (source.kind != 1) continue;
      for (uint8_t track : {1, 2, 5})
        Seed("korva_mix_fuzz", entry.path().filename().string() + "_t" + std::to_string(track),
             Join({track}, Bytes(bytes.begin() + long(source.control), bytes.end())));
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  root = argv[1];
  // The folder is emptied first: anything else of that name (a device, a file) is left alone.
  if (fs::exists(fs::symlink_status(root)) && !fs::is_directory(fs::symlink_status(root))) {
    std::fprintf(stderr, "fuzz_seeds: %s is not a folder\n", root.c_str());
    return 2;
  }
  fs::remove_all(root);
  BufFileSeeds();
  TemplateAndIconSeeds();
  UiTextSeeds();
  FrameRangeSeeds();
  SwitchSeeds();
  InputSwitchSeeds();
  CompressSwitchSeeds();
  KorvaCompressSwitchSeeds();
  FilterSwitchSeeds();
  ListNameSeeds();
  SelfPlaySeeds();
  PeSeeds();
  FrontNameSeeds();
  BatchListSeeds();
  XdgTypeSeeds();
  RangeEditSeeds();
  OptionDialogSeeds();
  CpuListSeeds();
  PlayerSwitchSeeds();
  AnaWordSeeds();
  AnaViewSeeds();
  SubtitleSeeds();
  SettingsSeeds();
  PngSeeds();
  JpegSeeds();
  BmpAndTgaSeeds();
  TiffSeeds();
  PlaneWriterSeeds();
  StillFrontSeeds();
  SysInfoSeeds();
  PatternSeeds();
  AudioSeeds();
  FrameSeeds();
  RevisionFSeeds();
  FirstGenerationSeeds();
  FileSeeds();
  MixSeeds();
  AudioInputSeeds();
  ExrSeeds();
  KorvaFrameSeeds();
  KorvaWriterSeeds();
  KorvaLogoSeeds();
  KorvaEncodeSeeds();
  MediaSeeds();
  ProResSeeds();
  MovSeeds();
  ToolFileSeeds();
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) count += entry.is_regular_file();
  std::printf("%zu seeds in %s\n", count, root.c_str());
  return 0;
}
