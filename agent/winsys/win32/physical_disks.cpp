// PhysicalDisks: bus type, removable flag and names from IOCTL_STORAGE_QUERY_PROPERTY, the size
// from IOCTL_DISK_GET_LENGTH_INFO and the partitions from IOCTL_DISK_GET_DRIVE_LAYOUT_EX.
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/strings.h"
#include "winsys/limits.h"
#include "winsys/win32/physical_disks.h"

namespace olvenk::winsys::win {
namespace {

// Finds physical disks by trying to open every drive number below a fixed limit, then asks each
// device that opens for its descriptor, its size and its partition table. The three readers fill
// one PhysicalDisk in turn and return silently on failure, so a disk that answers only some
// queries is still listed with what it gave. Replies of variable length go through one
// growing-buffer helper and are copied out after a length check. A separate lookup maps a drive
// letter to its disk number. Handles close themselves on every return path.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// A device control into a buffer that grows while the driver asks for more room.
bool control(HANDLE h, DWORD code, const void* in, DWORD inSize, std::string& out, std::size_t first = 1024) {
  out.assign(first, '\0');
  // At most eight tries, each with four times the room: a start of 1 KiB becomes 4 KiB, 16 KiB and
  // at last 16 MiB.
  for (int i = 0; i < 8; ++i) {
    DWORD got = 0;
    if (DeviceIoControl(h, code, const_cast<void*>(in), inSize, out.data(), static_cast<DWORD>(out.size()), &got,
                        nullptr)) {
      // Cut to what the driver returned, because callers judge from the size whether a structure
      // arrived whole.
      out.resize(got);
      return true;
    }
    DWORD err = GetLastError();
    if (err != ERROR_INSUFFICIENT_BUFFER && err != ERROR_MORE_DATA) return false;
    out.assign(out.size() * 4, '\0');
  }
  return false;
}

// A NUL-terminated text at an offset of the descriptor buffer (0: none), trimmed.
std::string textAt(const std::string& buf, DWORD offset) {
  // An offset at or past the end of the reply counts as no text, so nothing outside the buffer is
  // read.
  if (offset == 0 || offset >= buf.size()) return "";
  std::size_t end = buf.find('\0', offset);
  if (end == std::string::npos) end = buf.size();
  return std::string(TrimSpace(buf.substr(offset, end - offset)));
}

// The first three fields are integers and print as numbers, the last eight bytes in memory order.
// The form is lower case without braces: an EFI system partition gives
// c12a7328-f81f-11d2-ba4b-00a0c93ec93b.
std::string guidText(const GUID& g) {
  return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", g.Data1, g.Data2,
                     g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                     g.Data4[7]);
}

void readDescriptor(HANDLE h, PhysicalDisk& d) {
  STORAGE_PROPERTY_QUERY q{};
  q.PropertyId = StorageDeviceProperty;
  q.QueryType = PropertyStandardQuery;
  std::string buf;
  if (!control(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, buf) || buf.size() < sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
    return;
  }
  STORAGE_DEVICE_DESCRIPTOR desc;
  // The names follow the fixed part in the same buffer and their offsets count from its start, so
  // textAt gets buf and not this copy.
  std::memcpy(&desc, buf.data(), sizeof desc);
  d.bus = static_cast<int>(desc.BusType);
  d.removable = desc.RemovableMedia != FALSE;
  d.vendor = textAt(buf, desc.VendorIdOffset);
  d.product = textAt(buf, desc.ProductIdOffset);
  d.serial = textAt(buf, desc.SerialNumberOffset);
}

// The length query needs a handle with read access. The geometry query does not, so it still gives
// a size for a disk that was opened without access.
void readSize(HANDLE h, PhysicalDisk& d) {
  GET_LENGTH_INFORMATION len{};
  DWORD got = 0;
  if (DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &len, sizeof len, &got, nullptr)) {
    d.sizeBytes = static_cast<std::int64_t>(len.Length.QuadPart);
    return;
  }
  std::string buf;
  if (control(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buf, sizeof(DISK_GEOMETRY_EX) + 256) &&
      buf.size() >= offsetof(DISK_GEOMETRY_EX, DiskSize) + sizeof(LARGE_INTEGER)) {
    LARGE_INTEGER size;
    std::memcpy(&size, buf.data() + offsetof(DISK_GEOMETRY_EX, DiskSize), sizeof size);
    d.sizeBytes = static_cast<std::int64_t>(size.QuadPart);
  }
}

void readLayout(HANDLE h, PhysicalDisk& d) {
  std::string buf;
  // Stays "raw" when the query fails or the style is neither GPT nor MBR.
  d.style = "raw";
  if (!control(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buf, 64 << 10)) return;
  if (buf.size() < offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry)) return;
  DRIVE_LAYOUT_INFORMATION_EX head;
  // Only the header is copied here; the entries form an array whose length PartitionCount gives.
  std::memcpy(&head, buf.data(), offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
  if (head.PartitionStyle == PARTITION_STYLE_GPT) d.style = "gpt";
  if (head.PartitionStyle == PARTITION_STYLE_MBR) d.style = "mbr";
  const std::size_t first = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
  for (DWORD i = 0; i < head.PartitionCount; ++i) {
    // With a header of 48 bytes and entries of 144, entry 2 starts at 48 + 2 * 144 = 336.
    std::size_t at = first + i * sizeof(PARTITION_INFORMATION_EX);
    if (at + sizeof(PARTITION_INFORMATION_EX) > buf.size()) break;
    PARTITION_INFORMATION_EX p;
    std::memcpy(&p, buf.data() + at, sizeof p);
    // An MBR table always lists four entries; unused ones have type 0 and no length.
    if (p.PartitionLength.QuadPart <= 0) continue;
    Partition part;
    part.number = static_cast<std::int64_t>(p.PartitionNumber);
    part.sizeBytes = static_cast<std::int64_t>(p.PartitionLength.QuadPart);
    if (p.PartitionStyle == PARTITION_STYLE_GPT) {
      part.type = guidText(p.Gpt.PartitionType);
    } else if (p.PartitionStyle == PARTITION_STYLE_MBR) {
      if (p.Mbr.PartitionType == 0) continue;
      part.type = fmt::format("0x{:02x}", static_cast<unsigned>(p.Mbr.PartitionType));
    }
    d.partitions.push_back(part);
  }
}

}  // namespace

Result<std::vector<PhysicalDisk>> PhysicalDisks() {
  std::vector<PhysicalDisk> out;
  for (int i = 0; i < limits::kPhysicalDrives; ++i) {
    std::wstring name = L"\\\\.\\PhysicalDrive" + std::to_wstring(i);
    Handle h;
    h.h =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Without read access the storage properties can still be asked.
    if (h.h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      h.h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // A number that does not open is a gap, not the end, so the search goes on. With no disk at
    // all the result is an empty list, not an error.
    if (h.h == INVALID_HANDLE_VALUE) continue;
    PhysicalDisk d;
    d.index = i;
    readDescriptor(h.h, d);
    readSize(h.h, d);
    readLayout(h.h, d);
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<std::int64_t> VolumeDiskNumber(char letter) {
  // Without a trailing backslash the name means the volume itself; with one it would be its root
  // folder.
  std::wstring name = L"\\\\.\\" + std::wstring(1, static_cast<wchar_t>(letter)) + L":";
  Handle h;
  h.h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h.h == INVALID_HANDLE_VALUE) return std::nullopt;
  STORAGE_DEVICE_NUMBER n{};
  DWORD got = 0;
  if (!DeviceIoControl(h.h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr)) {
    return std::nullopt;
  }
  // Device numbers count per device type, so the number of a CD drive could be mistaken for that
  // of a disk.
  if (n.DeviceType != FILE_DEVICE_DISK) return std::nullopt;
  return static_cast<std::int64_t>(n.DeviceNumber);
}

}  // namespace olvenk::winsys::win
