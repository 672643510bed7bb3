// The two descriptor calls the server makes on a listening socket it holds as a number.
#pragma once

namespace olvenk::http::detail {

// Closes a socket the server owns; a failure leaves nothing to do.
void CloseSocket(int fd);
// True when the socket is bound to an IPv6 address (false when that cannot be told).
bool IsIPv6Socket(int fd);

}  // namespace olvenk::http::detail
