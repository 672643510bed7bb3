// Collection<T>: one in-memory table of records, persisted as one JSON array file.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/json.h"
#include "platform/files.h"
#include "store/db.h"
#include "store/ids.h"
#include "store/messages.h"

namespace olvenk::store {

// Reads a record file; a missing file yields its ".bak" copy (or nothing), and *used names the
// file read. A file that exists but cannot be read fails the load, so it is never replaced by an
// empty table.
Result<platform::MappedFile> ReadRecordFile(const std::string& path, std::string* used);
// The ".bak" copy of a damaged record file, or the corrupt-collection error.
Result<std::string> ReadRecordBackup(const std::string& name, const std::string& path);
// Names a stored value that did not decode: "<file>: record <ID or #place>: <what>".
std::string StoredValueText(const std::string& file, std::size_t index, const std::string& id,
                            const model::FieldProblem& problem);

// What a collection does with a change while the last flush failed.
enum class WhileUnsaved {
  kRefuse,  // the change is not applied; the store's refusal is returned
  kHold,    // the change is applied and held until a flush writes it (the system's own history)
};

template <class T>
class Collection {
 public:
  // Loads name.json from the DB's folder and registers the table's flush with the DB. A stored
  // value that does not decode is reset to its zero value with a warning through the DB; only a
  // file (and backup) that is not an array of records fails the load.
  static Result<std::unique_ptr<Collection>> New(DB& db, std::string name,
                                                 WhileUnsaved whileUnsaved = WhileUnsaved::kRefuse) {
    std::unique_ptr<Collection> c(new Collection(db, std::move(name), whileUnsaved));
    std::string used = c->path_;
    auto file = ReadRecordFile(c->path_, &used);
    if (!file) return std::unexpected(file.error());
    std::string_view text = file->View();
    std::vector<std::string> warnings;
    if (!text.empty()) {
      auto load = [&](std::string_view t, const std::string& from) {
        c->items_.clear();
        warnings.clear();
        return model::ArrayFromJSONEach<T>(
            t,
            [&](T&& r) {
              std::string id = r.ID;
              c->items_[std::move(id)] = std::make_shared<const T>(std::move(r));
            },
            [&](std::size_t i, const std::string& id, const model::FieldProblem& p) {
              warnings.push_back(fmt::format(fmt::runtime(msg::kFieldReset), StoredValueText(from, i, id, p)));
            });
      };
      auto st = load(text, used);
      if (!st && st.error().Is(model::kSyntaxError)) {
        // The main file is damaged: the previous version takes its place.
        auto bak = ReadRecordBackup(c->name_, c->path_);
        if (!bak) return std::unexpected(bak.error());
        st = load(*bak, c->path_ + ".bak");
        if (!st && st.error().Is(model::kSyntaxError)) {
          return Failf("collection {} is corrupt and no valid backup exists", c->name_);
        }
      }
      if (!st) return Wrapf(st.error(), "load {}", c->name_);
    }
    for (const auto& w : warnings) db.Warn(w);
    c->flushKey_ = db.RegisterFlush([p = c.get()] { return p->Flush(); });
    return c;
  }

  ~Collection() { db_.UnregisterFlush(flushKey_); }
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  const std::string& Name() const { return name_; }

  Result<T> Get(const std::string& id) const {
    std::shared_lock lk(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return Fail(ErrNotFound());
    return *it->second;
  }

  // Stores a copy of record (inserting or replacing); an empty ID gets NewID() first, set on
  // the caller's record. While the last flush failed, a refusing collection stores nothing and
  // returns the store's refusal.
  Status Put(T& record) {
    if (auto st = admit(); !st) return st;
    if (record.ID.empty()) record.ID = NewID();
    auto copy = std::make_shared<const T>(record);
    std::unique_lock lk(mu_);
    items_[record.ID] = std::move(copy);
    changed();
    return {};
  }
  Result<T> Put(T&& record) {
    T r = std::move(record);
    if (auto st = Put(r); !st) return std::unexpected(st.error());
    return r;
  }

  // Runs fn on a copy under the write lock; an error from fn vetoes the change. The
  // callback cannot rename the record. Returns a copy of the stored result. While the last flush
  // failed, a refusing collection does not run fn and returns the store's refusal.
  template <class Fn>
  Result<T> Update(const std::string& id, Fn&& fn) {
    std::unique_lock lk(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return Fail(ErrNotFound());
    if (auto st = admit(); !st) return std::unexpected(st.error());
    T copy = *it->second;
    Status st = fn(copy);
    if (!st) return std::unexpected(st.error());
    copy.ID = id;
    auto stored = std::make_shared<const T>(std::move(copy));
    it->second = stored;
    changed();
    return *stored;
  }

  // Removes the record; refused like Put while the last flush failed.
  Status Delete(const std::string& id) {
    std::unique_lock lk(mu_);
    if (!items_.contains(id)) return Fail(ErrNotFound());
    if (auto st = admit(); !st) return st;
    items_.erase(id);
    changed();
    return {};
  }

  // Removes every matching record and returns how many; a refusing collection removes none
  // while the last flush failed.
  template <class Pred>
  int DeleteWhere(Pred&& pred) {
    std::unique_lock lk(mu_);
    if (!admit()) return 0;
    int n = 0;
    for (auto it = items_.begin(); it != items_.end();) {
      if (pred(*it->second)) {
        it = items_.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
    if (n > 0) changed();
    return n;
  }

  std::size_t Count() const {
    std::shared_lock lk(mu_);
    return items_.size();
  }

  // The matching record with the smallest ID.
  template <class Pred>
  std::optional<T> First(Pred&& pred) const {
    std::shared_lock lk(mu_);
    for (const auto& [id, r] : items_) {
      if (pred(*r)) return *r;
    }
    return std::nullopt;
  }

  // Copies of every matching record, sorted by ID.
  template <class Pred>
  std::vector<T> Find(Pred&& pred) const {
    std::shared_lock lk(mu_);
    std::vector<T> out;
    for (const auto& [id, r] : items_) {
      if (pred(*r)) out.push_back(*r);
    }
    return out;
  }

  std::vector<T> All() const {
    return Find([](const T&) { return true; });
  }

  // Writes the table when it changed since the last successful write.
  Status Flush() {
    std::vector<std::shared_ptr<const T>> snapshot;
    {
      std::unique_lock lk(mu_);
      if (!dirty_) return {};
      snapshot.reserve(items_.size());
      for (const auto& [id, r] : items_) snapshot.push_back(r);
      dirty_ = false;
    }
    // Stored records are never changed in place, so they can be encoded without the lock.
    std::vector<const T*> ptrs;
    ptrs.reserve(snapshot.size());
    for (const auto& r : snapshot) ptrs.push_back(r.get());
    auto st = WriteAtomicWith(path_, 0640, [&](const std::function<Status(std::string_view)>& sink) {
      return model::ArrayToJSONChunks<T>(ptrs, sink);
    });
    if (!st) {
      std::unique_lock lk(mu_);
      dirty_ = true;
    }
    return st;
  }

 private:
  Collection(DB& db, std::string name, WhileUnsaved whileUnsaved)
      : db_(db), name_(std::move(name)), path_(db.Dir() + "/" + name_ + ".json"), whileUnsaved_(whileUnsaved) {}

  Status admit() const { return whileUnsaved_ == WhileUnsaved::kHold ? Status() : db_.Writable(); }

  void changed() { dirty_ = true; }

  DB& db_;
  std::string name_;
  std::string path_;
  WhileUnsaved whileUnsaved_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const T>> items_;  // ordered by ID, byte-wise
  bool dirty_ = false;
  int flushKey_ = 0;
};

}  // namespace olvenk::store
