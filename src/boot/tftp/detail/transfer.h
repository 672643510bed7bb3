// Transfer: one file sent to one client in windows of blocks, with retries and time-outs.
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

// Sends up to WindowSize blocks, then waits (RFC 7440; a window of one block is the lock-step of
// RFC 1350). An ACK of the window's last block moves the window on; an ACK inside it means the
// client missed the block after the acknowledged one, and the window is sent again from there,
// as it is after a time-out. An ACK that acknowledges nothing new (a duplicate) is ignored.
//
// Every handler runs on the executor of the socket, one thread; Start and Cancel must be called
// there too. The object keeps itself alive through its pending handlers and ends exactly once:
// complete, failed or cancelled, each told to `done`.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  using Done = std::function<void(Transfer&, const std::optional<Error>&)>;

  Transfer(boost::asio::ip::udp::socket sock, SourceFile file, Negotiation neg, std::chrono::milliseconds timeout,
           int retries, Done done);

  // Sends the OACK (when options were acknowledged) or the first window.
  void Start();
  // Ends the transfer with "transfer cancelled" (the server is stopping).
  void Cancel();
  std::uint64_t Size() const { return file_.Size(); }
  boost::asio::any_io_executor Executor() { return sock_.get_executor(); }

 private:
  void sendOACK();
  void sendWindow();
  std::optional<std::span<const std::uint8_t>> block(std::uint64_t index);
  void armTimer();
  void onTimer();
  void receive();
  void onPacket(std::size_t n);
  void finish(const std::optional<Error>& err);

  boost::asio::ip::udp::socket sock_;
  boost::asio::steady_timer timer_;
  SourceFile file_;
  Negotiation neg_;
  std::chrono::milliseconds timeout_;
  int retries_;
  Done done_;

  // Blocks are counted from 1 without wrapping; the wire carries the low 16 bits.
  bool inOACK_ = false;      // the OACK awaits the ACK of block 0
  std::uint64_t acked_ = 0;  // every block up to this one is acknowledged
  std::uint64_t sent_ = 0;   // the window sent holds blocks acked_ + 1 .. sent_
  std::uint64_t last_ = 0;   // the final (short) block, once it has been read; 0 before
  // File bytes read ahead: chunkLen_ bytes from chunkOff_, always whole blocks but at the end.
  std::vector<std::uint8_t> chunk_;
  std::uint64_t chunkOff_ = 0;
  std::size_t chunkLen_ = 0;
  bool chunkRead_ = false;
  int attempts_ = 0;  // sends of the current OACK or window
  std::chrono::steady_clock::time_point deadline_;
  bool timerArmed_ = false;
  bool ended_ = false;
  std::array<std::uint8_t, kAckBuffer> in_{};
};

}  // namespace olvenk::tftp::detail
