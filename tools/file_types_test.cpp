// The file types on homes of the test's own: an empty one, one with the user's choice, a broken
// family entry, a system default of another program, a home that cannot be written, and the texts of
// the desktop's files as they come.
#include "tools/file_types.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/registry/registry.h"
#include "host/registry/testing/temp_config_dir.h"
#include "host/ui/testing/xvfb_test_server.h"  // OnPath, Output (it names ZEL_BUILD_DIR)
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "shell/settings.h"

namespace {

// A home of the test's own: data, config and system folders, and, with recorders, stand-ins of the
// desktop's cache tools first on PATH that note each run.
struct XdgHome : TestTempFolder {
  TempConfigDir config;
  std::string previousPath = std::getenv("PATH");
  std::string program = Name("tools/ZELVideo64");

  explicit XdgHome(bool recorders) {
    // The desktop lists an entry only when its program can run.
    std::filesystem::create_directories(path / "tools");
    Write("tools/ZELVideo64", "#!/bin/sh\n");
    chmod(program.c_str(), 0700);
    setenv("XDG_DATA_HOME", Name("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", Name("config").c_str(), 1);
    setenv("XDG_DATA_DIRS", Name("system").c_str(), 1);
    if (recorders) {
      std::filesystem::create_directories(path / "bin");
      for (const char* tool : {"update-mime-database", "update-desktop-database"}) {
        Write(std::string("bin/") + tool, "#!/bin/sh\necho \"$(basename \"$0\")\" >> '" + Name("runs") + "'\n");
        chmod(Name(std::string("bin/") + tool).c_str(), 0700);
      }
      setenv("PATH", (Name("bin") + ":" + previousPath).c_str(), 1);
    }
    ResourcesRegister();
  }
  ~XdgHome() {
    setenv("PATH", previousPath.c_str(), 1);
    unsetenv("XDG_DATA_DIRS");
  }
  void Put(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((path / name).parent_path());
    Write(name, text);
  }
  std::string DesktopEntry(const char* progId) const { return Read("data/applications/" + std::string(progId) + ".desktop"); }
  std::string Exec(const char* progId) const { return XdgDesktopValue(DesktopEntry(progId), "Exec"); }
  std::string Default(const char* type) const { return XdgDefaultEntry(Read("data/applications/mimeapps.list"), type); }
};

TEST(FileTypes, AnEmptyHomeGetsAllThreeTypesTheirEntriesAndIcons) {
  XdgHome home(false);
  BrowserRegisterFileTypesFor(home.program);
  for (const BrowserFileTypeEntry& type : BrowserFileTypes) {
    EXPECT_EQ(home.Default(type.mimeType), std::string(type.progId) + ".desktop");
    EXPECT_EQ(XdgExecProgram(home.Exec(type.progId)), home.program);
    EXPECT_EQ(XdgDesktopValue(home.DesktopEntry(type.progId), "MimeType"), std::string(type.mimeType) + ";");
    EXPECT_EQ(XdgDesktopValue(home.DesktopEntry(type.progId), "NoDisplay"), "true");
  }
  EXPECT_EQ(home.Exec("Korvane.Document"), "\"" + home.program + "\" korvaplay /! %f");
  for (const char* icon : {"16x16/apps/zel-kivo.png", "256x256/apps/zel-korvane.png"})
    EXPECT_EQ(home.Read(std::string("data/icons/hicolor/") + icon).substr(1, 3), "PNG") << icon;
  EXPECT_NE(home.Read("data/mime/packages/zel-video.xml").find("<glob pattern=\"*.krv\"/>"), std::string::npos);

  if (OnPath("desktop-file-validate")) {
    for (const BrowserFileTypeEntry& type : BrowserFileTypes) {
      const std::string entry = home.Name("data/applications/" + std::string(type.progId) + ".desktop");
      EXPECT_EQ(Output("desktop-file-validate '" + entry + "' 2>&1"), "") << type.progId;
    }
  }
  if (OnPath("gio") && OnPath("update-mime-database")) {
    home.Write("clip.kvo", std::string("KVOf\x01\x80\x81", 7));
    EXPECT_NE(Output("gio info '" + home.Name("clip.kvo") + "'").find("content-type: video/x-kivo\n"), std::string::npos);
    const std::string mime =
        Output("XDG_DATA_DIRS='" + home.Name("data") + ":/usr/share' gio mime video/x-kivo 2>&1");
    EXPECT_NE(mime.find("Default application for \xE2\x80\x9Cvideo/x-kivo\xE2\x80\x9D: Kivo.Document.desktop"),
              std::string::npos)
        << mime;
  } else {
    std::fprintf(stderr, "gio or update-mime-database is not installed: the desktop's reading is not checked\n");
  }
}

TEST(FileTypes, ASecondStartWritesAndRunsNothing) {
  XdgHome home(true);
  BrowserRegisterFileTypesFor(home.program);
  EXPECT_EQ(home.Read("runs"), "update-mime-database\nupdate-desktop-database\n");
  const auto written = std::filesystem::last_write_time(home.path / "data/applications/mimeapps.list");
  std::remove(home.Name("runs").c_str());
  BrowserRegisterFileTypesFor(home.program);
  EXPECT_EQ(home.Read("runs"), "");
  EXPECT_EQ(std::filesystem::last_write_time(home.path / "data/applications/mimeapps.list"), written);
}

TEST(FileTypes, OwnersThatStayAndOwnersThatAreReplaced) {
  XdgHome home(true);
  // The user chose another installed program for the main format: nothing of that type is written.
  home.Put("config/mimeapps.list", "[Default Applications]\nvideo/x-kivo=other.desktop;\n");
  home.Put("system/applications/other.desktop", "[Desktop Entry]\nType=Application\nName=O\nExec=other %f\n");
  // A family entry whose program is gone is rewritten in place.
  home.Put("data/applications/mimeapps.list", "[Added Associations]\nx/y=z.desktop;\n[Default Applications]\n"
                                              "video/x-kivo2=Old.desktop;\n");
  home.Put("data/applications/Old.desktop", "[Desktop Entry]\nExec=\"/gone/folder/KivoPlay\" /! %f\n");
  // A system default of another program does not stand in the way.
  home.Put("system/applications/mimeapps.list", "[Default Applications]\nvideo/x-korvane=other.desktop;\n");
  BrowserRegisterFileTypesFor(home.program);
  EXPECT_EQ(home.DesktopEntry("Kivo.Document"), "");
  EXPECT_EQ(home.Default("video/x-kivo"), "");
  EXPECT_EQ(XdgExecProgram(home.Exec("Old")), home.program);
  EXPECT_EQ(home.DesktopEntry("Kivo2.Document"), "");
  EXPECT_EQ(home.Default("video/x-kivo2"), "Old.desktop");
  EXPECT_EQ(home.Default("video/x-korvane"), "Korvane.Document.desktop");
  EXPECT_NE(home.Read("data/applications/mimeapps.list").find("[Added Associations]\nx/y=z.desktop;\n"),
            std::string::npos);
  // A family program that exists keeps its type, wherever it is.
  std::remove(home.Name("runs").c_str());
  home.Put("config/mimeapps.list", "");
  home.Put("data/applications/Old.desktop", "[Desktop Entry]\nExec=\"" + home.Name("tools/ZELVideo64") + "\" x\n");
  BrowserRegisterFileTypesFor(home.Name("elsewhere/ZELVideo64"));
  EXPECT_EQ(XdgExecProgram(home.Exec("Old")), home.program);
  // ... but the user's choice of the main format is gone, so that type is taken now.
  EXPECT_EQ(home.Default("video/x-kivo"), "Kivo.Document.desktop");
  EXPECT_EQ(home.Read("runs"), "update-mime-database\nupdate-desktop-database\n");
}

TEST(FileTypes, AHomeThatCannotBeWrittenIsSkipped) {
  XdgHome home(true);
  home.Write("plain", "x");
  setenv("XDG_DATA_HOME", home.Name("plain/data").c_str(), 1);
  BrowserRegisterFileTypesFor(home.program);
  EXPECT_FALSE(std::filesystem::exists(home.path / "plain.zel-tmp"));
  // Without a usable XDG_DATA_HOME the default folder under HOME is taken.
  const std::string previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.Name("user").c_str(), 1);
  setenv("XDG_DATA_HOME", "relative/folder", 1);
  BrowserRegisterFileTypesFor(home.program);
  setenv("HOME", previousHome.c_str(), 1);
  EXPECT_EQ(XdgExecProgram(XdgDesktopValue(home.Read("user/.local/share/applications/Kivo.Document.desktop"), "Exec")),
            home.program);
}

TEST(FileTypes, IconsAreRefreshedOncePerProgramPathAndVersion) {
  XdgHome home(true);
  EXPECT_EQ(BrowserRefreshIconsFor("/opt/a/ZELVideo64"), 1);
  EXPECT_EQ(home.Read("runs"), "update-mime-database\nupdate-desktop-database\n");
  std::remove(home.Name("runs").c_str());
  EXPECT_EQ(BrowserRefreshIconsFor("/opt/a/ZELVideo64"), 0);
  EXPECT_EQ(home.Read("runs"), "");
  EXPECT_EQ(BrowserRefreshIconsFor("/opt/b/ZELVideo64"), 1);
  EXPECT_EQ(BrowserRefreshIconsFor("/opt/b/ZELVideo64"), 0);
  // Compared exactly: a path that differs by case is another program.
  EXPECT_EQ(BrowserRefreshIconsFor("/opt/B/ZELVideo64"), 1);
  const std::string store = home.config.Read("registry");
  EXPECT_NE(store.find("\"IconExe\"=\"/opt/B/ZELVideo64\""), std::string::npos) << store;
  char version[16];
  std::snprintf(version, sizeof version, "dword:%08x", BROWSER_ICON_VERSION);
  EXPECT_NE(store.find(std::string("\"IconVersion\"=") + version), std::string::npos) << store;
}

// A build whose icons are drawn differently: the first start after an older one draws the icon
// files that are there again, once, and adds none.
TEST(FileTypes, ANewIconVersionRedrawsTheIconsOnce) {
  XdgHome home(true);
  const std::string kept = "data/icons/hicolor/48x48/apps/zel-korvane.png";
  home.Put(kept, "older drawing");
  EXPECT_EQ(BrowserRefreshIconsFor(home.program), 1);
  EXPECT_EQ(home.Read(kept).substr(1, 3), "PNG");
  EXPECT_FALSE(std::filesystem::exists(home.path / "data/icons/hicolor/48x48/apps/zel-kivo.png"));
  home.Put(kept, "older drawing");
  EXPECT_EQ(BrowserRefreshIconsFor(home.program), 0);
  EXPECT_EQ(home.Read(kept), "older drawing");
  char keyPath[512];
  ASSERT_TRUE(SettingsKeyPath(SETTINGS_SECTION, keyPath));
  RegistryKey* key = RegistryCreateKey(REGISTRY_USER, keyPath, 0);
  ASSERT_NE(key, nullptr);
  RegistrySetDword(key, "IconVersion", static_cast<uint32_t>(BROWSER_ICON_VERSION - 1));
  RegistryCloseKey(key);
  EXPECT_EQ(BrowserRefreshIconsFor(home.program), 1);
  EXPECT_EQ(home.Read(kept).substr(1, 3), "PNG");
  EXPECT_EQ(BrowserRefreshIconsFor(home.program), 0);
}

TEST(FileTypes, DesktopFileTextsAsTheyCome) {
  struct ExecCase {
    const char* exec;
    const char* program;
  } execs[] = {
      {"\"/opt/my tools/ZELVideo64\" kivoplay /! %f", "/opt/my tools/ZELVideo64"},
      {"  /usr/bin/kivoplay %f", "/usr/bin/kivoplay"},
      {"\"/opt/a \\\"b\\\"/x\" y", "/opt/a \"b\"/x"},
      {"\"/opt/unbalanced", ""},
      {"", ""},
      {"\"", ""},
  };
  for (const ExecCase& c : execs) EXPECT_EQ(XdgExecProgram(c.exec), c.program) << c.exec;
  // Written and read back, whatever the path holds.
  for (const char* program : {"/opt/a b/ZELVideo64", "/x/$HOME/`q`/\"/\\/100%/p"}) {
    const std::string entry = std::string("[Desktop Entry]\nExec=") + XdgExecLine(program, "kivoplay") + "\n";
    EXPECT_EQ(XdgExecProgram(XdgDesktopValue(entry, "Exec")), std::string(program)) << program;
  }
  struct DefaultCase {
    const char* mimeapps;
    const char* entry;
  } defaults[] = {
      {"[Default Applications]\nvideo/x-kivo=a.desktop;b.desktop;\n", "a.desktop"},
      {"[Default Applications]\r\n video/x-kivo = a.desktop\r\n", "a.desktop"},
      // A stray carriage return before the line end, which rewriting another line must not change.
      {"[Default Applications]\r\nvideo/x-kivo = a.desktop\r\r\nvideo/x-kivo2 = c.desktop\r\r\n", "a.desktop"},
      {"[Added Associations]\nvideo/x-kivo=a.desktop;\n", ""},
      {"video/x-kivo=a.desktop\n[Default Applications\nvideo/x-kivo=b.desktop", ""},
      {"[Default Applications]\n# video/x-kivo=a.desktop\nvideo/x-kivo2=c.desktop\n", ""},
      {"[Default Applications]\nvideo/x-kivo=\n", ""},
      {"\0\0garbage\n=\n[", ""},
  };
  for (const DefaultCase& c : defaults) {
    EXPECT_EQ(XdgDefaultEntry(c.mimeapps, "video/x-kivo"), c.entry) << c.mimeapps;
    const std::string set = XdgSetDefaultEntry(c.mimeapps, "video/x-kivo", "Kivo.Document.desktop");
    EXPECT_EQ(XdgDefaultEntry(set, "video/x-kivo"), "Kivo.Document.desktop") << c.mimeapps;
    EXPECT_EQ(XdgDefaultEntry(set, "video/x-kivo2"), XdgDefaultEntry(c.mimeapps, "video/x-kivo2")) << c.mimeapps;
  }
  EXPECT_EQ(XdgSetDefaultEntry("[Default Applications]\na/b=x;\nvideo/x-kivo=old;\n[Other]\nk=v\n", "video/x-kivo", "new"),
            "[Default Applications]\na/b=x;\nvideo/x-kivo=new;\n[Other]\nk=v\n");
  EXPECT_EQ(XdgSetDefaultEntry("[Other]\nk=v", "video/x-kivo", "new"), "[Other]\nk=v\n[Default Applications]\nvideo/x-kivo=new;\n");
  EXPECT_EQ(XdgDesktopValue("[Desktop Entry]\nName=a\\sb\\\\c\\n\n", "Name"), "a b\\c\n");
  EXPECT_EQ(XdgDesktopValue("[Other]\nExec=x\n", "Exec"), "");
  for (const char* command : {"\"/a/ZELVideo64\" x", "/usr/bin/kivo2forostrel.exe", "KORVAPLW"})
    EXPECT_TRUE(BrowserIsFamilyCommand(command)) << command;
  EXPECT_FALSE(BrowserIsFamilyCommand("vlc %U"));
}

}  // namespace
