// SafeName keeps names from outside to one harmless path component.
#include <gtest/gtest.h>

#include "agentlib/safe_name.h"

using olvenk::agentlib::SafeName;

// Runs SafeName over hostile and ordinary names and compares the exact result: folders and drive
// prefixes go, special characters become underscores, device names get a prefix, and nothing
// usable gives "file".
TEST(SafeName, OneHarmlessComponent) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Win11_23H2.wim", "Win11_23H2.wim"},
      {"..\\..\\Windows\\System32\\evil.dll", "evil.dll"},
      {"../../etc/passwd", "passwd"},
      {"C:evil.exe", "evil.exe"},
      {"setup & del C:\\*.* .exe", "_._ .exe"},
      {"a\"b%PATH%c^|d>e.msi", "a_b_PATH_c_d_e.msi"},
      {"  ..hidden. ", "hidden"},
      {"..", "file"},
      {"", "file"},
      {"con", "_con"},
      {"NUL.msi", "_NUL.msi"},
      {"Zoom (64-bit) +plugins.msi", "Zoom (64-bit) +plugins.msi"},
      {std::string(200, 'a') + ".msi", std::string(116, 'a') + ".msi"},
      {"x." + std::string(200, 'b'), "x." + std::string(118, 'b')},
  };
  // Long names end at 120 characters with the extension kept: 116 letters plus ".msi".
  for (const auto& k : cases) EXPECT_EQ(SafeName(k.in), k.want) << k.in;
}
