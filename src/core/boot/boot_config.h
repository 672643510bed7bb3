// Boot configuration: the address the boot services announce, the boot folder and its files,
// and how TFTP names become files.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ipv4.h"
#include "base/time.h"
#include "boot/dhcp/config.h"
#include "model/image.h"
#include "model/system.h"
#include "platform/net.h"

namespace olvenk::dhcp {
struct Event;
}

namespace olvenk::core {

class App;

// A file the program carries inside itself (a boot loader), handed to the App by the program.
struct CarriedFile {
  std::string name;
  std::span<const std::uint8_t> data;
};

using model::LocalIP;

// IPv4 addresses of the interfaces that are up and not loopback, in system order.
std::vector<LocalIP> LocalIPs();
std::vector<LocalIP> LocalIPsFrom(const std::vector<platform::InterfaceAddr>& ifs);
// Virtual interfaces (docker*, veth*, br-*, *vethernet*) last; the first private address, else
// the first address.
std::optional<IPv4> autoIP(const std::vector<LocalIP>& ips);

// The ServerIP setting when it is an IPv4 address, else the automatic choice of the machine's
// addresses as last looked up: at most kAddressRefresh old, never looked up per call.
std::optional<IPv4> ServerIP(App& app);
// Looks the machine's addresses up again for the automatic choice (applyBootConfig does, so a
// settings change is seen at once).
void RefreshServerAddress();
// "http://<ServerIP or 127.0.0.1>[:port]".
std::string ServerURL(App& app);
std::string BootDir(App& app);
// The folder elements of a TFTP name: backslashes read as slashes, empty and "." elements
// dropped, ".." resolved lexically (it never climbs above the top).
std::vector<std::string> CleanTFTPName(const std::string& name);
// A TFTP name resolved inside the boot folder; "outside boot directory" or "file does not exist".
Result<std::string> tftpResolve(const std::string& root, const std::string& name);

// A name of the Secure Boot path: a file (lower case, "/" between folders) inside the folder of
// an image, the default image when imageID is empty.
struct SecureBootFile {
  std::string imageID;
  std::string path;
  bool operator==(const SecureBootFile&) const = default;
};
// What a TFTP name stands for on the Secure Boot path, case aside: "sb/<image id>/<file>" the
// boot manager's own folder (efi/boot) of that image, "sb/<image id>/<folder>/..." that image's
// other files, and the names the boot manager's BCD gives from the root of the boot device,
// "boot/...", "efi/..." and "sources/...", the default image's. nullopt for every other name.
std::optional<SecureBootFile> SecureBootName(const std::string& name);
// The image whose boot manager the Secure Boot path hands out: the image machines boot without a
// build (BootImage), when its folder holds efi/boot/bootx64.efi.
std::optional<model::Image> SecureBootImage(App& app);
// The TFTP server's resolver. With the Secure Boot path on, its names go to the image's folder,
// where only the boot manager's files are served: boot/... and efi/... (the BCD asked for as
// boot/bcd is the ISO's UEFI one, efi/microsoft/boot/bcd, when the image has it) and
// sources/boot.wim, which is the copy that starts the agent. Every other name resolves in the
// boot folder (tftpResolve).
Result<std::string> ResolveTFTP(App& app, const std::string& name);
// The evidence of a Secure Boot path boot (App::SecureBoot): a DHCP answer that handed a card the
// boot manager, and a whole sources/boot.wim of the path sent to a TFTP client ("host:port").
void NoteSecureBootOffer(App& app, const dhcp::Event& e, Time now);
void NoteSecureBootServed(App& app, const std::string& client, const std::string& name, Time now);
// The five boot files with presence and size, in their fixed order.
std::vector<model::BootFile> BootFiles(App& app);
// What ensureBootFiles did.
struct BootFilesRestored {
  std::vector<std::string> written;  // carried loaders written into the boot folder
  bool wimbootQueued = false;        // the wimboot download was queued (or already was)
};
// Copies carried files whose size differs into the boot folder; queues the wimboot download when
// wimboot is missing and the internet is allowed.
BootFilesRestored ensureBootFiles(App& app);
bool wimbootPresent(App& app);
// The responder's configuration from the settings (pool only in "full" mode).
dhcp::DHCPConfig dhcpConfig(App& app);
// Hands the configuration to the responder and starts or stops the DHCP, ProxyDHCP and TFTP
// services as the settings want them. Nothing before the responder exists.
void applyBootConfig(App& app);
// The responder of the application, made by Start.
void CreateResponder(App& app);

}  // namespace olvenk::core
