// PipedCopy: a ring of buffers passed from the reading thread to a hashing and a writing thread.
#include "content/piped_copy.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "base/strings.h"
#include "content/limits.h"
#include "content/messages.h"

namespace olvenk::content {

namespace {

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Pieces are numbered in the order they are read; piece n lives in slot n % kCopySlots until
// every consumer (the writer, and the hasher when there is one) is past it.
class Ring {
 public:
  enum Consumer { kWriter, kHasher };

  explicit Ring(bool hash) : consumers_(hash ? 2 : 1), slots_(kCopySlots) {
    for (auto& s : slots_) s.data.reset(new char[kCopyBuffer]);
  }

  // The slot for the next piece once it is free; nullptr when the copy stopped.
  char* NextFree() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopped_ || read_ - slowest() < slots_.size(); });
    return stopped_ ? nullptr : slots_[read_ % slots_.size()].data.get();
  }
  void Filled(std::size_t n) {
    std::lock_guard lk(mu_);
    slots_[read_ % slots_.size()].len = n;
    read_++;
    cv_.notify_all();
  }
  // The reader is done: the consumers finish what was read, then leave.
  void End() {
    std::lock_guard lk(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // Ends the copy with e, unless an earlier failure did.
  void Stop(Error e) {
    std::lock_guard lk(mu_);
    if (!err_) err_ = std::move(e);
    stopped_ = true;
    cv_.notify_all();
  }
  std::optional<Error> Failure() {
    std::lock_guard lk(mu_);
    return err_;
  }

  // Runs fn over every piece in order, on the calling thread, until the reader ended and every
  // piece was seen, or the copy stopped; a failure of fn stops the copy.
  void Consume(Consumer who, const std::function<Status(std::string_view)>& fn) {
    std::size_t& done = done_[who];
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stopped_ || done < read_ || ended_; });
      if (stopped_ || (done == read_ && ended_)) return;
      const auto& s = slots_[done % slots_.size()];
      lk.unlock();
      Status st = fn(std::string_view(s.data.get(), s.len));
      lk.lock();
      if (!st) {
        if (!err_) err_ = st.error();
        stopped_ = true;
        cv_.notify_all();
        return;
      }
      done++;
      cv_.notify_all();
    }
  }

 private:
  struct Slot {
    std::unique_ptr<char[]> data;
    std::size_t len = 0;
  };
  std::size_t slowest() const { return consumers_ == 2 ? std::min(done_[0], done_[1]) : done_[0]; }

  int consumers_;
  std::vector<Slot> slots_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t read_ = 0;
  std::size_t done_[2] = {0, 0};
  bool ended_ = false, stopped_ = false;
  std::optional<Error> err_;
};

}  // namespace

Result<Copied> PipedCopy(Reader& r, const std::function<Status(std::string_view)>& write, std::uint64_t limit,
                         bool hash) {
  std::unique_ptr<EVP_MD_CTX, MdFree> md;
  if (hash) {
    md.reset(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Fail("sha256 unavailable");
  }
  Ring ring(hash);
  std::jthread writer([&] { ring.Consume(Ring::kWriter, write); });
  std::jthread hasher;
  if (hash) {
    hasher = std::jthread([&] {
      ring.Consume(Ring::kHasher, [&](std::string_view piece) -> Status {
        EVP_DigestUpdate(md.get(), piece.data(), piece.size());
        return {};
      });
    });
  }

  const std::uint64_t cap = limit > 0 ? limit + 1 : UINT64_MAX;
  std::uint64_t total = 0;
  bool eof = false;
  while (!eof && total < cap) {
    char* slot = ring.NextFree();
    if (!slot) break;
    // Fill at least half the piece: few hand-offs, and every read still has room enough for a
    // reader to place its bytes straight into the piece.
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, cap - total)), got = 0;
    while (got < room / 2 + 1 && got < room) {
      auto n = r.Read(std::span<char>(slot + got, room - got));
      if (!n) {
        ring.Stop(n.error());
        eof = true;
        break;
      }
      if (*n == 0) {
        eof = true;
        break;
      }
      got += *n;
    }
    if (got > 0) ring.Filled(got);
    total += got;
  }
  ring.End();
  writer.join();
  if (hasher.joinable()) hasher.join();
  if (auto f = ring.Failure()) return Fail(*f);
  if (limit > 0 && total > limit) return Failf(msg::kTooLarge, limit / 1048576);

  Copied out;
  out.size = total;
  if (hash) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    EVP_DigestFinal_ex(md.get(), digest, &dlen);
    out.sha256 = HexEncode(std::string_view(reinterpret_cast<const char*>(digest), dlen));
  }
  return out;
}

}  // namespace olvenk::content
