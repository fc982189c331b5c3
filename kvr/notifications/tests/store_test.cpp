// The history store on real files: its lock, its revision, its atomic
// writes, its failures, and other processes.
#include <gtest/gtest.h>

#include <cmath>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "kvr/notifications/store.h"
#include "tests/rig/files.h"
#include "tests/rig/temp_dir.h"

namespace kvr::notifications {
namespace {

// The error of a failed result, nothing for a success.
template <class R>
std::optional<NotifyError> err(const R& r) {
  // Success maps to nullopt, so an `EXPECT_EQ` against an error value fails when the call
  // succeeded.
  if (r) return std::nullopt;
  return r.error();
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file in binary mode so its bytes compare exactly with what `serialize_document`
// produces.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Notice notice(std::string id, std::string title = "t") {
  Notice n;
  n.id = std::move(id);
  n.title = std::move(title);
  return n;
}

Document doc(std::initializer_list<Notice> notices, bool dnd = false) { return Document{1, dnd, notices}; }

// A failed open is recorded as a test failure but returns nullptr, so the caller's
// `ASSERT_TRUE(store)` ends the test instead of dereferencing.
std::unique_ptr<HistoryStore> open_ok(const fs::path& folder) {
  auto s = HistoryStore::open(folder);
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : nullptr;
}

// The lock file exists from the open on, while history.json appears only with the first save;
// saving against revision 0 gives revision 1 and leaves no pending file.
TEST(Store, FreshStartHasRevisionZeroAndNoFileUntilTheFirstSave) {
  twk::rig::TempDir dir;
  auto store = open_ok(dir / "wisp-notifications");
  ASSERT_TRUE(store);
  auto loaded = store->load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->revision, 0u);
  EXPECT_EQ(loaded->document, Document{});
  EXPECT_FALSE(fs::exists(store->history_path()));
  EXPECT_TRUE(fs::exists(store->lock_path()));
  auto saved = store->save(0, doc({notice("a")}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->revision, 1u);
  EXPECT_EQ(read_text(store->history_path()), serialize_document(doc({notice("a")})));
  EXPECT_FALSE(fs::exists(store->pending_path()));
}

TEST(Store, StaleRevisionAndInvalidDocumentsChangeNothing) {
  twk::rig::TempDir dir;
  auto store = open_ok(dir.path());
  // The first save makes the revision 1, so the next save that still claims 0 is stale.
  ASSERT_TRUE(store->save(0, doc({notice("a")})));
  const std::string before = read_text(store->history_path());
  EXPECT_EQ(err(store->save(0, doc({notice("b")}))), NotifyError::StaleHistory);
  // Two notices with the same id make the document invalid even though the revision is current.
  EXPECT_EQ(err(store->save(1, doc({notice("x"), notice("x")}))),
            NotifyError::InvalidHistory);
  // A valid document whose JSON form is over the cap.
  Document big;
  // Each of the 70 notices carries 4,096 title and 16,384 body characters, 20,480 in all, so the
  // text alone is 1,433,600 bytes.
  for (int i = 0; i < 70; ++i) {
    Notice n = notice("n" + std::to_string(i), std::string(4096, 't'));
    n.body = std::string(16384, 'b');
    big.history.push_back(n);
  }
  ASSERT_TRUE(validate_document(big));
  EXPECT_EQ(err(store->save(1, big)), NotifyError::InvalidHistory);
  // None of the three rejected saves changed the file's bytes or the revision.
  EXPECT_EQ(read_text(store->history_path()), before);
  EXPECT_EQ(store->load()->revision, 1u);
}

// A lock file's existing contents survive opening and saving, and a pending file left from an
// earlier save does not block the next one and is gone after it.
TEST(Store, LockFileIsNeverTruncatedAndLeftoverPendingIsReplaced) {
  twk::rig::TempDir dir;
  { std::ofstream(dir / "history.lock") << "someone's bytes"; }
  { std::ofstream(dir / "history.pending") << "half a save"; }
  auto store = open_ok(dir.path());
  ASSERT_TRUE(store->save(0, doc({notice("a")})));
  EXPECT_FALSE(fs::exists(dir / "history.pending"));
  EXPECT_EQ(read_text(dir / "history.lock"), "someone's bytes");
}

TEST(Store, OversizedHistoryIsBrokenAndNeverTouched) {
  twk::rig::TempDir dir;
  // 2 * 1024 * 1024 gives 2,097,152 spaces; load and save both refuse it, and the file keeps every
  // byte.
  const std::string huge(2 * 1024 * 1024, ' ');
  { std::ofstream(dir / "history.json", std::ios::binary) << huge; }
  auto store = open_ok(dir.path());
  EXPECT_EQ(err(store->load()), NotifyError::InvalidHistory);
  EXPECT_EQ(err(store->save(0, doc({}))), NotifyError::InvalidHistory);
  EXPECT_EQ(read_text(dir / "history.json"), huge);
}

// A FIFO, a folder, a device or a socket in history.json's place: the store
// opens at once (an ordinary open of a FIFO would wait for a writer for
// good, a device would never end) and treats it as a broken history, kept
// as it is.
TEST(Store, StrangeFilesAtTheHistoryPathAreBrokenHistoriesWithoutAWait) {
  // Each kind of file gets a fresh folder, and the trace names the kind in any failure.
  for (twk::rig::StrangeFile kind : twk::rig::kStrangeFiles) {
    SCOPED_TRACE(twk::rig::strange_file_name(kind));
    twk::rig::TempDir dir;
    const fs::path path = dir / "history.json";
    ASSERT_TRUE(twk::rig::make_strange_file(path, kind));
    std::unique_ptr<HistoryStore> store;
    ASSERT_TRUE(twk::rig::finishes_within(5s, [&] { store = open_ok(dir.path()); }, path)) << "the start waited";
    ASSERT_TRUE(store);
    EXPECT_EQ(err(store->load()), NotifyError::InvalidHistory);
    EXPECT_EQ(err(store->save(0, doc({notice("a")}))), NotifyError::InvalidHistory);
    // `symlink_status` checks the entry itself, so a FIFO, device or socket still counts as
    // present.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "left where it is";
  }
}

TEST(Store, IoFailuresAreStorageUnavailableWithNothingChanged) {
  twk::rig::TempDir dir;
  auto store = open_ok(dir.path());
  ASSERT_TRUE(store->save(0, doc({notice("a")})));
  const std::string before = read_text(store->history_path());
  // A folder where the pending file must go: it cannot be deleted.
  fs::create_directories(dir / "history.pending" / "inside");
  EXPECT_EQ(err(store->save(1, doc({notice("b")}))), NotifyError::StorageUnavailable);
  // The blocking folder is removed before loading, so the checks below see the history as the
  // failed save left it.
  fs::remove_all(dir / "history.pending");
  EXPECT_EQ(read_text(store->history_path()), before);
  EXPECT_EQ(store->load()->revision, 1u);
  EXPECT_EQ(store->load()->document, doc({notice("a")}));
  // A folder (not empty) in history.json's place: the rename fails.
  fs::remove(store->history_path());
  fs::create_directories(dir / "history.json" / "inside");
  EXPECT_EQ(err(store->save(1, doc({notice("b")}))), NotifyError::StorageUnavailable);
  EXPECT_FALSE(fs::exists(dir / "history.pending")) << "the pending file is removed after a failure";
  EXPECT_EQ(store->load()->revision, 1u);
}

// Delivered ids come from the stored history: ids read at open count, marking an id the history
// lacks does nothing, and a save drops ids no longer stored.
TEST(Store, DeliveredIdsFollowTheSavedHistory) {
  twk::rig::TempDir dir;
  {
    auto store = open_ok(dir.path());
    ASSERT_TRUE(store->save(0, doc({notice("a"), notice("b")})));
  }
  auto store = open_ok(dir.path());
  {
    auto host = store->lock();
    EXPECT_TRUE(host.delivered("a")) << "loaded ids count as delivered";
    host.mark_delivered("ghost");
    EXPECT_FALSE(host.delivered("ghost")) << "only stored notices are marked";
  }
  // This store was opened over an existing history and has not saved yet, so 0 is its current
  // revision here and the save is accepted.
  ASSERT_TRUE(store->save(0, doc({notice("b"), notice("c")})));
  auto host = store->lock();
  EXPECT_FALSE(host.delivered("a"));
  EXPECT_TRUE(host.delivered("b"));
  EXPECT_FALSE(host.delivered("c"));
}

// Four threads each add 25 notices, retrying on StaleHistory, while a reader parses the file in a
// loop; every read must parse, and the end state must hold 1 + 4 * 25 = 101 notices at revision
// 101.
TEST(Store, ConcurrentSaversWithRetriesWhileAReaderAlwaysParsesTheFile) {
  twk::rig::TempDir dir;
  auto store = open_ok(dir.path());
  ASSERT_TRUE(store->save(0, doc({notice("start")})));
  constexpr int kThreads = 4, kSaves = 25;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      auto d = load_history_file(store->history_path());
      if (!d) ++bad_reads;
      ++reads;
    }
  });
  std::vector<std::thread> savers;
  for (int t = 0; t < kThreads; ++t)
    savers.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        // Each attempt rereads the latest revision and document; any error other than StaleHistory
        // fails the test.
        for (int attempt = 0; attempt < 1000; ++attempt) {
          auto current = store->load();
          ASSERT_TRUE(current);
          Document next = current->document;
          next.history.push_back(notice("t" + std::to_string(t) + "-" + std::to_string(i)));
          auto saved = store->save(current->revision, next);
          if (saved) break;
          ASSERT_EQ(saved.error(), NotifyError::StaleHistory);
        }
      }
    });
  for (auto& s : savers) s.join();
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_GT(reads.load(), 0);
  auto final = store->load();
  EXPECT_EQ(final->revision, 1u + kThreads * kSaves);
  EXPECT_EQ(final->document.history.size(), 1u + kThreads * kSaves) << "no save was lost";
  EXPECT_EQ(*load_history_file(store->history_path()), final->document);
}

// Runs `body` in a child process; its exit status.
int in_child(const std::function<int()>& body) {
  // Flushing first keeps output buffered before the fork from being written by both processes, and
  // `_exit` ends the child without running the parent's test teardown.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, so it cannot pass for a 0 result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// While one process holds the store, another's open fails with StorageBusy and the holder can
// still save; once it is reset, another process can open it.
TEST(Store, SecondProcessIsRefusedAsBusyAndTheFirstGoesOn) {
  twk::rig::TempDir dir;
  auto store = open_ok(dir.path());
  int status = in_child([&] {
    auto second = HistoryStore::open(dir.path());
    return !second && second.error() == NotifyError::StorageBusy ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(store->save(0, doc({notice("a")})));
  store.reset();
  EXPECT_EQ(in_child([&] { return HistoryStore::open(dir.path()) ? 0 : 1; }), 0) << "free once the first is gone";
}

// A child saves two documents of 60 notices (16,000 characters each) in turn until killed;
// whatever moment the kill lands, history.json must equal one document's bytes exactly.
TEST(Store, ProcessKilledMidSaveLeavesTheOldOrTheNewFileNeverAMix) {
  twk::rig::TempDir dir;
  // Two large documents, so a save takes a while.
  Document a, b;
  for (int i = 0; i < 60; ++i) {
    Notice n = notice("n" + std::to_string(i), std::string(4000, 'a'));
    n.body = std::string(12000, 'a');
    a.history.push_back(n);
    n.title = std::string(4000, 'b');
    n.body = std::string(12000, 'b');
    b.history.push_back(n);
  }
  const std::string bytes_a = serialize_document(a), bytes_b = serialize_document(b);
  for (int round = 0; round < 8; ++round) {
    int ready[2];
    // The pipe lets the child report its first finished save, so the file exists before the kill.
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      auto store = HistoryStore::open(dir.path());
      if (!store) _exit(3);
      std::uint64_t revision = 0;
      for (int i = 0;; ++i) {
        // The child increments revision by one per save, and it exits with 4 if a save fails.
        if (!(*store)->save(revision++, i % 2 ? b : a)) _exit(4);
        // Casting `!write(...)` to void discards write's result without an unused-result warning.
        if (i == 0) (void)!write(ready[1], "x", 1);
      }
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child saved once";
    close(ready[0]);
    // The wait grows from 1,000 microseconds in round 0 to 12,900 in round 7, so kills land at
    // different points of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + round * 1700));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Being ended by the signal shows the child was killed, not ended by `_exit(3)` or `_exit(4)`.
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string on_disk = read_text(dir / "history.json");
    EXPECT_TRUE(on_disk == bytes_a || on_disk == bytes_b) << "round " << round << ": " << on_disk.size() << " bytes";
    auto reopened = HistoryStore::open(dir.path());
    ASSERT_TRUE(reopened) << "the lock went with the killed process";
    EXPECT_TRUE((*reopened)->load()) << "round " << round;
  }
}

}  // namespace
}  // namespace kvr::notifications
