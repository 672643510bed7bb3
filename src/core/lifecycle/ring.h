// Ring: the newest lines of something, bounded (the recent-boots list).
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace olvenk::core {

class Ring {
 public:
  explicit Ring(std::size_t max) : max_(max) {}
  void Add(std::string s) {
    std::lock_guard lk(mu_);
    lines_.push_back(std::move(s));
    while (lines_.size() > max_) lines_.pop_front();
  }
  // Newest first.
  std::vector<std::string> List() const {
    std::lock_guard lk(mu_);
    return std::vector<std::string>(lines_.rbegin(), lines_.rend());
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
  std::size_t max_;
};

}  // namespace olvenk::core
