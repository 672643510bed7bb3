// Texts of the UDP sockets: the steps a failure names before its cause.
#pragma once

namespace olvenk::udp::msg {

inline constexpr const char* kSocket = "socket";
inline constexpr const char* kBroadcast = "broadcast";
inline constexpr const char* kPacketInfo = "packet info";
inline constexpr const char* kReuseAddress = "reuse address";
inline constexpr const char* kBind = "bind";
inline constexpr const char* kNonBlocking = "non-blocking";
inline constexpr const char* kConnect = "connect";
inline constexpr const char* kRead = "read";
inline constexpr const char* kSend = "send";

}  // namespace olvenk::udp::msg
