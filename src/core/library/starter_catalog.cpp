// The compiled-in starter catalog and its JSON form.
#include "core/library/starter_catalog.h"

#include <array>

namespace olvenk::core {
namespace {

// Holds a fixed table of starter applications and hands it out as a read-only view, without
// copying or allocating. The table is constexpr and its texts are string literals, so the span and
// the string_views inside it stay valid for the whole run of the program. Runtimes come first with
// phase 1, TeamViewer has phase 4 and the other entries have phase 2. The array size is written
// out as 17: one entry too many fails to compile, while one too few leaves an empty entry at the
// end, so change the number together with the rows.
constexpr std::array<StarterEntry, 17> kCatalog{{
    {"vcredist", "Visual C++ Redistributable 2015-2022 (x64)", "Microsoft", "Runtimes", "Microsoft.VCRedist.2015+.x64",
     1, "Required by many applications. Install first."},
    {"dotnet-desktop-8", ".NET Desktop Runtime 8", "Microsoft", "Runtimes", "Microsoft.DotNet.DesktopRuntime.8", 1, ""},
    {"dotnet-desktop-9", ".NET Desktop Runtime 9", "Microsoft", "Runtimes", "Microsoft.DotNet.DesktopRuntime.9", 1, ""},
    {"webview2", "Microsoft Edge WebView2 Runtime", "Microsoft", "Runtimes", "Microsoft.EdgeWebView2Runtime", 1, ""},
    {"java-temurin-21", "Eclipse Temurin JRE 21", "Eclipse Adoptium", "Runtimes", "EclipseAdoptium.Temurin.21.JRE", 1,
     "Free Java runtime."},
    {"chrome", "Google Chrome", "Google", "Browsers", "Google.Chrome", 2, "Enterprise MSI installer."},
    {"firefox", "Mozilla Firefox", "Mozilla", "Browsers", "Mozilla.Firefox", 2, ""},
    {"7zip", "7-Zip", "Igor Pavlov", "Utilities", "7zip.7zip", 2, ""},
    {"notepadpp", "Notepad++", "Notepad++ Team", "Utilities", "Notepad++.Notepad++", 2, ""},
    {"vlc", "VLC media player", "VideoLAN", "Utilities", "VideoLAN.VLC", 2, ""},
    {"acrobat-reader", "Adobe Acrobat Reader (64-bit)", "Adobe", "Documents", "Adobe.Acrobat.Reader.64-bit", 2, ""},
    {"zoom", "Zoom Workplace", "Zoom", "Communication", "Zoom.Zoom", 2, ""},
    {"putty", "PuTTY", "Simon Tatham", "Utilities", "PuTTY.PuTTY", 2, ""},
    {"greenshot", "Greenshot", "Greenshot", "Utilities", "Greenshot.Greenshot", 2, ""},
    {"libreoffice", "LibreOffice", "The Document Foundation", "Documents", "TheDocumentFoundation.LibreOffice", 2, ""},
    {"teamviewer", "TeamViewer", "TeamViewer", "Remote support", "TeamViewer.TeamViewer", 4, ""},
    {"office-odt", "Office Deployment Tool", "Microsoft", "Documents", "Microsoft.OfficeDeploymentTool", 2,
     "Use with a configuration.xml script step to install Microsoft 365 Apps."},
}};

}  // namespace

// The array converts to a span over itself, so callers share the one table and must not expect a
// private copy.
std::span<const StarterEntry> StarterEntries() { return kCatalog; }

}  // namespace olvenk::core
