// The operations behind the settings and system routes: saving settings with their merge rules,
// the outbound host list, boot loader uploads, the server log's tail and the audit trail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "model/settings.h"
#include "model/system.h"

namespace olvenk::core {

class App;

// The release-download hosts of the code-hosting service: the wimboot download redirects to one
// of them (the older name, and the one used lately).
inline constexpr std::string_view kReleaseDownloadHosts[] = {"objects.githubusercontent.com",
                                                             "release-assets.githubusercontent.com"};
// HP's download host: the HP catalog links its driver packs there (fetched over https).
inline constexpr std::string_view kHPDownloadHost = "ftp.hp.com";

// The host of a link: one leading "https://", then one leading "http://", removed, cut at the
// first "/", ":" or "?", lower-cased. "" when nothing is left.
std::string urlHost(std::string_view url);

// The hosts the server may contact, for firewall rules: the package feed's API and raw-file
// hosts, the code-hosting web host and its release-download hosts, the Dell, HP and Lenovo
// catalog hosts and HP's download host (all as this application is configured to reach them),
// then the host of every application's source link and of each of its versions' links. Sorted
// in byte order, without duplicates.
std::vector<std::string> outboundAllowlist(App& app);

// A settings record with every field zero or empty: the base a saved settings body is decoded
// over, so that a key the body leaves out resets that setting.
model::Settings ZeroSettings();

// A settings save: the decoded body and the two token members beside it.
struct SettingsSave {
  model::Settings settings;                // decoded over ZeroSettings()
  std::optional<std::string> githubToken;  // set when the body holds "githubToken" as a string
  bool clearGithubToken = false;           // the body's "clearGithubToken" is true
};

// Replaces the stored settings by save.settings, except that the stored access password and
// GitHub token stay unless a non-empty "githubToken" (trimmed, stored sealed; only blanks clear
// it) or "clearGithubToken" (wins) changes the token; "setupDone" stays true once true; a
// negative menu time-out becomes 0, keepVersions below 1 becomes 3, staleHours below 1 becomes 6.
// The boot configuration is applied and "settings" published. The settings after the change are
// returned, with the save's error when the file could not be written (the change then lives in
// memory only). The body is not validated here.
std::pair<model::Settings, Status> SaveSettings(App& app, const SettingsSave& save);

// Tag the refusals of a boot loader over the size cap and of one of the wrong kind (the routes
// answer 400).
extern const ErrorTag kBootFileTooLarge;
extern const ErrorTag kBootFileRefused;

// Whether name is one of the boot loaders the boot folder holds.
bool IsBootFileName(App& app, std::string_view name);
// Stores an uploaded boot loader under name in the boot folder: written to a temporary file of
// its own beside it, then renamed over the old one, so a booting machine never reads a half
// written loader and two uploads at once cannot mix their bytes. An upload over 32 MiB is
// refused with "Boot files can be at most 32 MB" (tagged kBootFileTooLarge), one whose format is
// not the loader's (BootFileProblem) with that sentence (tagged kBootFileRefused); both leave the
// old loader in place. Fails with
// the file system's error when the file cannot be created, written or renamed, and with the
// upload's read error; the temporary file is removed on every failure.
Status StoreBootFile(App& app, const std::string& name, Reader& upload);

// The end of the server log: the whole file when it holds at most maxBytes, else its last
// maxBytes (the first line may be partial). Fails with "open <path>: <reason>" when the file
// cannot be opened, or with the read error.
Result<std::string> LogTail(App& app, std::uint64_t maxBytes);

// The stored audit entries, newest first (entries of the same time keep the store's order), at
// most n.
std::vector<model::AuditEntry> RecentAudit(App& app, std::size_t n);

}  // namespace olvenk::core
