// The Windows tools' texts: the partitioning script, readers of DISM and manage-bde output and of
// driver .inf files; command lines with placeholders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/windows_args.h"

namespace olvenk::agentlib {

// Drive letters for the new partitions (see ChooseLetters).
struct PartitionLetters {
  char system = 'S', windows = 'W', recovery = 'R';
};

// The diskpart script that wipes disk and lays it out as Microsoft's reference layouts do: UEFI
// gets GPT with the EFI system partition, MSR, Windows and a recovery partition (its GPT type and
// attributes); BIOS gets MBR with an active system partition, Windows and a recovery partition
// (id 27). The recovery partition takes the space shrunk off the end of Windows. Lines are joined
// by line feeds.
std::string DiskpartScript(std::int64_t disk, bool uefi, const PartitionLetters& letters = {});

// The last percentage ("45", "45.5%") in DISM output, or none.
std::optional<double> ParseDismProgress(std::string_view output);

// The device class an .inf file's [Version] section names ("Class=SCSIAdapter"), read from
// UTF-8, ANSI or UTF-16 text (the two encodings .inf files come in); "" when it names none.
std::string InfClass(std::string_view inf);
// True for the classes of storage controllers Windows PE needs to see a disk: "SCSIAdapter" and
// "HDC" (any case).
bool IsStorageClass(std::string_view infClass);

// command with every "{file}" and "{dest}" replaced.
std::string ExpandExtract(std::string_view command, std::string_view file, std::string_view dest);

// The first BitLocker recovery password (eight groups of six digits joined by "-", standing as a
// word of its own) in manage-bde output, or "".
std::string FindRecoveryPassword(std::string_view output);

// The last n lines of text (without trailing empty lines), joined by line feeds.
std::string LastLines(std::string_view text, std::size_t n);
// The last n bytes of text, cut at a UTF-8 character boundary.
std::string LastChars(std::string_view text, std::size_t n);

}  // namespace olvenk::agentlib
