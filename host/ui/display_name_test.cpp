#include "host/ui/display_name.h"

#include <gtest/gtest.h>

namespace {

// Names of one X screen give one name; names that X may take to another server or screen, and names
// that are no X display names, stay apart.
TEST(UiDisplayName, NamesOfOneScreenAreOneName) {
  struct Case {
    const char* name;
    const char* same;
  } cases[] = {
      {":71", ":71.0"},
      {":71.0", ":71.0"},
      {"unix:71", ":71.0"},
      {"unix:71.0", ":71.0"},
      {"unix/:71", ":71.0"},
      {"unix/elsewhere:71", ":71.0"},  // the protocol asks for the local socket whatever the host
      {"local/:71", ":71.0"},
      {":071.00", ":71.0"},
      {":71.1", ":71.1"},              // another screen of the same server
      {"localhost:71", "localhost:71.0"},  // over the network: a forwarded display may answer there
      {"tcp/localhost:71", "localhost:71.0"},
      {"studio:0", "studio:0.0"},
      {"[::1]:3.2", "[::1]:3.2"},
      // Not X display names: kept as they are.
      {"wayland-0", "wayland-0"},
      {":", ":"},
      {":71.", ":71."},
      {":71x", ":71x"},
      {":71.0.0", ":71.0.0"},
      {"/tmp/.X11-unix/X71", "/tmp/.X11-unix/X71"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UiSameDisplayName(c.name), c.same) << c.name;
}

}  // namespace
