// A stand-in for the Windows tools wine lacks (diskpart, dism, bcdboot, wpeutil, reg, shutdown):
// installed under each tool's name, it appends "<name> <args>" to the file named by
// OLVENK_STAND_IN_LOG and prints what the agents read from the real tool.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string name = self;
  name = name.substr(name.find_last_of("\\/") + 1);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string line = name;
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  if (const char* log = std::getenv("OLVENK_STAND_IN_LOG")) {
    if (FILE* f = std::fopen(log, "ab")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  if (name == "diskpart.exe" && argc == 3) {
    std::string script;
    if (FILE* f = std::fopen(argv[2], "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) script.append(buf, n);
      std::fclose(f);
    }
    if (script.find("list disk") != std::string::npos) {
      std::printf("  Disk ###  Status         Size     Free     Dyn  Gpt\n"
                  "  --------  -------------  -------  -------  ---  ---\n"
                  "  Disk 0    Online          476 GB      0 B        *\n");
    }
  }
  if (name == "dism.exe" && argc > 1 && std::strcmp(argv[1], "/Apply-Image") == 0) {
    std::printf("[=====     50.0%%    ]\r[==========100.0%%==========]\nThe operation completed successfully.\n");
  }
  return 0;
}
