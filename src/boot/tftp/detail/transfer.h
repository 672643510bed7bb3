// Transfer: one file sent to one client, lock-step, with retries and time-outs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/error.h"
#include "boot/tftp/detail/source_file.h"
#include "boot/tftp/limits.h"
#include "boot/tftp/packet.h"

namespace olvenk::tftp::detail {

// Runs on the listener's io_context; every handler runs on its one thread. The object keeps
// itself alive through its pending handlers and ends exactly once: complete, failed or
// cancelled, each told to `done`.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  using Done = std::function<void(Transfer&, const std::optional<Error>&)>;

  Transfer(boost::asio::ip::udp::socket sock, SourceFile file, Negotiation neg, std::chrono::milliseconds timeout,
           int retries, Done done);

  // Sends the OACK (when options were acknowledged) or DATA block 1.
  void Start();
  // Ends the transfer with "transfer cancelled" (the server is stopping).
  void Cancel();
  std::uint64_t Size() const { return file_.Size(); }

 private:
  void sendFresh();
  void send();
  void armTimer();
  void receive();
  void onPacket(std::size_t n);
  bool loadBlock();
  void finish(std::optional<Error> err);

  boost::asio::ip::udp::socket sock_;
  boost::asio::steady_timer timer_;
  SourceFile file_;
  Negotiation neg_;
  std::chrono::milliseconds timeout_;
  int retries_;
  Done done_;

  // The packet awaiting acknowledgement: head_ (the OACK, or the 4-byte DATA header) and, for
  // DATA, the block's bytes, a slice of chunk_.
  std::string head_;
  std::span<const std::uint8_t> data_;
  std::uint16_t expect_ = 0;  // block number that acknowledges the packet
  std::uint64_t offset_ = 0;  // file offset of the block in data_
  bool inData_ = false;       // false while the OACK awaits block 0
  // File bytes read ahead: chunkLen_ bytes from chunkOff_; fewer than chunk_.size() at the end.
  std::vector<std::uint8_t> chunk_;
  std::uint64_t chunkOff_ = 0;
  std::size_t chunkLen_ = 0;
  bool chunkRead_ = false;
  int attempts_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool timerArmed_ = false;
  bool ended_ = false;
  std::array<std::uint8_t, kAckBuffer> in_{};
};

}  // namespace olvenk::tftp::detail
