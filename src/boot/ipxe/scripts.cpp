// The iPXE script texts.
#include "boot/ipxe/scripts.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "boot/ipxe/menu_request.h"

namespace olvenk::ipxe {
namespace {

// Builds the iPXE scripts that lead a machine from start to boot: the start script chains to the
// menu with the machine's identity, and the menu chains on to Windows PE or setup, or boots an ISO
// or the local disk. This helper stores the base URL in the olvenk setting, and later lines refer
// to it as ${olvenk}, which iPXE expands when the script runs. Text passed through fmt::format
// doubles those braces to keep them, while plain literals write them singly.
std::string header(std::string_view base) { return fmt::format("#!ipxe\nset olvenk {}\n", base); }

}  // namespace

// Filtering comes before the cut, so dropped bytes do not use up the 70, and trimming comes last,
// so a space left at the cut goes too. Line breaks, "$" and braces are dropped, so a text can
// neither start a new script line nor expand an iPXE setting: "A&B ${x}" becomes "AB x".
std::string MenuText(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
              c == '_' || c == '(' || c == ')' || c == '/' || c == '+' || c == ':' || c == '#' || c == '-';
    if (ok) out.push_back(c);
  }
  if (out.size() > 70) out.resize(70);
  std::size_t a = out.find_first_not_of(' ');
  // Nothing but spaces, or nothing at all, is left. Without this return, substr would be called
  // with npos and throw.
  if (a == std::string::npos) return "";
  std::size_t b = out.find_last_not_of(' ');
  return out.substr(a, b - a + 1);
}

// The SMBIOS texts go as hexadecimal bytes: iPXE's URI escaping leaves "&", "/" and "=" alone,
// and hex survives any byte.
std::string StartScript(std::string_view base) {
  return header(base) +
         fmt::format(
             "chain --replace ${{olvenk}}/boot/ipxe/menu?mac=${{net0/mac:hexhyp}}&serial=${{serial:hexraw}}"
             "&uuid=${{uuid}}&manufacturer=${{manufacturer:hexraw}}&product=${{product:hexraw}}"
             "&platform=${{platform}}&arch=${{buildarch}}&{}={} || goto failed\n",
             kSMBIOSParam, kSMBIOSHexRaw) +
         "exit\n"
         ":failed\n"
         "echo OLVENK could not load the boot menu from ${olvenk}.\n"
         "echo Check that the OLVENK service is running, then press a key to retry.\n"
         "prompt\n"
         "chain --replace ${olvenk}/boot/ipxe/start || exit\n";
}

// Every selectable item name is also a label further down: choose stores the picked name in
// selected, and "goto ${selected}" jumps to it. An item added here therefore needs its own label;
// an image with ID 7 gives "item setup-7" and ":setup-7".
std::string MenuScript(const Menu& m) {
  std::string s = header(m.BaseURL);
  s += ":menu\n";
  std::string title = "OLVENK";
  if (!m.Title.empty()) title += "  -  " + MenuText(m.Title);
  if (!m.Serial.empty()) title += "  -  SN " + MenuText(m.Serial);
  s += "menu " + title + "\n";
  s += "item --gap Imaging\n";
  if (m.CanDeploy) {
    if (!m.Assignment.empty()) {
      s += "item deploy    Deploy " + MenuText(m.Assignment) + "\n";
    } else {
      s += "item deploy    Start OLVENK (pick the client and build next, or from the dashboard)\n";
    }
  } else if (m.CannotDeploy.empty()) {
    s += "item --gap     Import a Windows ISO in OLVENK to enable deployments\n";
  } else {
    // Our own fixed sentences, not record values: kept whole, with only line breaks taken out.
    for (const auto& line : m.CannotDeploy) {
      std::string one = ReplaceAll(ReplaceAll(line, "\n", " "), "\r", " ");
      if (!one.empty()) s += "item --gap     " + one + "\n";
    }
  }
  if (!m.Images.empty()) {
    s += "item --gap Windows Setup (manual install)\n";
    for (const auto& i : m.Images) s += fmt::format("item setup-{} {}\n", i.ID, MenuText(i.Name));
  }
  if (!m.ISOs.empty()) {
    s += "item --gap ISO library\n";
    for (const auto& i : m.ISOs) s += fmt::format("item iso-{} {}\n", i.ID, MenuText(i.Name));
  }
  s += "item --gap Other\n";
  s += "item local     Boot from this computer's disk\n";
  s += "item shell     iPXE command line\n";
  s += "item reboot    Restart\n";
  std::string def = m.Default;
  // The deploy item is listed only with CanDeploy, so without it a "deploy" default would name an
  // item that is not in the menu. Any other non-empty default is used as given.
  if (def.empty() || (def == "deploy" && !m.CanDeploy)) def = "local";
  // iPXE counts the time-out in milliseconds, so 15 seconds are written as 15000. Below 1 the
  // option is left out and the menu waits. In both forms, leaving the menu without a choice boots
  // the local disk.
  if (m.Timeout < 1) {
    s += fmt::format("choose --default {} selected || goto local\n", def);
  } else {
    s += fmt::format("choose --timeout {} --default {} selected || goto local\n", m.Timeout * 1000, def);
  }
  s += "goto ${selected}\n";
  s += ":deploy\n";
  s += fmt::format("chain --replace ${{olvenk}}/boot/ipxe/winpe?mac={} || goto failed\n", m.MAC);
  // The sections follow one another in the script, so each ends in "|| goto failed"; a failed
  // start must not run on into the next section.
  for (const auto& i : m.Images) {
    s += fmt::format(":setup-{}\nchain --replace ${{olvenk}}/boot/ipxe/setup/{} || goto failed\n", i.ID, i.ID);
  }
  for (const auto& i : m.ISOs) {
    s += fmt::format(":iso-{}\nsanboot --no-describe ${{olvenk}}/boot/iso/{}/{} || goto failed\n", i.ID, i.ID, i.File);
  }
  // Every chain that need not come back replaces its script, so the menu always runs at the top
  // level: its "exit 1" then leaves iPXE, and the firmware (failure status, so not its own boot
  // menu) goes on to its next boot entry instead of a parent script's failure branch.
  s += ":local\n"
       "echo Booting from local disk...\n"
       "iseq ${platform} efi && exit 1 ||\n"
       "sanboot --no-describe --drive 0x80 || exit 1\n"
       ":shell\n"
       "echo Type 'exit' to return to the OLVENK menu.\n"
       "shell\n"
       "goto menu\n"
       ":reboot\n"
       "reboot\n"
       ":failed\n"
       "echo That option did not start. Press a key to return to the menu.\n"
       "prompt\n"
       "goto menu\n";
  return s;
}

// wimboot is loaded as the kernel, and each initrd line then hands it one file under the name
// given with -n. The caller's files go in ahead of boot.wim, in the order of the vector.
std::string WinPEScript(std::string_view base, std::string_view p, bool bootmgr,
                        const std::vector<std::pair<std::string, std::string>>& files) {
  std::string s = header(base);
  s += "echo Loading OLVENK...\n";
  s += "kernel ${olvenk}/boot/files/wimboot gui || goto failed\n";
  // On EFI iseq succeeds and the part after "||" is skipped, so bootmgr is fetched on other
  // platforms only.
  if (bootmgr) s += fmt::format("iseq ${{platform}} efi || initrd -n bootmgr ${{olvenk}}{}/bootmgr bootmgr\n", p);
  s += fmt::format("initrd -n BCD ${{olvenk}}{}/boot/bcd BCD || goto failed\n", p);
  s += fmt::format("initrd -n boot.sdi ${{olvenk}}{}/boot/boot.sdi boot.sdi || goto failed\n", p);
  for (const auto& [name, url] : files)
    s += fmt::format("initrd -n {} ${{olvenk}}{} {} || goto failed\n", name, url, name);
  s += fmt::format("initrd -n boot.wim ${{olvenk}}{}/sources/boot.wim boot.wim || goto failed\n", p);
  // The failed label follows directly, so a boot command that returns at all ends at the message,
  // whatever its status.
  s += "boot || goto failed\n"
       ":failed\n"
       "echo OLVENK could not start Windows PE. Press a key to return to the menu.\n"
       "prompt\n"
       "chain --replace ${olvenk}/boot/ipxe/start || exit 1\n";
  return s;
}

// This script sets no olvenk setting, so the base URL is written straight into the chain line. The
// message goes through MenuText and is therefore cut to 70 bytes.
std::string ErrorScript(std::string_view base, std::string_view message) {
  return fmt::format(
      "#!ipxe\necho {}\necho Press a key to return to the OLVENK menu.\nprompt\nchain --replace {}/boot/ipxe/start || "
      "exit 1\n",
      MenuText(message), base);
}

}  // namespace olvenk::ipxe
