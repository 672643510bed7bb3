// The sign-in throttle: wrong passwords lock their address for longer and longer, counted before
// each password is checked, and all addresses together share one allowance.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/time.h"

namespace olvenk::auth {

class Throttle {
  struct Address;

 public:
  // One admitted sign-in attempt. Ends with Failed or Succeeded; an attempt ended otherwise (a
  // body that is not JSON) counts as neither.
  class Attempt {
   public:
    Attempt(Attempt&& o) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt();
    // A wrong password: from the fifth failure in a row on, the address is locked for one more
    // minute each time (1 minute at the fifth, 2 at the sixth, ...).
    void Failed(const Time& now);
    // The right password: the address's count starts again; the attempt leaves the shared
    // allowance as it was.
    void Succeeded();

   private:
    friend class Throttle;
    Attempt(Throttle* t, std::shared_ptr<Address> a) : t_(t), a_(std::move(a)) {}
    void end(bool refund);
    Throttle* t_;
    std::shared_ptr<Address> a_;
  };

  // Admits one attempt from ip, or says how long to wait: while the address is locked; while the
  // attempts from it already under way would lock it if they failed (so a burst gets no more
  // guesses than a sequence); and while all addresses together have used up the allowance.
  std::expected<Attempt, std::chrono::nanoseconds> Begin(const std::string& ip, const Time& now);

 private:
  struct Address {
    std::mutex mu;
    int count = 0;    // failures in a row
    int pending = 0;  // attempts admitted and not yet ended
    Time until;       // locked before this time
  };
  std::shared_ptr<Address> get(const std::string& ip);
  // Takes one from the shared allowance at now, or says when the next one is there.
  std::chrono::nanoseconds take(const Time& now);
  void refund();

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Address>> addresses_;
  double tokens_ = -1;  // the shared allowance; full before the first attempt
  Time refilled_;
};

// "59s", "4m0s": the time left rounded to whole seconds.
std::string RoundedWait(std::chrono::nanoseconds left);

}  // namespace olvenk::auth
