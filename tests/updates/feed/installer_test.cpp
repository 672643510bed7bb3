// Installer choice on the real manifests and on small ones, and file names of links.
#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "updates/feed/installer.h"
#include "updates/yaml/parse_yaml.h"

using namespace olvenk;
using namespace olvenk::feed;
using olvenk::testing::Fixture;
using olvenk::testing::ReadText;

namespace {

// Parses manifest text and checks which installer entry is chosen from it, or that none is. One
// table runs over fixture manifests of real packages and compares the details of the chosen entry;
// the other uses small inline manifests, each built around one rule of the choice. In both, an
// empty expected name or link marks a row that must fail, and its full error message is compared.
// A last table checks separately how a file name is derived from a link and an installer type.
Result<Candidate> pick(const std::string& text, std::string_view arch) {
  return PickInstaller(yaml::ParseYAML(text), arch);
}

}  // namespace

// What a technician deploying machine-wide would pick from each real manifest.
TEST(PickInstaller, RealManifests) {
  // One row: a manifest below the winget fixtures, the wanted architecture, and what the chosen
  // entry must hold. An empty architecture is allowed and behaves as x64.
  struct Case {
    const char* file;
    const char* arch;
    const char* fileName;  // of the chosen link; empty: no installer qualifies
    const char* type;
    const char* silent;
    const char* productCode;
  };
  // The rows pair architectures on the same manifest to show where a substitute is accepted: the
  // Office tool's x86 installer serves x64, but nothing in the Chrome manifest serves arm64. The
  // product code is passed on as text and need not be a GUID, as "7-Zip" shows.
  const Case cases[] = {
      // x64 MSI (wix) over the x64 EXE, machine scope from the top level
      {"7zip.7zip/26.01/7zip.7zip.installer.yaml", "x64", "7z2601-x64.msi", "wix", "/qn /norestart",
       "{23170F69-40C1-2702-2601-000001000000}"},
      {"7zip.7zip/26.01/7zip.7zip.installer.yaml", "x86", "7z2601.msi", "wix", "/qn /norestart",
       "{23170F69-40C1-2701-2601-000001000000}"},
      {"7zip.7zip/26.01/7zip.7zip.installer.yaml", "arm64", "7z2601-arm64.exe", "exe", "/S", "7-Zip"},
      // single-file manifest: its own switches, completed for an MSI
      {"7zip.7zip/16.0.4/7zip.7zip.yaml", "x64", "7z1604-x64.msi", "msi", "/quiet /norestart /norestart", ""},
      {"7zip.7zip/16.0.4/7zip.7zip.yaml", "arm64", "", "", "", ""},
      // machine-scope entry over the user-scope one listed first
      {"Google.Chrome/106.0.5249.119/Google.Chrome.installer.yaml", "x64", "googlechromestandaloneenterprise64.msi",
       "wix", "/qn /norestart", "{B6F6FFE6-2F3E-3EDA-83A1-B6A491C80760}"},
      {"Google.Chrome/106.0.5249.119/Google.Chrome.installer.yaml", "x86", "googlechromestandaloneenterprise.msi",
       "wix", "/qn /norestart", "{5633A6E3-0C2C-34FA-BBC6-A3EC5FD4FE5F}"},
      {"Google.Chrome/106.0.5249.119/Google.Chrome.installer.yaml", "arm64", "", "", "", ""},
      {"Adobe.Acrobat.Reader.64-bit/24.001.20643/Adobe.Acrobat.Reader.64-bit.installer.yaml", "x64",
       "AcroRdrDCx642400120643_MUI.exe", "exe", "/sAll /rs /rps /l /re", "{AC76BA86-1033-FF00-7760-BC15014EA700}"},
      {"Microsoft.DotNet.DesktopRuntime.8/8.0.34/Microsoft.DotNet.DesktopRuntime.8.installer.yaml", "x64",
       "windowsdesktop-runtime-8.0.34-win-x64.exe", "burn", "/quiet", "{de6ce2b1-81f5-406c-a0ca-534ccdf2ad7e}"},
      {"Microsoft.DotNet.DesktopRuntime.8/8.0.33.36622/Microsoft.DotNet.DesktopRuntime.8.installer.yaml", "arm64",
       "windowsdesktop-runtime-8.0.33-win-arm64.exe", "burn", "/quiet", "{3426f54d-b427-4fd1-8ad4-0f0650bfdf8e}"},
      // neutral machine-wide installer behind a link without a file name
      {"Microsoft.EdgeWebView2Runtime/120.0.2210.121/Microsoft.EdgeWebView2Runtime.installer.yaml", "x64",
       "installer.exe", "exe", "/silent /install", "Microsoft EdgeWebView"},
      // only an x86 installer: taken for x64
      {"Microsoft.OfficeDeploymentTool/16.0.20430.20146/Microsoft.OfficeDeploymentTool.installer.yaml", "x64",
       "officedeploymenttool_20430-20146.exe", "exe",
       "/quiet /passive /extract:\"%ProgramW6432%\\OfficeDeploymentTool\"", ""},
      {"Microsoft.VCRedist.2015+.x64/14.38.33130.0/Microsoft.VCRedist.2015+.x64.installer.yaml", "",
       "VC_redist.x64.exe", "burn", "/quiet /install", "{d4cecf3b-b68f-4995-8840-52ea0fab646e}"},
      {"Notepad++.Notepad++/8.3.3/Notepad++.Notepad++.installer.yaml", "x64", "npp.8.3.3.Installer.x64.exe", "nullsoft",
       "/S", ""},
      {"Notepad++.Notepad++/7.9.0/Notepad++.Notepad++.yaml", "x64", "npp.7.9.Installer.x64.exe", "nullsoft", "/S", ""},
      {"PuTTY.PuTTY/0.83.0.0/PuTTY.PuTTY.installer.yaml", "x64", "putty-64bit-0.83-installer.msi", "wix",
       "/qn /norestart", "{ED41CD4E-33BB-400C-AB20-B09388DC83EF}"},
      {"VideoLAN.VLC/3.0.21/VideoLAN.VLC.installer.yaml", "x64", "vlc-3.0.21-win64.exe", "nullsoft", "/S", ""},
      // a version manifest has no installers
      {"Mozilla.Firefox/128.0/Mozilla.Firefox.yaml", "x64", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // Names the row in every failure below, since most of the checks carry no message of their
    // own.
    SCOPED_TRACE(std::string(c.file) + " " + c.arch);
    auto got = pick(ReadText(Fixture(std::string("winget/") + c.file)), c.arch);
    // Compares the text through a string_view; comparing the pointer with "" would not test the
    // content.
    if (std::string_view(c.fileName).empty()) {
      // ASSERT leaves the whole test, so a wrong row here hides the rows after it.
      ASSERT_FALSE(got);
      // An empty architecture is reported as x64, the value it stands for in the choice.
      EXPECT_EQ(got.error().Message(),
                "no " + std::string(*c.arch ? c.arch : "x64") + " machine-wide installer in this package");
      // There is no candidate to look at in a failed result, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->FileName, c.fileName);
    EXPECT_TRUE(got->URL.starts_with("https://"));
    // The name has to occur in the link unless it is the fallback, which is used when the link
    // ends in no file name, as for the WebView2 row.
    EXPECT_TRUE(got->URL.find(c.fileName) != std::string::npos || got->FileName == "installer.exe");
    EXPECT_EQ(got->InstallerType, c.type);
    EXPECT_EQ(got->SilentArgs, c.silent);
    EXPECT_EQ(got->ProductCode, c.productCode);
    // A SHA-256 is 32 bytes, so 64 hex digits. The next check requires lower case, which lets
    // callers compare it directly with a lower-case digest.
    EXPECT_EQ(got->SHA256.size(), 64u);
    EXPECT_EQ(got->SHA256.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_FALSE(got->Version.empty());
  }
}

TEST(PickInstaller, Scoring) {
  // One row: the name serves as the failure message, and the manifest is written inline so that
  // the entries being compared stand next to the expected link.
  struct Case {
    const char* name;
    std::string manifest;
    const char* arch;
    const char* wantURL;  // empty: fails
    const char* silent;
  };
  // In the rows that rank two entries the winner is listed second, so taking the first entry would
  // not pass; only the equal-score row expects the first. Machine scope outweighs the MSI type,
  // and so does a better architecture: a neutral EXE beats an x86 MSI. Values in the manifest
  // match in any letter case, as Neutral, MSI and HTTPS show. A manifest's own MSI switch is
  // completed, so /quiet becomes /quiet /norestart.
  const Case cases[] = {
      {"msi beats exe at the same scope",
       "Scope: machine\nInstallers:\n- Architecture: x64\n  InstallerType: exe\n  InstallerUrl: https://h/e.exe\n"
       "- Architecture: x64\n  InstallerType: msi\n  InstallerUrl: https://h/m.msi\n",
       "x64", "https://h/m.msi", "/qn /norestart"},
      {"machine exe beats user msi",
       "Installers:\n- Architecture: x64\n  InstallerType: msi\n  Scope: user\n  InstallerUrl: https://h/m.msi\n"
       "- Architecture: x64\n  InstallerType: exe\n  Scope: machine\n  InstallerUrl: https://h/e.exe\n",
       "x64", "https://h/e.exe", ""},
      {"no scope ranks just behind machine",
       "Installers:\n- Architecture: x64\n  InstallerType: inno\n  InstallerUrl: https://h/a.exe\n"
       "- Architecture: x64\n  InstallerType: inno\n  Scope: machine\n  InstallerUrl: https://h/b.exe\n",
       "x64", "https://h/b.exe", "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-"},
      {"x86 for x64 when nothing else",
       "Installers:\n- Architecture: x86\n  InstallerType: burn\n  InstallerUrl: https://h/x.exe\n", "x64",
       "https://h/x.exe", "/quiet /norestart"},
      {"only x64 for arm64",
       "Installers:\n- Architecture: x64\n  InstallerType: msi\n  InstallerUrl: https://h/x.msi\n", "arm64", "", ""},
      {"x86 is not taken for arm64",
       "Installers:\n- Architecture: x86\n  InstallerType: msi\n  InstallerUrl: https://h/x.msi\n", "arm64", "", ""},
      {"neutral exe beats x86 msi",
       "Installers:\n- Architecture: x86\n  InstallerType: msi\n  InstallerUrl: https://h/a.msi\n"
       "- Architecture: Neutral\n  InstallerType: exe\n  InstallerUrl: https://h/b.exe\n",
       "x64", "https://h/b.exe", ""},
      {"zip, portable, pwa and plain http are skipped",
       "Installers:\n- Architecture: x64\n  InstallerType: zip\n  InstallerUrl: https://h/a.zip\n"
       "- Architecture: x64\n  InstallerType: portable\n  InstallerUrl: https://h/b.exe\n"
       "- Architecture: x64\n  InstallerType: pwa\n  InstallerUrl: https://h/c\n"
       "- Architecture: x64\n  InstallerType: msi\n  InstallerUrl: http://h/d.msi\n"
       "- Architecture: x64\n  InstallerType: appx\n  InstallerUrl: HTTPS://h/e.appx\n",
       "x64", "HTTPS://h/e.appx", ""},
      {"msi silent switch gets norestart",
       "InstallerType: MSI\nInstallerSwitches:\n  Silent: /quiet\nInstallers:\n- Architecture: x64\n  InstallerUrl: "
       "https://h/a.msi\n",
       "x64", "https://h/a.msi", "/quiet /norestart"},
      {"entry switches over top-level ones",
       "InstallerType: nullsoft\nInstallerSwitches:\n  Silent: /S\nInstallers:\n- Architecture: x64\n"
       "  InstallerSwitches:\n    Silent: /S /D=x\n  InstallerUrl: https://h/a.exe\n",
       "x64", "https://h/a.exe", "/S /D=x"},
      {"equal scores: the earlier entry",
       "Installers:\n- Architecture: x64\n  InstallerType: exe\n  InstallerUrl: https://h/first.exe\n"
       "- Architecture: x64\n  InstallerType: exe\n  InstallerUrl: https://h/second.exe\n",
       "x64", "https://h/first.exe", ""},
      {"entries that are not mappings are skipped",
       "Installers:\n- just text\n-\n- Architecture: x64\n  InstallerType: exe\n  InstallerUrl: https://h/a.exe\n",
       "x64", "https://h/a.exe", ""},
      {"wanted architecture is compared as given",
       "Installers:\n- Architecture: x64\n  InstallerUrl: https://h/a.exe\n", "X64", "", ""},
      {"Installers that is not a list", "Installers: none\n", "x64", "", ""},
  };
  for (const auto& c : cases) {
    auto got = pick(c.manifest, c.arch);
    if (std::string_view(c.wantURL).empty()) {
      ASSERT_FALSE(got) << c.name;
      // Repeats the architecture exactly as it was asked for, so the X64 row expects "no X64". No
      // failing row leaves it empty, so the x64 default is not needed here.
      EXPECT_EQ(got.error().Message(), "no " + std::string(c.arch) + " machine-wide installer in this package")
          << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    // The link comes back as written in the manifest, with an upper-case scheme left alone.
    EXPECT_EQ(got->URL, c.wantURL) << c.name;
    EXPECT_EQ(got->SilentArgs, c.silent) << c.name;
  }
}

TEST(FileNameFromURL, Links) {
  struct Case {
    const char* link;
    const char* type;
    const char* want;
  };
  // Query and fragment are dropped and the last path segment is decoded, so My%20App%20(x64).msi
  // gives My App (x64).msi. Decoding ..%2F..%2Fetc.exe would give ../../etc.exe, a path and not a
  // name. Where the segment is empty, is "..", or has no extension like "latest", the type picks
  // the fallback: msi and wix give .msi, appx and msix give .msix, and exe and burn give .exe.
  const Case cases[] = {
      {"https://h/a/setup.exe?x=1#f", "exe", "setup.exe"},
      {"https://h/a/My%20App%20(x64).msi", "msi", "My App (x64).msi"},
      {"https://h/a/bad%zzname.exe", "exe", "bad%zzname.exe"},        // undecodable: kept as written
      {"https://h/a/..%2F..%2Fetc.exe", "exe", "..%2F..%2Fetc.exe"},  // would name a folder: kept encoded
      {"https://h/download/latest", "wix", "installer.msi"},
      {"https://h/download/latest", "msi", "installer.msi"},
      {"https://h/download/latest", "appx", "installer.msix"},
      {"https://h/download/latest", "msix", "installer.msix"},
      {"https://h/download/latest", "burn", "installer.exe"},
      {"https://go.microsoft.com/fwlink/p/?LinkId=2124703", "exe", "installer.exe"},
      {"https://h/dir/", "exe", "installer.exe"},
      {"https://h/dir/..", "exe", "installer.exe"},
      {"setup.exe", "exe", "setup.exe"},
  };
  // EXPECT goes on after a mismatch, so one run reports every wrong link.
  for (const auto& c : cases) EXPECT_EQ(fileNameFromURL(c.link, c.type), c.want) << c.link;
}
