#pragma once
// The history store: history.json in its own folder, held by an exclusive
// lock on history.lock for the life of the process, written through
// history.pending. Everything is guarded by one mutex.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "kvr/notifications/notice.h"

namespace kvr::notifications {

class HistoryStore {
 public:
  // Creates the folder, opens history.lock (never truncated), takes its
  // lock without waiting (held by another open file: StorageBusy) and loads
  // history.json. A history that cannot be loaded makes the store broken.
  static expected<std::unique_ptr<HistoryStore>, NotifyError> open(const std::filesystem::path& folder);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  const std::filesystem::path& history_path() const { return history_path_; }
  std::filesystem::path pending_path() const;
  std::filesystem::path lock_path() const;

  // The store under its lock, for one job.
  class Guard {
   public:
    bool broken() const { return store_->broken_; }
    std::uint64_t revision() const { return store_->revision_; }
    const Document& document() const { return store_->document_; }
    const Notice* find(std::string_view id) const;
    bool delivered(std::string_view id) const;
    // Only ids of stored notices are kept.
    void mark_delivered(std::string_view id);

   private:
    friend class HistoryStore;
    explicit Guard(HistoryStore& s) : lock_(s.mutex_), store_(&s) {}
    std::unique_lock<std::mutex> lock_;
    HistoryStore* store_;
  };
  Guard lock() { return Guard(*this); }

  // The current revision and a copy of the document; InvalidHistory when broken.
  expected<LoadResult, NotifyError> load();
  // Checks (broken, revision, rules, size), writes history.pending, flushes
  // it, renames it over history.json and flushes the folder; then the
  // revision goes up by one and delivered ids not in the new history go.
  // Any failure leaves everything as it was.
  expected<LoadResult, NotifyError> save(std::uint64_t revision, const Document& document);

 private:
  HistoryStore() = default;
  expected<void, NotifyError> write_file(std::string_view bytes) const;

  std::mutex mutex_;
  std::filesystem::path folder_, history_path_;
  Document document_;
  std::uint64_t revision_ = 0;
  std::set<std::string, std::less<>> delivered_;
  int lock_fd_ = -1;
  bool broken_ = false;
};

}  // namespace kvr::notifications
