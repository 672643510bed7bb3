// The format check of uploaded boot loaders, on Debian's real iPXE loaders and small stand-ins.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/boot/boot_file_check.h"
#include "testing/boot_images.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using namespace olvenk::testing;

namespace {

// Gives "" when the file is absent, which the caller turns into a skip. Only the first 64 KiB are
// handed on, so the check has to reach its verdict from the beginning of a loader.
std::string ipxe(const std::string& name) {
  const std::string path = "/usr/lib/ipxe/" + name;
  return std::filesystem::exists(path) ? ReadText(path).substr(0, 64 << 10) : "";
}

}  // namespace

TEST(BootFileCheck, EachLoaderHasItsFormat) {
  // The default image is a UEFI x64 program. Each variant changes one trait, the machine or the
  // subsystem, so a refusal can be put down to that trait.
  const std::string efi = BootImage({}), arm = BootImage({.machine = 0xAA64}), wimboot = Wimboot();
  const std::string console = BootImage({.subsystem = 3}), linuxOnly = BootImage({.pe = false, .linuxBoot = true});
  const std::string html = "<!DOCTYPE html><html><body>Not found</body></html>\n";
  // Has no header of any known format, yet it passes as undionly.kpxe: that slot works by ruling
  // out other formats.
  const std::string blob(4096, '\x90');
  struct Case {
    std::string name, file;
    bool ok;
  } cases[] = {
      {"ipxe.efi", efi, true},        {"snponly.efi", efi, true},
      {"ipxe.efi", arm, false},       {"ipxe.efi", console, false},
      {"ipxe.efi", html, false},      {"ipxe-arm64.efi", arm, true},
      {"ipxe-arm64.efi", efi, false}, {"wimboot", wimboot, true},
      {"wimboot", efi, false},        {"wimboot", linuxOnly, false},
      {"wimboot", html, false},       {"wimboot", "", false},
      {"undionly.kpxe", blob, true},  {"undionly.kpxe", efi, false},
      {"undionly.kpxe", html, false}, {"undionly.kpxe", linuxOnly, false},
  };
  // An empty problem text means the file is accepted. Only the verdict is compared here; the
  // wording is checked in the next test.
  for (const auto& c : cases) {
    EXPECT_EQ(core::BootFileProblem(c.name, c.file).empty(), c.ok) << c.name << " " << core::DescribeBootFile(c.file);
  }
}

TEST(BootFileCheck, DebiansLoadersPassWhereTheyBelong) {
  const std::string efi = ipxe("ipxe.efi"), snp = ipxe("snponly.efi"), kpxe = ipxe("undionly.kpxe"),
                    lkrn = ipxe("ipxe.lkrn");
  if (efi.empty() || kpxe.empty() || lkrn.empty()) GTEST_SKIP() << "Debian's ipxe package is not installed";
  EXPECT_EQ(core::BootFileProblem("ipxe.efi", efi), "");
  EXPECT_EQ(core::BootFileProblem("snponly.efi", snp), "");
  EXPECT_EQ(core::BootFileProblem("undionly.kpxe", kpxe), "");
  EXPECT_EQ(core::DescribeBootFile(lkrn), "a Linux/x86 boot image without a UEFI part");
  // The wrong loader in a slot is named for what it is.
  EXPECT_EQ(core::BootFileProblem("undionly.kpxe", efi),
            "undionly.kpxe must be a BIOS PXE boot program, and this file is a UEFI x64 program.");
  // The same file passed as undionly.kpxe above. A BIOS loader is not recognised as such, so the
  // message can't say what it is.
  EXPECT_EQ(core::BootFileProblem("ipxe.efi", kpxe),
            "ipxe.efi must be a UEFI x64 program (an EFI PE image), and this file is not a program OLVENK knows.");
  // Being a Linux boot image is only half of what wimboot needs; the UEFI part is missing.
  EXPECT_EQ(core::BootFileProblem("wimboot", lkrn),
            "That file is not wimboot: wimboot must be both a Linux/x86 boot image and a UEFI x64 program, as the "
            "wimboot release is, and this file is a Linux/x86 boot image without a UEFI part.");
  // A web page saved in place of the download is named as text.
  EXPECT_EQ(core::BootFileProblem("wimboot", "<html>rate limited</html>"),
            "That file is not wimboot: wimboot must be both a Linux/x86 boot image and a UEFI x64 program, as the "
            "wimboot release is, and this file is a text or HTML file.");
}
