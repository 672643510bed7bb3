// The TFTP request parser, option negotiation and client packets on arbitrary datagrams.
#include <cstddef>
#include <cstdint>
#include <string>

#include "boot/tftp/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  olvenk::Bytes in(data, size);
  (void)olvenk::tftp::ParseClientPacket(in);
  auto req = olvenk::tftp::ParseRequest(in);
  if (!req) return 0;
  if (req->Name.empty() || req->Mode.empty()) __builtin_trap();
  auto n = olvenk::tftp::Negotiate(*req, size * 1000003ull);
  if (n.BlockSize != 512 && (n.BlockSize < 8 || n.BlockSize > 1468)) __builtin_trap();
  if (n.WindowSize < 1 || n.WindowSize > 64) __builtin_trap();
  // The OACK reads back as the acknowledged pairs.
  std::string oack = olvenk::tftp::EncodeOACK(n);
  std::size_t off = 2;
  for (const auto& [name, value] : n.Acked) {
    for (const std::string* part : {&name, &value}) {
      auto zero = oack.find('\0', off);
      if (zero == std::string::npos || oack.compare(off, zero - off, *part) != 0) __builtin_trap();
      off = zero + 1;
    }
  }
  if (off != oack.size()) __builtin_trap();
  return 0;
}
