/*
 * Tests the dispatch of command lines, the joining of arguments into such a line, and the built
 * program as a whole. The in-process tests call WinMain through Dispatch with a table of recording
 * entries, which leave what they were given in the shared variable call; the browser tests put a
 * temporary settings folder around that. The join tests send the joined text through the same
 * dispatch and read it back with the switch functions, as a tool would. The last tests start the
 * real binary headless, with an environment and folders of their own, and check its exit status,
 * output and stored settings.
 */
#include "shell/entry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/registry/testing/temp_config_dir.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/command_line.h"
#include "shell/settings.h"

extern char** environ;

namespace {

// The help as the headless text box prints it: the values two columns past the longest label.
const char helpText[] =
    "Syntax:  ZELVideo64.exe <Command> <Files> [/Switches]\n\n  Commands:\n"
    "    Kivoc      Run the Kivo compressor.\n    KivoPlay   Run the Kivo video player.\n"
    "    KivoMix    Run the Kivo sound mixer.\n    KivoConv   Run the Kivo video converter.\n"
    "    ZELAna     Run the ZEL data rate analyzer.\n    ZELInfo    Show info on media files.\n"
    "    ZELSI      Show system information.\n    ZELBatch   Run the ZEL batch editor.\n"
    "    ZEL2EXE    Run the Kivo or Korvane to EXE tool.\n    Korva      Run the Korvane video compressor.\n"
    "    KorvaPlay  Run the Korvane video player.\n    KorvaMix   Run the Korvane sound mixer.\n\n"
    "  Use /? with any command for the switches for that tool.";

// Written out again instead of using BrowserSwitchNames, so that a renamed or reordered saved
// value fails a test. The order matters where the stored text is compared as a whole.
const char* const switchNames[] = {"KivoPlaySwitches",  "KorvaPlaySwitches", "KivoCompSwitches", "KivoMixSwitches",
                                   "KorvaCompSwitches", "KorvaMixSwitches",  "KivoConvSwitches"};

// What the recording entries saw.
struct Call {
  // "none" stays when no entry was reached, which is how the tests tell a refused word from a
  // dispatched one.
  std::string entry = "none";
  std::string text;
  InstanceHandle previous = nullptr;
  int browserRuns = 0;
};
Call call;

// The exit code is a template argument because the lambdas below must not capture anything: only
// then do they convert to the plain function pointers of ShellEntryTable.
template <int Code>
int32_t Record(const char* name, InstanceHandle previous, char* text) {
  call.entry = name;
  call.text = text;
  call.previous = previous;
  return Code;
}

// #field turns the member name into the recorded text, so each entry reports the name of the slot
// it sits in.
#define ENTRY(field, code) \
  [](InstanceHandle, char* text, int32_t) { return Record<code>(#field, nullptr, text); }
#define ENTRY_PREV(field, code) \
  [](InstanceHandle, InstanceHandle previous, char* text, int32_t) { return Record<code>(#field, previous, text); }

// Each entry returns a code of its own, so a result also shows which slot ran; 8005 does not fit
// into the eight bits of a process exit status and shows that WinMain itself passes codes on
// unchanged. The two start-up hooks are null, so these tests touch neither file types nor icons.
const ShellEntryTable recordingEntries = {
    .playerMain = ENTRY_PREV(playerMain, 10),
    .batchCommand = ENTRY(batchCommand, 11),
    .toExeCommand = ENTRY(toExeCommand, 12),
    .browserVersionCheckCommand = ENTRY(browserVersionCheckCommand, 13),
    .mixKorvaCommand = ENTRY(mixKorvaCommand, 14),
    .korvaCompressCommand = ENTRY(korvaCompressCommand, 15),
    .korvaPlayCommand = ENTRY_PREV(korvaPlayCommand, 16),
    .sysInfoCommand = ENTRY_PREV(sysInfoCommand, 17),
    .fileInfoCommand = ENTRY(fileInfoCommand, 18),
    .convCommand = ENTRY(convCommand, 19),
    .mixKivoCommand = ENTRY(mixKivoCommand, 20),
    .kivoCompressCommand = ENTRY(kivoCompressCommand, 8005),
    .anaCommand = ENTRY_PREV(anaCommand, 22),
    .registerFileTypes = nullptr,
    .refreshIcons = nullptr,
    .runBrowser = [] { ++call.browserRuns; },
};

// An address that is easy to recognise and not null. It is only passed through and compared, so
// what it points to does not matter.
InstanceHandle const previousHandle = &call;

struct Outcome {
  int32_t code;
  std::string out, err;
};

// Runs one command line through WinMain. The record is reset first, so call describes this line
// alone until the next Dispatch; globals such as CommandText and BrowserWindow are not reset and
// carry over from one line to the next.
Outcome Dispatch(const std::string& line) {
  call = Call();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int32_t code = WinMain(nullptr, previousHandle, line.c_str(), 1, &recordingEntries);
  std::string out = testing::internal::GetCapturedStdout();
  return {code, out, testing::internal::GetCapturedStderr()};
}

TEST(WinMain, DispatchesWholeWordsWithoutRegardToCase) {
  struct Case {
    const char* line;
    const char* entry;
    const char* text;
    int32_t code;
  };
  // The second case shows which blanks go: those around the line and those between the word and
  // the rest are dropped, while the three inside "in.avi   /L2" reach the tool.
  const Case cases[] = {
      {"KIVOC a b", "kivoCompressCommand", "a b", 8005},
      {"  kivo2c64 \t in.avi   /L2  ", "kivoCompressCommand", "in.avi   /L2", 8005},
      {"kivo x", "kivoCompressCommand", "x", 8005},
      {"Kivo2c", "kivoCompressCommand", "", 8005},
      {"kivoplay a.kv2", "playerMain", "a.kv2", 10},
      {"KivoPl64", "playerMain", "", 10},
      {"zelbatch list.zlst", "batchCommand", "list.zlst", 11},
      {"ZEL2EXE a", "toExeCommand", "a", 12},
      {"versioncheck 1", "browserVersionCheckCommand", "1", 13},
      {"korvamix a b", "mixKorvaCommand", "a b", 14},
      {"korva a", "korvaCompressCommand", "a", 15},
      {"korvaplw a", "korvaPlayCommand", "a", 16},
      {"KorvaPly", "korvaPlayCommand", "", 16},
      {"korvaplay \"my file.krv\"", "korvaPlayCommand", "\"my file.krv\"", 16},
      {"zelsi /#12", "sysInfoCommand", "/#12", 17},
      {"zelinfo a", "fileInfoCommand", "a", 18},
      {"kivoconv a", "convCommand", "a", 19},
      {"kivomix a", "mixKivoCommand", "a", 20},
      {"ZELAna a b c", "anaCommand", "a b c", 22},
  };
  for (const Case& c : cases) {
    Outcome outcome = Dispatch(c.line);
    EXPECT_EQ(call.entry, c.entry) << c.line;
    EXPECT_EQ(call.text, c.text) << c.line;
    EXPECT_EQ(outcome.code, c.code) << c.line;
    EXPECT_EQ(outcome.out + outcome.err, "") << c.line;
    // The entry gets CommandText itself, so the global must hold the same shortened text after
    // dispatch.
    EXPECT_STREQ(CommandText, c.text) << c.line;
  }
  // The entries that take the previous instance get it unchanged.
  Dispatch("zelana");
  EXPECT_EQ(call.previous, previousHandle);
}

TEST(WinMain, OtherWordsGetTheErrorBoxOrTheHelp) {
  // Only a whole word counts: "kivocx" and "kivo2" begin like known words but match none. Commas
  // and double quotes are not stripped from the word either, so "kivoc," and a quoted "kivoc" are
  // unknown.
  const char* const unknown[] = {"Foo", "kivocx", "kivo2", "kivoc,", "kivoc , a.kvo", "/L2", "\"kivoc\" a"};
  for (const char* line : unknown) {
    Outcome outcome = Dispatch(line);
    EXPECT_EQ(outcome.code, 1) << line;
    EXPECT_EQ(call.entry, "none") << line;
    EXPECT_EQ(outcome.err, "ZEL Video Tools: Unknown command line command.\n") << line;
    EXPECT_EQ(outcome.out, "") << line;
  }
  // "/?" is recognised as the first word, so text after it is ignored, even a valid command. The
  // help goes to standard output and the error box to standard error, though both end with 1.
  for (const char* line : {"/?", "  /? kivoc a  "}) {
    Outcome outcome = Dispatch(line);
    EXPECT_EQ(outcome.code, 1) << line;
    EXPECT_EQ(call.entry, "none") << line;
    EXPECT_EQ(outcome.out, std::string(helpText) + "\n") << line;
    EXPECT_EQ(outcome.err, "") << line;
  }
}

TEST(WinMain, LongCommandLinesAreCutBeforeTrimming) {
  // 32,762 blanks and "kivoc" make 32,767 characters; what follows is cut off before the trim.
  Dispatch(std::string(32762, ' ') + "kivoc tail");
  EXPECT_EQ(call.entry, "kivoCompressCommand");
  EXPECT_EQ(call.text, "");

  // "kivoc " takes 6 of the 32,767 characters kept, so 32,761 of the 40,000 letters remain.
  Dispatch("kivoc " + std::string(40000, 'x'));
  EXPECT_EQ(call.text, std::string(32767 - 6, 'x'));
}

TEST(WinMain, ProgramFolderIsTheExecutablesFolder) {
  Dispatch("kivoc");
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  std::string folder(self, static_cast<size_t>(length));
  // Erasing from one past the last slash keeps the slash, as ProgramFolder does.
  folder.erase(folder.rfind('/') + 1);
  EXPECT_EQ(ProgramFolder, folder);
}

TEST(WinMain, WithoutAWordTheBrowserRunsBetweenReadingAndWritingTheSettings) {
  TempConfigDir config;
  // The second line holds only blanks and must act like the empty one. It also reads back what the
  // first run stored, so the checks after the loop cover a full round trip.
  for (const char* line : {"", "  \t "}) {
    Outcome outcome = Dispatch(line);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(call.browserRuns, 1);
  }
  // Nothing stored anywhere: placement 100, 100, 0, 0 and an empty folder, now written back.
  EXPECT_EQ(BrowserWindow.x, 100);
  EXPECT_EQ(BrowserWindow.h, 0);
  EXPECT_STREQ(BrowserFolder, "");
  const std::pair<const char*, int32_t> placement[] = {{"X", 100}, {"Y", 100}, {"W", 0}, {"H", 0}};
  // The fallback -5 differs from each expected number, so a value that was not written shows up as
  // a mismatch.
  for (const auto& [name, value] : placement) EXPECT_EQ(SettingsGetInt(SETTINGS_SECTION, name, -5), value) << name;
  char buffer[64];
  // The stored texts are empty here, so it is the returned flag that tells a stored value from a
  // missing one.
  EXPECT_TRUE(SettingsGetString(SETTINGS_SECTION, "Path", "x", buffer, sizeof buffer));
  for (const char* name : switchNames) EXPECT_TRUE(SettingsGetString(SETTINGS_SECTION, name, "x", buffer, sizeof buffer));

}

TEST(WinMain, WithoutAWordWinIniDefaultsAreStoredAndStoredValuesReachTheBrowser) {
  TempConfigDir config;
  // The section name must equal SETTINGS_SECTION. These two values exist only in this file, while
  // Path below is put into the store directly, so both sources are read in one run.
  config.Write("win.ini", "[ZEL Video Tools]\nKivoConvSwitches=/Q5\nW=640\n");
  EXPECT_TRUE(SettingsSetString(SETTINGS_SECTION, "Path", "/videos/my clips", false));
  EXPECT_EQ(Dispatch("").code, 0);
  EXPECT_STREQ(BrowserFolder, "/videos/my clips");
  EXPECT_STREQ(BrowserSwitches[6], "/Q5");
  EXPECT_EQ(BrowserWindow.w, 640);
  // With the file gone, values that can still be read come from the store the browser run wrote
  // to.
  std::filesystem::remove(config.path / "win.ini");
  char buffer[64];
  EXPECT_TRUE(SettingsGetString(SETTINGS_SECTION, "KivoConvSwitches", "", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/Q5");
  EXPECT_EQ(SettingsGetInt(SETTINGS_SECTION, "W", 0), 640);
}

TEST(WinMain, AnUnwritableStoreStillEndsWithZero) {
  TempConfigDir config;
  config.MakeUnwritable();
  // A failed write is skipped without a message to the caller: the browser has still run and the
  // exit code stays 0.
  EXPECT_EQ(Dispatch("").code, 0);
  EXPECT_EQ(call.browserRuns, 1);
}

// A folder with blanks in its name under the system's temporary folder, removed afterwards.
struct FolderWithBlanks {
  std::filesystem::path path;
  FolderWithBlanks() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel join XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of pattern,
    // not a constant text.
    path = mkdtemp(pattern.data());
  }
  ~FolderWithBlanks() { std::filesystem::remove_all(path); }
};

TEST(CommandLineJoin, QuotesBlanksAndAbsolutePathsOnly) {
  FolderWithBlanks folder;
  std::string clip = (folder.path / "my clip.mp4").string();
  std::ofstream(clip) << "x";
  std::string plainPath = "/tmp/a.mp4";
  // "/tmp" is quoted because that folder exists in the root, while "/L2", "/?" and
  // "/no-such-root-entry-zel/x" name nothing there and stay bare. A lone "/" has no first
  // component to look up and stays bare too.
  const char* args[] = {"KIVOC", clip.c_str(), "/L2", "/tmp", plainPath.c_str(), "\"already quoted\"", "two words",
                        "/?",    "/",          "/no-such-root-entry-zel/x", "rel/a b"};
  std::string joined = CommandLineJoin(static_cast<int>(std::size(args)), args);
  EXPECT_EQ(joined, "KIVOC \"" + clip + "\" /L2 \"/tmp\" \"/tmp/a.mp4\" \"already quoted\" \"two words\" /? / " +
                        "/no-such-root-entry-zel/x \"rel/a b\"");

  // Through the dispatch, the tool reads the paths back as file names and /L2 as a switch.
  Dispatch(joined);
  ASSERT_EQ(call.entry, "kivoCompressCommand");
  // The switch functions edit the text they read, so they get a copy. Growing it to
  // SWITCH_TEXT_SIZE fills the rest with zeros, which also ends the text.
  std::vector<char> text(call.text.begin(), call.text.end());
  text.resize(SWITCH_TEXT_SIZE);
  // The switch is read before the names; after that, each SwitchTakeFileName call takes the next
  // name off the front.
  EXPECT_EQ(SwitchGetInt(text.data(), "L", 0), 2);
  char name[SWITCH_TEXT_SIZE];
  SwitchTakeFileName(name, text.data());
  EXPECT_EQ(name, clip);
  SwitchTakeFileName(name, text.data());
  EXPECT_STREQ(name, "/tmp");
  SwitchTakeFileName(name, text.data());
  EXPECT_STREQ(name, "/tmp/a.mp4");
}

// Each kind of argument as the join writes it. Names with folders, empty and blank arguments are
// quoted; switches, bare names, a name with a switch written straight after it and an argument that
// carries its own quotes are not.
TEST(CommandLineJoin, QuotesWhatWouldNotReadAsOneName) {
  TestCurrentTempFolder here;
  // The rule for relative names looks at what exists in the current folder. Here a.kv2 is a file,
  // so "a.kv2/L2" stays a name with a switch, while pan is a folder, so "pan/" is quoted as a
  // path.
  here.Write("a.kv2", "x");
  std::filesystem::create_directory(here.path / "pan");
  const struct {
    const char* argument;
    const char* joined;
  } cases[] = {
      {"a/b.krv", "\"a/b.krv\""},  // a folder that does not exist (yet)
      {"pan/pan_0000.png", "\"pan/pan_0000.png\""},
      {"./a.krv", "\"./a.krv\""},
      {"../a.krv", "\"../a.krv\""},
      {"pan/", "\"pan/\""},
      {"", "\"\""},
      {" ", "\" \""},
      {"\t", "\"\t\""},
      {"my dir/a b.krv", "\"my dir/a b.krv\""},
      {"a.kv2", "a.kv2"},
      {"a.kv2/L2", "a.kv2/L2"},
      {"\"q r.krv\"", "\"q r.krv\""},
      {"/PalFile\"my dir/p.png\"", "/PalFile\"my dir/p.png\""},
      {"/R", "/R"},
      {"/L1+2", "/L1+2"},
      {"/#65536", "/#65536"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    const char* arguments[] = {c.argument};
    EXPECT_EQ(CommandLineJoin(1, arguments), c.joined) << "[" << c.argument << "]";
  }
}

// Through the entry every command word hands its tool a text from which the names come back whole,
// in order (an empty and a blank argument as empty names), and the switches as switches.
TEST(CommandLineJoin, NamesWithFoldersBlanksAndQuotesReachEveryCommand) {
  // All 19 words are listed, including those that share an entry, so each spelling is tried with
  // the same arguments.
  const char* const words[] = {"kivoplay", "kivopl64", "zelbatch", "zel2exe",  "versioncheck", "korvamix", "korva",
                               "korvaplw", "korvaply", "korvaplay", "zelsi",  "zelinfo",      "kivoconv", "kivomix",
                               "kivo",     "kivoc",    "kivo2c",    "kivo2c64", "zelana"};
  const std::vector<std::string> names = {"a/b.krv", "./a.krv", "../f.krv", "", "dir/a b.krv", " "};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    // The vector holds bare pointers into word, names and the literals; names must outlive the
    // join and must not change before it.
    std::vector<const char*> arguments = {word};
    for (const std::string& name : names) arguments.push_back(name.c_str());
    for (const char* s : {"/R", "/L1+2", "/#65536", "/PalFile\"my dir/p.png\""}) arguments.push_back(s);
    Dispatch(CommandLineJoin(int(arguments.size()), arguments.data()));
    ASSERT_NE(call.entry, "none");
    std::vector<char> text(call.text.begin(), call.text.end());
    text.resize(SWITCH_TEXT_SIZE);
    EXPECT_TRUE(SwitchPresent(text.data(), "R"));
    // "/L1+2" is read as the sum 1 + 2, hence 3.
    EXPECT_EQ(SwitchGetInt(text.data(), "L", 0), 3);
    EXPECT_EQ(SwitchGetInt(text.data(), "#", 0), 65536);
    char value[SWITCH_TEXT_SIZE];
    EXPECT_TRUE(SwitchGetString(text.data(), "PalFile", value, ""));
    EXPECT_STREQ(value, "my dir/p.png");
    // Reading a switch takes it out of the text. Once all four are read none may be left, or the
    // name loop below would meet switch text among the names.
    EXPECT_EQ(SwitchFindNext(text.data()), nullptr) << text.data();
    for (const std::string& name : names) {
      char taken[SWITCH_TEXT_SIZE];
      SwitchTakeFileName(taken, text.data());
      // A name of one blank is quoted by the join but comes back empty, as the blanks around a
      // name do not survive the reading.
      EXPECT_EQ(taken, name == " " ? "" : name);
    }
    EXPECT_STREQ(text.data(), "");
  }
}

// Runs the built program headless with a config folder; returns its exit status and output.
Outcome RunProgram(const std::vector<std::string>& arguments, const TempConfigDir& config) {
  std::vector<char*> argv = {const_cast<char*>(ZEL_VIDEO64_BINARY)};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = {"ZEL_HEADLESS=1", "ZEL_CONFIG_DIR=" + config.path.string()};
  // The ZEL_ variables of the test's own environment are left out, so that they cannot add to or
  // override the two set above.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZEL_", 4) != 0) env.push_back(*e);
  // The pointers are collected only after env is complete: a later push_back could move the
  // strings and leave the pointers dangling. The list must end with a null pointer.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string outFile = (config.path / "stdout").string(), errFile = (config.path / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "", "cannot start " ZEL_VIDEO64_BINARY};
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome outcome = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, config.Read("stdout"), config.Read("stderr")};
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  return outcome;
}

TEST(ZELVideo64, RunsHeadlessFromItsArguments) {
  TempConfigDir config;
  Outcome help = RunProgram({"/?"}, config);
  EXPECT_EQ(help.code, 1);
  EXPECT_EQ(help.out, std::string(helpText) + "\n");

  Outcome unknown = RunProgram({"Foo"}, config);
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "ZEL Video Tools: Unknown command line command.\n");

  // A command word in any case runs its tool: here the Korvane compressor, whose input is missing.
  Outcome tool = RunProgram({"KORVA", "a", "b", "/#"}, config);
  // The process status keeps the low eight bits: 8002 is 31 * 256 + 66, so 66 arrives.
  EXPECT_EQ(tool.code, 8002 & 0xFF) << tool.err;
  EXPECT_EQ(tool.err.find("Unknown command line command."), std::string::npos) << tool.err;

  // The first start refreshed the icons (version 20261101) and noted for which program; the others
  // found that done.
  const std::string icons = config.Read("registry");
  // rfind with position 0 can match only at the very start, so this checks a prefix. The text
  // stops after the first "/" of the program path, which depends on where the program was built.
  EXPECT_EQ(icons.rfind("[Software\\ZEL Softworks\\ZEL Video Tools]\n\"IconVersion\"=dword:013528ed\n\"IconExe\"=\"/", 0), 0u)
      << icons;
  // The browser, with no saved folder, shows the home folder and keeps it and its placement.
  Outcome browser = RunProgram({}, config);
  EXPECT_EQ(browser.code, 0);
  std::string store = config.Read("registry");
  const char* home = std::getenv("HOME");
  // The expected text follows the order in which the browser path writes: Path, the seven switch
  // texts, then X, Y, W and H. Dword 00000064 is 100. It stops before the value of W, which is
  // only required not to be zero.
  std::string expected = icons + "\"Path\"=\"" + (home && *home ? home : "/") + "\"\n";
  for (const char* name : switchNames) expected += "\"" + std::string(name) + "\"=\"\"\n";
  expected += "\"X\"=dword:00000064\n\"Y\"=dword:00000064\n\"W\"=dword:";
  EXPECT_EQ(store.substr(0, expected.size()), expected);
  EXPECT_EQ(store.find("\"W\"=dword:00000000"), std::string::npos) << store;
}

// A run of the built program headless in a folder of its own (its settings, home, runtime folder and
// current folder), whose standard input stays open with nothing typed, as a terminal nobody types into.
struct UnattendedRun {
  std::string arguments;
  std::filesystem::path folder;
  pid_t pid = -1;
  int input = -1;  // the write end of its standard input, held open

  // Starts the program and returns at once, without waiting. If the pipe or the start fails, pid
  // stays or becomes -1, which the caller must check before waiting. The folder must be set
  // beforehand.
  void Start(const std::vector<std::string>& words) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> env = {"ZEL_HEADLESS=1", "ZEL_CONFIG_DIR=" + folder.string(), "HOME=" + folder.string(),
                                    "XDG_DATA_HOME=" + (folder / "data").string(),
                                    "XDG_RUNTIME_DIR=" + folder.string()};
    // HOME and the XDG_ variables are filtered as well, because the list above already gives each
    // run its own; otherwise a name could appear twice in the environment.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "ZEL_", 4) != 0 && std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_", 4) != 0)
        env.push_back(*e);
    std::vector<char*> argv = {const_cast<char*>(ZEL_VIDEO64_BINARY)}, envp;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeEnds[2];
    // O_CLOEXEC keeps both pipe ends out of the programs started here, including those started
    // later; the copy made as descriptor 0 does not carry the flag. Otherwise a child could hold
    // the write end of a pipe itself.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    input = pipeEnds[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in order and before the program is loaded, so a relative program path would
    // be looked up in the new folder. ZEL_VIDEO64_BINARY therefore has to be an absolute path.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy as standard input. The write end stays open in input, so the
    // child sees neither data nor an end of file.
    close(pipeEnds[0]);
  }
  std::string Read(const char* name) const {
    std::ifstream in(folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Every command word, alone and with "/?", the help word and no word at all (the file browser), and
// the batch editor on a list: run headless with nobody to answer, each ends by itself within a bound
// far beyond what a loaded machine needs. A run still going then is killed, and the test fails.
TEST(ZELVideo64, EveryCommandWordEndsHeadlessWithoutFurtherInput) {
  TempConfigDir parent;
  // The empty list is the run without a word. With 19 command words, each alone and with "/?", and
  // the two batch runs added below, this makes 42 runs.
  std::vector<std::vector<std::string>> commands = {{}, {"/?"}};
  for (const char* word : ShellCommandWords()) {
    commands.push_back({word});
    commands.push_back({word, "/?"});
  }
  const std::string list = (parent.path / "list.zlst").string();
  parent.Write("list.zlst", "echo hello\r\n");
  commands.push_back({"zelbatch", list});
  commands.push_back({"zelbatch", list, "/R", "/AutoClose"});
  std::vector<UnattendedRun> runs(commands.size());
  // All runs are started before the first is waited for, so they work side by side and share the
  // one deadline below. A folder for each keeps their settings and output apart.
  for (size_t i = 0; i < runs.size(); ++i) {
    for (const std::string& word : commands[i]) runs[i].arguments += word + " ";
    runs[i].folder = parent.path / ("run" + std::to_string(i));
    runs[i].Start(commands[i]);
    EXPECT_GT(runs[i].pid, 0) << "cannot start ZELVideo64 " << runs[i].arguments;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::vector<int> statuses(runs.size(), -1);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].pid <= 0) continue;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the program still runs, so the loop can watch the
    // deadline between naps of 20 ms.
    while (waitpid(runs[i].pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A program already reaped by the loop makes this call fail with -1, which leaves status as
    // the loop got it. A result of 0 means the deadline passed first; the program is then killed
    // and reaped, so that no process is left behind.
    if (waitpid(runs[i].pid, &status, WNOHANG) == 0) {
      kill(runs[i].pid, SIGKILL);
      waitpid(runs[i].pid, nullptr, 0);
      ADD_FAILURE() << "still running after two minutes: ZELVideo64 " << runs[i].arguments;
    } else {
      // A run ended by a signal is noted as 128 plus the signal number, as shells do, which keeps
      // it apart from the -1 of a run without a result.
      statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      EXPECT_TRUE(WIFEXITED(status)) << "ZELVideo64 " << runs[i].arguments << "ended by signal " << WTERMSIG(status);
    }
  }
  // Their inputs stay open until every run has ended.
  for (const UnattendedRun& run : runs) close(run.input);
  // The batch editor: its syntax on the terminal; the list left alone, or run and ended with its result.
  const size_t batchHelp = std::find(commands.begin(), commands.end(), std::vector<std::string>{"zelbatch", "/?"}) -
                           commands.begin();
  EXPECT_NE(runs[batchHelp].Read("stdout").find("Syntax:  ZELBatch <Batch[.ZLST]>"), std::string::npos);
  // The last two runs are the batch ones, in the order they were added: the list alone, then with
  // "/R" and "/AutoClose". Commands added after them would shift these positions.
  const UnattendedRun& open = runs[runs.size() - 2];
  EXPECT_EQ(statuses[runs.size() - 2], 1);
  EXPECT_EQ(open.Read("stdout"), "");
  EXPECT_NE(open.Read("stderr").find("closed without running the list"), std::string::npos) << open.Read("stderr");
  const UnattendedRun& ran = runs.back();
  EXPECT_EQ(statuses.back(), 0) << ran.Read("stderr");
  EXPECT_EQ(ran.Read("stdout"), "hello\n");
}

}  // namespace
