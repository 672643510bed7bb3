// Test helpers shared by the cabinet tests: cabinets made by gcab, files taken out by
// cabextract, and test contents that compress like real data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace olvenk::testing {

inline Bytes AsBytes(std::string_view s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// Runs a peer program and returns its standard output; a failure fails the test.
inline std::string RunPeer(const std::vector<std::string>& argv) {
  auto r = platform::RunProcess(argv);
  EXPECT_TRUE(r && r->exitCode == 0) << argv[0] << ": " << (r ? r->err : r.error().Message());
  return r ? r->out : std::string();
}

// A cabinet made by gcab from the files in order: MSZIP when compressed, else stored.
inline std::string GcabCabinet(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files,
                               bool compressed) {
  std::string cab = dir / (compressed ? "mszip.cab" : "stored.cab");
  std::vector<std::string> argv = {"gcab", "-c", "-n"};
  if (compressed) argv.push_back("-z");
  argv.push_back(cab);
  for (const auto& [name, data] : files) {
    WriteText(dir / name, data);
    argv.push_back(dir / name);
  }
  RunPeer(argv);
  return ReadText(cab);
}

// The named file as cabextract takes it out of the cabinet.
inline std::string Cabextract(const TempDir& dir, const std::string& cab, const std::string& name) {
  std::string out = dir / "cabextract-out";
  WriteText(dir / "in.cab", cab);
  RunPeer({"cabextract", "-q", "-d", out, dir / "in.cab"});
  return ReadText(out + "/" + name);
}

// n bytes of real catalog text broken up by runs of pseudo-random bytes: it compresses about
// as well as a catalog, and its back-references cross the 32 KiB block boundaries.
inline std::string MixedContent(std::size_t n) {
  std::string text = ReadText(Fixture("driver-catalogs/hp/HPClientDriverPackCatalog.xml"));
  std::string out;
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::size_t pos = 0;
  while (out.size() < n) {
    std::size_t take = std::min<std::size_t>(20000, text.size() - pos);
    out.append(text, pos, take);
    pos = (pos + take) % text.size();
    for (int i = 0; i < 3000; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      out.push_back(static_cast<char>(x));
    }
  }
  out.resize(n);
  return out;
}

}  // namespace olvenk::testing
