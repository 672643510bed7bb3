// The lock-step sender of one transfer.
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
  if (!neg_.Acked.empty()) {
    head_ = EncodeOACK(neg_);
    expect_ = 0;
  } else {
    inData_ = true;
    expect_ = 1;
    if (!loadBlock()) return;
  }
  receive();
  sendFresh();
}

void Transfer::Cancel() { finish(Error(msg::kCancelled)); }

// Makes DATA expect_ of the block at offset_, reading the next chunk of the file when the block
// is not in the current one; on a read error tells the client and ends the transfer.
bool Transfer::loadBlock() {
  const std::uint64_t chunkEnd = chunkOff_ + chunkLen_;
  const bool atEOF = chunkLen_ < chunk_.size();
  const bool inChunk = chunkRead_ && offset_ >= chunkOff_ &&
                       (offset_ + neg_.BlockSize <= chunkEnd || (atEOF && offset_ <= chunkEnd));
  if (!inChunk) {
    auto got = file_.ReadAt(chunk_, offset_);
    if (!got) {
      std::string err = EncodeError(kErrNotDefined, msg::kReadError);
      boost::system::error_code ignored;
      sock_.send(boost::asio::buffer(err), 0, ignored);
      finish(got.error());
      return false;
    }
    chunkOff_ = offset_;
    chunkLen_ = *got;
    chunkRead_ = true;
  }
  const std::size_t from = static_cast<std::size_t>(offset_ - chunkOff_);
  data_ = std::span<const std::uint8_t>(chunk_).subspan(from, std::min(neg_.BlockSize, chunkLen_ - from));
  head_.resize(4);
  PutDataHeader(reinterpret_cast<std::uint8_t*>(head_.data()), expect_);
  return true;
}

void Transfer::sendFresh() {
  attempts_ = 0;
  send();
}

void Transfer::send() {
  if (ended_) return;
  ++attempts_;
  boost::system::error_code ec;
  const std::array<boost::asio::const_buffer, 2> packet = {boost::asio::buffer(head_),
                                                            boost::asio::buffer(data_.data(), data_.size())};
  sock_.send(packet, 0, ec);
  if (ec) {
    finish(Error::System("send", ec.value()));
    return;
  }
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  armTimer();
}

// One timer per transfer, re-armed lazily: a send only moves deadline_, and the timer, when it
// fires early, sleeps again until the deadline instead of being cancelled on every block.
void Transfer::armTimer() {
  if (timerArmed_ || ended_) return;
  timerArmed_ = true;
  timer_.expires_at(deadline_);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    self->timerArmed_ = false;
    if (ec || self->ended_) return;
    if (std::chrono::steady_clock::now() < self->deadline_) {
      self->armTimer();
    } else if (self->attempts_ >= self->retries_) {
      self->finish(Error(msg::kTimedOut));
    } else {
      self->send();
    }
  });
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
  if (p.Type != ClientPacket::kAck || p.Block != expect_) return;
  if (inData_) {
    if (data_.size() < neg_.BlockSize) return finish(std::nullopt);
    offset_ += data_.size();
  }
  inData_ = true;
  ++expect_;  // wraps from 65535 to 0
  if (loadBlock()) sendFresh();
}

void Transfer::finish(std::optional<Error> err) {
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
