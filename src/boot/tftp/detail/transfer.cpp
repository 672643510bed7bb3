// The windowed sender of one transfer.
#include "boot/tftp/detail/transfer.h"

#include <algorithm>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include "boot/tftp/messages.h"

namespace olvenk::tftp::detail {

Transfer::Transfer(boost::asio::ip::udp::socket sock, SourceFile file, Negotiation neg,
                   std::chrono::milliseconds timeout, int retries, Done done)
    : sock_(std::move(sock)),
      timer_(sock_.get_executor()),
      file_(std::move(file)),
      neg_(std::move(neg)),
      timeout_(timeout),
      retries_(retries),
      done_(std::move(done)) {}

void Transfer::Start() {
  chunk_.resize(std::max<std::size_t>(1, kReadAhead / neg_.BlockSize) * neg_.BlockSize);
  receive();
  if (!neg_.Acked.empty()) {
    inOACK_ = true;
    sendOACK();
  } else {
    sendWindow();
  }
}

void Transfer::Cancel() { finish(Error(msg::kCancelled)); }

void Transfer::sendOACK() {
  ++attempts_;
  const std::string oack = EncodeOACK(neg_);
  boost::system::error_code ec;
  sock_.send(boost::asio::buffer(oack), 0, ec);
  if (ec) return finish(Error::System("send", ec.value()));
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  armTimer();
}

// Sends blocks sent_ + 1 onwards until the window is full or the final block is out.
void Transfer::sendWindow() {
  ++attempts_;
  while (sent_ < acked_ + neg_.WindowSize && (last_ == 0 || sent_ < last_)) {
    auto data = block(sent_ + 1);
    if (!data) return;
    std::array<std::uint8_t, 4> header;
    PutDataHeader(header.data(), static_cast<std::uint16_t>(sent_ + 1));
    const std::array<boost::asio::const_buffer, 2> packet = {boost::asio::buffer(header),
                                                             boost::asio::buffer(data->data(), data->size())};
    boost::system::error_code ec;
    sock_.send(packet, 0, ec);
    if (ec) return finish(Error::System("send", ec.value()));
    ++sent_;
    if (data->size() < neg_.BlockSize) last_ = sent_;
  }
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  armTimer();
}

// The bytes of block index (from 1), reading the next chunk of the file when the block is not in
// the current one; on a read error tells the client, ends the transfer and gives nullopt.
std::optional<std::span<const std::uint8_t>> Transfer::block(std::uint64_t index) {
  const std::uint64_t off = (index - 1) * neg_.BlockSize;
  const std::uint64_t chunkEnd = chunkOff_ + chunkLen_;
  const bool atEOF = chunkLen_ < chunk_.size();
  const bool inChunk =
      chunkRead_ && off >= chunkOff_ && (off + neg_.BlockSize <= chunkEnd || (atEOF && off <= chunkEnd));
  if (!inChunk) {
    auto got = file_.ReadAt(chunk_, off);
    if (!got) {
      std::string err = EncodeError(kErrNotDefined, msg::kReadError);
      boost::system::error_code ignored;
      sock_.send(boost::asio::buffer(err), 0, ignored);
      finish(got.error());
      return std::nullopt;
    }
    chunkOff_ = off;
    chunkLen_ = *got;
    chunkRead_ = true;
  }
  const std::size_t from = static_cast<std::size_t>(off - chunkOff_);
  return std::span<const std::uint8_t>(chunk_).subspan(from, std::min(neg_.BlockSize, chunkLen_ - from));
}

// One timer per transfer, re-armed lazily: a send only moves deadline_, and the timer, when it
// fires early, sleeps again until the deadline instead of being cancelled on every window.
void Transfer::armTimer() {
  if (timerArmed_ || ended_) return;
  timerArmed_ = true;
  timer_.expires_at(deadline_);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    self->timerArmed_ = false;
    if (ec || self->ended_) return;
    self->onTimer();
  });
}

void Transfer::onTimer() {
  if (std::chrono::steady_clock::now() < deadline_) return armTimer();
  if (attempts_ >= retries_) return finish(Error(msg::kTimedOut));
  if (inOACK_) return sendOACK();
  sent_ = acked_;  // the whole window again, from the first unacknowledged block
  sendWindow();
}

void Transfer::receive() {
  sock_.async_receive(boost::asio::buffer(in_),
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                        if (self->ended_ || ec == boost::asio::error::operation_aborted) return;
                        // An ICMP "port unreachable" for an earlier packet: the time-outs decide.
                        if (ec == boost::asio::error::connection_refused) return self->receive();
                        if (ec) return self->finish(Error::System("read", ec.value()));
                        self->onPacket(n);
                        if (!self->ended_) self->receive();
                      });
}

void Transfer::onPacket(std::size_t n) {
  auto p = ParseClientPacket(Bytes(in_.data(), n));
  if (p.Type == ClientPacket::kError) return finish(Error(msg::kClientAborted));
  if (p.Type != ClientPacket::kAck) return;
  if (inOACK_) {
    if (p.Block != 0) return;
    inOACK_ = false;
    attempts_ = 0;
    return sendWindow();
  }
  // Blocks this ACK acknowledges beyond acked_: none for a duplicate, and an ACK of a block
  // not sent yet acknowledges nothing either.
  const auto fresh = static_cast<std::uint16_t>(p.Block - static_cast<std::uint16_t>(acked_));
  if (fresh == 0 || fresh > sent_ - acked_) return;
  acked_ += fresh;
  if (acked_ == last_) return finish(std::nullopt);
  sent_ = acked_;
  attempts_ = 0;
  sendWindow();
}

void Transfer::finish(const std::optional<Error>& err) {
  if (ended_) return;
  ended_ = true;
  boost::system::error_code ignored;
  timer_.cancel();
  sock_.close(ignored);
  // done_ may drop the last outside reference; the handlers still pending keep *this alive.
  auto self = shared_from_this();
  if (done_) done_(*this, err);
}

}  // namespace olvenk::tftp::detail
