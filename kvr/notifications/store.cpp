/*
 * Opens a history folder under an exclusive flock on its lock file, loads history.json into
 * memory, then serves loads and revision-checked saves under one mutex. open takes the lock
 * without waiting and seeds the delivered set with every loaded id. A history that fails to load
 * leaves the store locked but broken, and load and save then refuse with InvalidHistory.
 */
#include "kvr/notifications/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"

namespace kvr::notifications {

const Notice* HistoryStore::Guard::find(std::string_view id) const {
  for (const Notice& n : store_->document_.history)
    if (n.id == id) return &n;
  return nullptr;
}

bool HistoryStore::Guard::delivered(std::string_view id) const { return store_->delivered_.contains(id); }

void HistoryStore::Guard::mark_delivered(std::string_view id) {
  // Ids of notices not in the current document are ignored, so delivered_ only ever holds stored
  // ids.
  if (find(id)) store_->delivered_.emplace(id);
}

std::filesystem::path HistoryStore::pending_path() const {
  auto p = history_path_;
  // Works on a copy, so history_path_ keeps its own extension: "history.json" gives
  // "history.pending" in the same folder.
  return p.replace_extension("pending");
}

std::filesystem::path HistoryStore::lock_path() const {
  auto p = history_path_;
  return p.replace_extension("lock");
}

expected<std::unique_ptr<HistoryStore>, NotifyError> HistoryStore::open(const std::filesystem::path& folder) {
  std::unique_ptr<HistoryStore> store(new HistoryStore());
  store->folder_ = folder;
  store->history_path_ = folder / "history.json";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Either a creation error or a path that still is not a directory afterwards makes the store
  // unavailable.
  if (ec || !std::filesystem::is_directory(folder, ec)) return unexpected(NotifyError::StorageUnavailable);
  // Opened for reading and writing, created when missing, never truncated:
  // its content is nobody's business, its lock is the point.
  int fd = ::open(store->lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(NotifyError::StorageUnavailable);
  // flock belongs to the open file, not the process: a second open in this
  // very process is refused too.
  int locked;
  do locked = ::flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  // Any failure other than EINTR ends here; the descriptor is closed so a refused open leaks
  // nothing.
  if (locked != 0) {
    ::close(fd);
    return unexpected(NotifyError::StorageBusy);
  }
  store->lock_fd_ = fd;
  auto document = load_history_file(store->history_path_);
  if (document) {
    store->document_ = std::move(*document);
  } else {
    // A failed load does not fail open: the lock stays held and the document is empty.
    store->broken_ = true;
    store->document_ = Document{};
  }
  // Ids loaded at start count as delivered, so a notice from an earlier run is never delivered
  // again.
  for (const Notice& n : store->document_.history) store->delivered_.insert(n.id);
  return store;
}

HistoryStore::~HistoryStore() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

expected<LoadResult, NotifyError> HistoryStore::load() {
  Guard guard = lock();
  if (broken_) return unexpected(NotifyError::InvalidHistory);
  return LoadResult{revision_, document_};
}

expected<void, NotifyError> HistoryStore::write_file(std::string_view bytes) const {
  // Through "history.pending": a leftover one is replaced, a failed save
  // leaves none; the file, and then the folder holding the rename, are
  // flushed.
  if (!twk::replace_file_through(history_path_, pending_path(), bytes))
    return unexpected(NotifyError::StorageUnavailable);
  return {};
}

expected<LoadResult, NotifyError> HistoryStore::save(std::uint64_t revision, const Document& document) {
  Guard guard = lock();
  if (broken_) return unexpected(NotifyError::InvalidHistory);
  // Saves go through only against the current revision: with revision_ at 3, a caller still
  // holding 2 gets StaleHistory.
  if (revision != revision_) return unexpected(NotifyError::StaleHistory);
  if (auto valid = validate_document(document); !valid) return unexpected(valid.error());
  std::string bytes = serialize_document(document);
  if (bytes.size() > kMaxHistoryBytes) return unexpected(NotifyError::InvalidHistory);
  // Memory changes only after the file is replaced, so a failed write leaves document, revision
  // and delivered ids as they were.
  if (auto written = write_file(bytes); !written) return unexpected(written.error());
  document_ = document;
  revision_ += 1;
  // Rebuilt rather than filtered in place: ids whose notice left the history are dropped, and ids
  // new in this save stay undelivered.
  std::set<std::string, std::less<>> kept;
  for (const Notice& n : document_.history)
    if (delivered_.contains(n.id)) kept.insert(n.id);
  delivered_ = std::move(kept);
  return LoadResult{revision_, document_};
}

}  // namespace kvr::notifications
