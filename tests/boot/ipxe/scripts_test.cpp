/*
 * Pins down the text of the scripts that machines run in iPXE: the start script, the menu, the
 * Windows PE loader and the error page. The builders take plain values and return a string, so the
 * tests compare whole scripts or look for exact lines without booting anything. The scripts refer
 * to each other by URL: start leads to the menu, the menu to Windows PE, and failures back to
 * start. A change to one path or parameter therefore has to be followed through the others.
 */
#include <gtest/gtest.h>

#include "boot/ipxe/scripts.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using olvenk::testing::ReadText;
using olvenk::testing::TestData;

TEST(Ipxe, MenuTextCleansAndCuts) {
  // Quotes and the semicolon are dropped, both bytes of the UTF-8 letter go, and the spaces at
  // either end are trimmed.
  EXPECT_EQ(ipxe::MenuText("  HP \"Elite\"; Book\xC3\xA9 840  "), "HP Elite Book 840");
  // Text longer than 70 characters is cut without any mark.
  EXPECT_EQ(ipxe::MenuText(std::string(80, 'x')), std::string(70, 'x'));
  // Characters with a meaning in a script or URL disappear without leaving a space, so the letters
  // close up.
  EXPECT_EQ(ipxe::MenuText("a&b=c$d`e"), "abcde");
}

TEST(Ipxe, MenuGolden) {
  ipxe::Menu m;
  m.BaseURL = "http://192.168.1.20:8080";
  m.MAC = "52:54:00:12:34:56";
  m.Title = "HP EliteBook 840 G8";
  m.Serial = "5CD123";
  m.Assignment = "Acme Dental Front desk as ACME-0042";
  m.Timeout = 5;
  m.CanDeploy = true;
  m.Images = {{"img1", "Windows 11 23H2"}};
  m.ISOs = {{"iso2", "B", "b.iso", "linux"}, {"iso3", "C", "c.iso", "other"}, {"iso1", "a", "a.iso", "utility"}};
  // The whole menu is compared with a stored file, so any change of wording, spacing or order has
  // to be made there too.
  EXPECT_EQ(ipxe::MenuScript(m), ReadText(TestData("boot/ipxe/menu-assigned.ipxe")));
}

// One Menu object is changed step by step, so each block depends on the fields set before it.
TEST(Ipxe, MenuVariants) {
  ipxe::Menu m;
  m.BaseURL = "http://10.0.0.1";
  m.MAC = "aa:bb:cc:dd:ee:ff";
  m.Timeout = 0;
  std::string s = ipxe::MenuScript(m);
  EXPECT_NE(s.find("menu OLVENK\n"), std::string::npos);
  EXPECT_NE(s.find("item --gap     Import a Windows ISO in OLVENK to enable deployments\n"), std::string::npos);
  // A timeout of 0 leaves the --timeout argument out, so the menu waits for a key instead of
  // starting something at once.
  EXPECT_NE(s.find("choose --default local selected || goto local\n"), std::string::npos);  // no deploy possible
  EXPECT_NE(s.find(":deploy\nchain --replace ${olvenk}/boot/ipxe/winpe?mac=aa:bb:cc:dd:ee:ff || goto failed\n"),
            std::string::npos);
  EXPECT_EQ(s.find("Windows Setup"), std::string::npos);
  // The missing pieces named, one line each, instead of the general line.
  m.CannotDeploy = {"wimboot is missing: upload it under Settings > Network boot", "",
                    "this build carries no Windows agents: install\nan official release"};
  s = ipxe::MenuScript(m);
  // The empty reason produces no line, and the line break inside the last one becomes a space.
  // Left in, it would end the item command and have iPXE run the rest as a command of its own.
  EXPECT_NE(s.find("item --gap Imaging\n"
                   "item --gap     wimboot is missing: upload it under Settings > Network boot\n"
                   "item --gap     this build carries no Windows agents: install an official release\n"
                   "item --gap Other\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("Import a Windows ISO"), std::string::npos);
  m.CannotDeploy.clear();
  m.CanDeploy = true;
  m.Timeout = 15;
  s = ipxe::MenuScript(m);
  EXPECT_NE(s.find("item deploy    Start OLVENK (pick the client and build next, or from the dashboard)\n"),
            std::string::npos);
  // The timeout is given in seconds but iPXE takes milliseconds: 15 becomes 15000. With deployment
  // possible, the default also moves from local to deploy.
  EXPECT_NE(s.find("choose --timeout 15000 --default deploy selected || goto local\n"), std::string::npos);
}

TEST(Ipxe, WinPEAndErrorScripts) {
  std::string s = ipxe::WinPEScript(
      "http://10.0.0.1", "/boot/image/img1", true,
      {{"olvenk-agent.exe", "/boot/agent/olvenk-agent.exe"}, {"olvenk.json", "/boot/agent/olvenk.json?s=tok"}});
  // The extra files are loaded between boot.sdi and boot.wim. The bootmgr line is skipped on UEFI
  // and, unlike its neighbours, does not go to failed when the download fails.
  EXPECT_EQ(s,
            "#!ipxe\nset olvenk http://10.0.0.1\necho Loading OLVENK...\n"
            "kernel ${olvenk}/boot/files/wimboot gui || goto failed\n"
            "iseq ${platform} efi || initrd -n bootmgr ${olvenk}/boot/image/img1/bootmgr bootmgr\n"
            "initrd -n BCD ${olvenk}/boot/image/img1/boot/bcd BCD || goto failed\n"
            "initrd -n boot.sdi ${olvenk}/boot/image/img1/boot/boot.sdi boot.sdi || goto failed\n"
            "initrd -n olvenk-agent.exe ${olvenk}/boot/agent/olvenk-agent.exe olvenk-agent.exe || goto failed\n"
            "initrd -n olvenk.json ${olvenk}/boot/agent/olvenk.json?s=tok olvenk.json || goto failed\n"
            "initrd -n boot.wim ${olvenk}/boot/image/img1/sources/boot.wim boot.wim || goto failed\n"
            "boot || goto failed\n:failed\n"
            "echo OLVENK could not start Windows PE. Press a key to return to the menu.\nprompt\n"
            "chain --replace ${olvenk}/boot/ipxe/start || exit 1\n");
  // With the flag off no bootmgr line is written at all.
  EXPECT_EQ(ipxe::WinPEScript("u", "/p", false, {}).find("bootmgr"), std::string::npos);
  // The apostrophe is removed from the message, so "machine's" is shown as "machines".
  EXPECT_EQ(ipxe::ErrorScript("http://10.0.0.1", "OLVENK could not read this machine's network address."),
            "#!ipxe\necho OLVENK could not read this machines network address.\n"
            "echo Press a key to return to the OLVENK menu.\nprompt\nchain --replace http://10.0.0.1/boot/ipxe/start "
            "|| exit 1\n");
}

TEST(Ipxe, StartScriptSendsSMBIOSTextsAsHex) {
  // A serial number may contain spaces or ampersands that would break the URL, so these texts
  // travel as hex. The final smbios=hexraw tells the server to decode them; without that mark it
  // takes the values as plain text.
  EXPECT_EQ(ipxe::StartScript("http://10.0.0.1:8080"),
            "#!ipxe\nset olvenk http://10.0.0.1:8080\n"
            "chain --replace ${olvenk}/boot/ipxe/menu?mac=${net0/mac:hexhyp}&serial=${serial:hexraw}&uuid=${uuid}"
            "&manufacturer=${manufacturer:hexraw}&product=${product:hexraw}&platform=${platform}&arch=${buildarch}"
            "&smbios=hexraw || goto failed\n"
            "exit\n:failed\n"
            "echo OLVENK could not load the boot menu from ${olvenk}.\n"
            "echo Check that the OLVENK service is running, then press a key to retry.\n"
            "prompt\nchain --replace ${olvenk}/boot/ipxe/start || exit\n");
}

// The menu's "exit 1" leaves iPXE for the firmware's next boot entry only when the menu runs at
// the top level: no script may chain another and wait for it, or that exit lands in its failure
// branch ("Could not boot") instead.
TEST(Ipxe, NoScriptWaitsForTheScriptItChains) {
  ipxe::Menu m;
  m.BaseURL = "http://10.0.0.1";
  m.MAC = "aa:bb:cc:dd:ee:ff";
  m.CanDeploy = true;
  m.Images = {{"img1", "Windows 11"}};
  m.ISOs = {{"iso1", "Tools", "tools.iso", "utility"}};
  // Each kind of script is listed, with images, ISOs and an agent file filled in so that their
  // optional parts are produced too. A new kind of script has to be added here to be covered.
  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"start", ipxe::StartScript("http://10.0.0.1")},
      {"menu", ipxe::MenuScript(m)},
      {"winpe", ipxe::WinPEScript("http://10.0.0.1", "/boot/image/img1", true, {{"a", "/boot/agent/a"}})},
      {"error", ipxe::ErrorScript("http://10.0.0.1", "Nope")},
  };
  for (const auto& [name, text] : scripts) {
    int chains = 0;
    std::size_t at = 0;
    while ((at = text.find("chain ", at)) != std::string::npos) {
      // The pattern is exactly 16 characters long, including the space at the end.
      EXPECT_EQ(text.compare(at, 16, "chain --replace "), 0)
          << name << ": " << text.substr(at, text.find('\n', at) - at);
      // Moves past the six characters of the match, or the search would find the same one again.
      ++chains, at += 6;
    }
    // Guards the loop itself: a script without any chain command would pass it unchecked.
    EXPECT_GT(chains, 0) << name;
  }
  std::string menu = ipxe::MenuScript(m);
  // On UEFI the exit hands over to the firmware's next boot entry. Elsewhere the trailing || lets
  // the failed comparison pass, and the script goes on to boot the first disk, drive 0x80.
  EXPECT_NE(menu.find(":local\necho Booting from local disk...\niseq ${platform} efi && exit 1 ||\n"
                      "sanboot --no-describe --drive 0x80 || exit 1\n"),
            std::string::npos);
}
