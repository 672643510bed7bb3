// RecentMap: values by text key, at most a fixed number of keys, the oldest put pushed out first.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace olvenk {

// Putting a key makes it the newest; a put beyond the room drops the oldest key. Not locked: the
// owner guards it.
template <class V>
class RecentMap {
 public:
  explicit RecentMap(std::size_t room) : room_(room) {}

  void Put(const std::string& key, V value) {
    Erase(key);
    order_.emplace_back(key, std::move(value));
    byKey_[key] = std::prev(order_.end());
    while (order_.size() > room_) {
      byKey_.erase(order_.front().first);
      order_.pop_front();
    }
  }
  // The value of key, or nullptr; valid until the next Put or Erase.
  V* Find(const std::string& key) {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : &it->second->second;
  }
  const V* Find(const std::string& key) const { return const_cast<RecentMap*>(this)->Find(key); }
  void Erase(const std::string& key) {
    if (auto it = byKey_.find(key); it != byKey_.end()) {
      order_.erase(it->second);
      byKey_.erase(it);
    }
  }
  std::size_t Size() const { return order_.size(); }

 private:
  std::size_t room_;
  std::list<std::pair<std::string, V>> order_;  // oldest first
  std::unordered_map<std::string, typename std::list<std::pair<std::string, V>>::iterator> byKey_;
};

}  // namespace olvenk
