// The switch table over PlayerState, the default switches of a self-play block and the bounds of the
// switch text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/registry/testing/temp_config_dir.h"
#include "player/player.h"
#include "shell/settings.h"
#include "shell/switches.h"

namespace {

// Checks how switch texts end up in the global playerState. Each row of the table gives a command
// text, perhaps saved quick-play switches and a saver mode, and a function that looks at the state
// after the parse. The table test runs every row through the same steps: store the saved text,
// reset, set the mode, copy the text, apply negations, parse. The other tests cover what stays in
// the text afterwards, the cut of a self-play block and a switch text filled to its last byte.
struct SwitchCase {
  const char* text;
  const char* saved;  // the stored quick-play switches, or null
  std::function<void(const PlayerState&)> check;
  // 0 keeps the saver overrides out: rows without a mode, such as /L3, expect their own values
  // back.
  int64_t saverMode = 0;
};

const SwitchCase kCases[] = {
    {"clip.kv2", nullptr,
     [](const PlayerState& s) {
       EXPECT_EQ(s.loopCount, 1);
       EXPECT_FALSE(s.loopEndless);
       EXPECT_EQ(s.rateNumerator, -1);
       EXPECT_EQ(s.rateDenominator, -1);
       EXPECT_EQ(s.readBufferSize, -1);
       EXPECT_EQ(s.posX, PLAYER_POSITION_CENTRE);
       EXPECT_EQ(s.nits, 80);
       EXPECT_EQ(s.alphaShown, 1);
       // The alpha flag is set by the parser, not by the reset, so it is there even without a
       // switch.
       EXPECT_EQ(s.openFlags, KIVO_OPEN_ALPHA);
       EXPECT_STREQ(s.switchText, "clip.kv2");
     }},
    {"/L3", nullptr, [](const PlayerState& s) { EXPECT_EQ(s.loopCount, 3); }},
    {"/L", nullptr, [](const PlayerState& s) { EXPECT_TRUE(s.loopEndless); }},
    {"/Width640 /Zoom1", nullptr,
     [](const PlayerState& s) {
       // Zoom1 resets the size to 0/0 after Width was read, so the 640 is lost.
       EXPECT_EQ(s.widthNumerator, 0);
       EXPECT_EQ(s.widthDenominator, 0);
     }},
    {"/Zoom2", nullptr,
     [](const PlayerState& s) {
       // The minus sign marks a factor; a size in pixels is positive.
       EXPECT_EQ(s.widthNumerator, -2);
       EXPECT_EQ(s.widthDenominator, 1);
       EXPECT_EQ(s.heightNumerator, -2);
       EXPECT_EQ(s.heightDenominator, 1);
     }},
    {"/Zw1.5 /H300", nullptr,
     [](const PlayerState& s) {
       // 1.5 arrives as 3/2 and is stored as -3/2, while the height, given in pixels, stays 300.
       EXPECT_EQ(s.widthNumerator, -3);
       EXPECT_EQ(s.widthDenominator, 2);
       EXPECT_EQ(s.heightNumerator, 300);
     }},
    {"/FullScreen", nullptr,
     [](const PlayerState& s) {
       EXPECT_EQ(s.widthNumerator, -1);
       EXPECT_EQ(s.heightDenominator, 1);
     }},
    {"/Display10100", nullptr,
     [](const PlayerState& s) {
       // 10100 is 10000 for no alpha plus 100 for grayscale. Masking with both flags also proves
       // that the alpha flag is gone.
       EXPECT_EQ(s.alphaShown, 0);
       EXPECT_EQ(s.openFlags & (KIVO_OPEN_ALPHA | KIVO_OPEN_GRAYSCALE), KIVO_OPEN_GRAYSCALE);
     }},
    {"/NoAlpha /FlipAlpha", nullptr,
     [](const PlayerState& s) {
       EXPECT_EQ(s.alphaShown, 0);
       // The flip needs the alpha plane, so it brings back the flag that NoAlpha took away.
       EXPECT_EQ(s.openFlags & (KIVO_OPEN_ALPHA | KIVO_OPEN_SWAP_ALPHA), KIVO_OPEN_ALPHA | KIVO_OPEN_SWAP_ALPHA);
     }},
    {"/F", nullptr,
     [](const PlayerState& s) {
       EXPECT_EQ(s.rateNumerator, 0);
       EXPECT_EQ(s.rateDenominator, 0);
       EXPECT_TRUE(s.openFlags & KIVO_OPEN_FRAME_RATE);
       // A numerator of 0 is enough here; the division is not reached with the denominator 0.
       EXPECT_EQ(s.presentIntervalZero, 1);
     }},
    {"/F30", nullptr,
     [](const PlayerState& s) {
       EXPECT_EQ(s.rateNumerator, 30);
       EXPECT_EQ(s.presentIntervalZero, 0);
     }},
    {"/F120", nullptr, [](const PlayerState& s) { EXPECT_EQ(s.presentIntervalZero, 1); }},
    {"/Window201", nullptr,
     [](const PlayerState& s) {
       // 201 / 100 is 2 and 201 % 100 is 1.
       EXPECT_EQ(s.onTop, 2u);
       EXPECT_EQ(s.borderStyle, 1u);
     }},
    {"/Window2", nullptr,
     [](const PlayerState& s) {
       EXPECT_EQ(s.onTop, 0u);
       EXPECT_EQ(s.borderStyle, 2u);
     }},
    {"/Fill /NoCaption", nullptr, [](const PlayerState& s) { EXPECT_EQ(s.borderStyle, 2u); }},
    {"/Sound5 /DirectSound /Speakers6", nullptr, [](const PlayerState& s) { EXPECT_EQ(s.soundFlags, 0x11u); }},
    {"/Speakers8 /WinAudio /Sound33", nullptr, [](const PlayerState& s) { EXPECT_EQ(s.soundFlags, 0x20u); }},
    {"/T1;2;5 /Device\"USB Audio\" /SRT\"a b.srt\"", nullptr,
     [](const PlayerState& s) {
       ASSERT_EQ(s.trackCount, 3);
       EXPECT_EQ(s.trackIds[2], 5u);
       EXPECT_STREQ(s.soundDevice, "USB Audio");
       EXPECT_STREQ(s.subtitleFile, "a b.srt");
     }},
    {"/Draw3 /DrawD3D11", nullptr, [](const PlayerState& s) { EXPECT_EQ(s.drawMode, 2u); }},
    {"/Draw3 /Draw2D", nullptr, [](const PlayerState& s) { EXPECT_EQ(s.drawMode, 1u); }},
    {"/Draw3", nullptr, [](const PlayerState& s) { EXPECT_EQ(s.drawMode, 3u); }},
    {"/NoSkip /NoFill /P /NoThreadRead /Simulate1000 /ReadBuffer5000000000", nullptr,
     [](const PlayerState& s) {
       // Compares the whole value, so a flag too many fails as well as one missing.
       EXPECT_EQ(s.openFlags, KIVO_OPEN_ALPHA | KIVO_OPEN_NEVER_SKIP | KIVO_OPEN_NO_FILL | KIVO_OPEN_PRELOAD |
                                  KIVO_OPEN_NO_IO_THREAD | KIVO_OPEN_SIMULATE | KIVO_OPEN_IO_SIZE);
       // The number needs more than 32 bits and would be cut by a reader of plain ints.
       EXPECT_EQ(s.readBufferSize, 5000000000);
     }},
    {"/# 77 /#4242 /Disable9 /X-5 /Y7 /Nits400 /HDRRec709 /S /R /FocusPause /NoCursor /OnTop", nullptr,
     [](const PlayerState& s) {
       // The 77 that stands apart from its switch is not taken as the value.
       EXPECT_EQ(s.ownerWindow, 4242);
       EXPECT_EQ(s.disabledControls, 9u);
       EXPECT_EQ(s.posX, -5);
       EXPECT_EQ(s.posY, 7);
       EXPECT_EQ(s.nits, 400);
       // The five fields are 0 or 1 here, so a sum of 5 means that all are set.
       EXPECT_EQ(s.rec709 + s.summary + s.statistics + s.focusPause + s.hideCursor, 5);
       EXPECT_EQ(s.onTop, 1u);
     }},
    // Headless there is no display mode to change to: the mode stays.
    {"/SetScreenW640 /SetScreenH480", nullptr, [](const PlayerState& s) { EXPECT_EQ(s.displayModeChanged, 0); }},
    // A saved switch goes when a name of its group stands on the command line.
    {"/Width640 /!", "/Zoom2 /L3",
     [](const PlayerState& s) {
       EXPECT_EQ(s.widthNumerator, 640);
       // The saved Zoom2 is dropped whole because Zoom shares a group with Width; otherwise the
       // height would be -2.
       EXPECT_EQ(s.heightNumerator, 0);
       EXPECT_EQ(s.loopCount, 3);
     }},
    {"/Loop /!", "/Zoom2 /L3",
     [](const PlayerState& s) {
       // Loop displaces only the saved L3, so Zoom2 still applies.
       EXPECT_EQ(s.widthNumerator, -2);
       EXPECT_TRUE(s.loopEndless);
     }},
    // Every screen saver is endless, full screen and drawn in 2D whatever the switches say.
    {"/DrawD3D11 /L2 /Window100", nullptr,
     [](const PlayerState& s) {
       EXPECT_EQ(s.drawMode, 1u);
       EXPECT_TRUE(s.loopEndless);
       EXPECT_EQ(s.fill, 1);
       EXPECT_EQ(s.borderStyle, 2u);
       EXPECT_EQ(s.hideCursor, 1);
     },
     PLAYER_SAVER_FULL},
};

TEST(PlayerSwitches, TableOfCases) {
  TempConfigDir config;
  for (const SwitchCase& c : kCases) {
    SCOPED_TRACE(c.text);
    // Stored for every row, also when it has no saved text, so that a row with /! never reads what
    // an earlier row left.
    SettingsSetString(SETTINGS_SECTION, "KivoQuickPlaySwitches", c.saved ? c.saved : "", false);
    PlayerStateReset();
    // Has to follow the reset, which clears the mode, and precede the parse, which reads it.
    playerState.saverMode = c.saverMode;
    std::snprintf(playerState.switchText, sizeof playerState.switchText, "%s", c.text);
    SwitchApplyNegations(playerState.switchText);
    PlayerParseSwitches(playerState.switchText);
    c.check(playerState);
  }
}

TEST(PlayerSwitches, DefaultSwitchesOfASelfPlayBlock) {
  PlayerStateReset();
  // 9 characters of switches and 503 of padding make a block of 512.
  std::string block = ":2048 /L2" + std::string(503, '~');
  PlayerLoadDefaultSwitches(block.c_str());
  EXPECT_STREQ(playerState.switchText, ":2048 /L2");
  PlayerParseSwitches(playerState.switchText);
  EXPECT_EQ(playerState.loopCount, 2);
  // The parse takes out /L2 but leaves the space before it and the text it does not know.
  EXPECT_STREQ(playerState.switchText, ":2048 ");
  // At most 510 characters of a block without '~'.
  block = std::string(600, 'a');
  PlayerLoadDefaultSwitches(block.c_str());
  EXPECT_EQ(std::strlen(playerState.switchText), 510u);
  PlayerLoadDefaultSwitches(nullptr);
  EXPECT_STREQ(playerState.switchText, "");
}

TEST(PlayerSwitches, TextsOfThe32767CharacterLimitFitTheSwitchText) {
  TempConfigDir config;
  // 4 characters and 32763 make 32767, as do the 3 of the switch and the 32764 below.
  const std::string longSaved = "/L4 " + std::string(32763, 'b');
  SettingsSetString(SETTINGS_SECTION, "KivoQuickPlaySwitches", longSaved.c_str(), false);
  PlayerStateReset();
  PlayerLoadDefaultSwitches((std::string(510, 'd') + "~").c_str());
  PlayerAppendSwitchText(" ");
  PlayerAppendSwitchText(("/! " + std::string(32764, 'c')).c_str());
  // 510 of the block, the space and 32767 make 33278 characters, all kept: nothing was cut before
  // the saved text came.
  EXPECT_EQ(std::strlen(playerState.switchText), 510u + 1 + 32767);
  PlayerParseSwitches(playerState.switchText);
  // What fits of the saved text is appended: the buffer was filled, and its first switch was read.
  EXPECT_EQ(std::strlen(playerState.switchText), sizeof playerState.switchText - 1 - std::strlen("/L4"));
  // With /L4 taken out of the full buffer the text is 4 shorter than the buffer, so its last
  // character is at size - 5. A 'b' there shows that the saved text reached the end.
  EXPECT_EQ(playerState.switchText[sizeof playerState.switchText - 5], 'b');
  EXPECT_EQ(playerState.loopCount, 4);
}

}  // namespace
