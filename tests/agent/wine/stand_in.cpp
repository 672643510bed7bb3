// A stand-in for the Windows tools wine lacks (diskpart, dism, bcdboot, wpeutil, reg, shutdown):
// installed under each tool's name, it appends "<name> <args>" to the file named by
// OLVENK_STAND_IN_LOG and prints what the agents read from the real tool. Named
// "hang-setup.exe" it is an installer that never ends: it starts a copy of itself that inherits
// its output and beats (counts up in the log's name + ".heartbeat") every 200 ms for ever, and
// exits at once. Named "machine.exe" it does nothing for ever: a program that keeps the wine
// session (the machine) running, as a signed-in user does, until the test ends it.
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
  if (name == "machine.exe") Sleep(INFINITE);
  if (name == "hang-setup.exe" && argc > 1 && std::strcmp(argv[1], "--child") == 0) {
    const char* log = std::getenv("OLVENK_STAND_IN_LOG");
    std::string beat = std::string(log ? log : "hang") + ".heartbeat";
    for (unsigned long n = 1;; ++n) {
      if (FILE* f = std::fopen(beat.c_str(), "wb")) {
        std::fprintf(f, "%lu\n", n);
        std::fclose(f);
      }
      std::printf("still installing\n");
      std::fflush(stdout);
      Sleep(200);
    }
  }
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
      std::printf(
          "  Disk ###  Status         Size     Free     Dyn  Gpt\n"
          "  --------  -------------  -------  -------  ---  ---\n"
          "  Disk 0    Online          476 GB      0 B        *\n");
    }
  }
  if (name == "hang-setup.exe") {
    std::string cmd = "\"" + std::string(self) + "\" --child";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The child inherits the output handles, as an installer's real worker does.
    if (CreateProcessA(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    return 0;
  }
  if (name == "dism.exe" && argc > 1 && std::strcmp(argv[1], "/Apply-Image") == 0) {
    std::printf("[=====     50.0%%    ]\r[==========100.0%%==========]\nThe operation completed successfully.\n");
  }
  return 0;
}
