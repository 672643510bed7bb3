// The lease file: the full-mode lease table as text, kept across restarts in the data folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "boot/dhcp/lease_table.h"

namespace olvenk::dhcp {

// One comment line, then one lease a line, earliest expiry first:
//   <expiry, Unix seconds> <MAC text> <address>     e.g. "1700003600 52:54:00:12:34:56 192.0.2.100"
std::string EncodeLeases(const std::vector<Lease>& leases);

// Reads what EncodeLeases wrote; empty lines and lines beginning with "#" are passed over. Fails
// ("line <n>: <reason>") on a line that is not a lease, a second lease for one MAC or one
// address, or a last line cut off before its newline: such a file is damaged as a whole.
Result<std::vector<Lease>> DecodeLeases(std::string_view text);

// The leases saved at path; when path is missing or damaged, those of its ".bak" copy. No file
// at all is no leases; a damaged file without a sound copy fails with the first file's error.
Result<std::vector<Lease>> LoadLeaseFile(const std::string& path);

// Replaces path with the leases, durably (platform::WriteAtomic: the previous file is kept as
// path + ".bak").
Status SaveLeaseFile(const std::string& path, const std::vector<Lease>& leases);

}  // namespace olvenk::dhcp
