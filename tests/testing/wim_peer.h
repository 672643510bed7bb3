// A WIM file as wimlib-imagex reads it back: its information, listings and extracted files.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace olvenk::testing {

inline std::string WimTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"wimlib-imagex"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::RunProcess(argv);
  EXPECT_TRUE(r && r->exitCode == 0) << args[0] << ": " << (r ? r->err : r.error().Message());
  return r ? r->out : std::string();
}

// `wimlib-imagex info`: the section of the whole file (key 0) and of each image (key: its index),
// each as "Key: value" lines, with the lines that name the file itself (path, size) left out.
inline std::map<int, std::map<std::string, std::string>> WimInfo(const std::string& path) {
  std::map<int, std::map<std::string, std::string>> out;
  std::istringstream in(WimTool({"info", path}));
  int section = 0;
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon), value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (key == "Index") section = std::stoi(value);
    if (section == 0 && (key == "Path" || key == "Size")) continue;
    out[section][key] = value;
  }
  return out;
}

// `wimlib-imagex dir`: every path of one image.
inline std::set<std::string> WimDir(const std::string& path, int image) {
  std::set<std::string> out;
  std::istringstream in(WimTool({"dir", path, std::to_string(image)}));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.insert(line);
  }
  return out;
}

// `wimlib-imagex extract` of paths of one image (the whole image when none) into dest.
inline void WimExtract(const std::string& path, int image, const std::string& dest,
                       const std::vector<std::string>& paths = {}) {
  std::vector<std::string> args{"extract", path, std::to_string(image)};
  args.insert(args.end(), paths.begin(), paths.end());
  args.push_back("--dest-dir=" + dest);
  WimTool(args);
}

}  // namespace olvenk::testing
