// The Windows tools' texts: the partitioning script, and readers of diskpart, DISM and manage-bde
// output; command lines with placeholders and with quotes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvenk::agentlib {

// The diskpart script that wipes disk and makes system partition S: and Windows partition W:
// (GPT with EFI and MSR partitions for UEFI, MBR with an active partition for BIOS); lines joined
// by line feeds.
std::string DiskpartScript(std::int64_t disk, bool uefi);

struct ListedDisk {
  std::int64_t number = 0;
  std::int64_t sizeGB = 0;  // "TB" times 1024; sizes shown in MB or KB count as 0
};
// The disks of "list disk" output: lines "[*] Disk <n> <status> <size> GB|MB|TB|KB" in any case.
// Lines whose size is in bytes ("0 B", an empty card reader) or whose status is two words
// ("No Media") are not listed.
std::vector<ListedDisk> ParseListDisk(std::string_view output);

// The last percentage ("45", "45.5%") in DISM output, or none.
std::optional<double> ParseDismProgress(std::string_view output);

// command with every "{file}" and "{dest}" replaced.
std::string ExpandExtract(std::string_view command, std::string_view file, std::string_view dest);

// Splits a command line into arguments at spaces and tabs; double quotes group text with its spaces
// and are removed ("" gives an empty argument). An unterminated quote runs to the end.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The first BitLocker recovery password (eight groups of six digits joined by "-", standing as a
// word of its own) in manage-bde output, or "".
std::string FindRecoveryPassword(std::string_view output);

// The last n lines of text (without trailing empty lines), joined by line feeds.
std::string LastLines(std::string_view text, std::size_t n);
// The last n bytes of text, cut at a UTF-8 character boundary.
std::string LastChars(std::string_view text, std::size_t n);

}  // namespace olvenk::agentlib
