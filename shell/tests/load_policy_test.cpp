// What a window's view may load and how windows are cut off, without a
// display: the rules every backend follows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/load_policy.h"

namespace twk::shell {
namespace {

// A window whose navigation policy allows one origin (as a server window's
// does) or the own scheme (as an own page's does).
struct PolicyHost final : WindowHost {
  explicit PolicyHost(std::string allowed_prefix) : allowed(std::move(allowed_prefix)) {}
  bool allow_navigation(const std::string& url) override { return url.starts_with(allowed); }
  // The other callbacks do nothing, so only allow_navigation takes part in these tests.
  void page_message(std::string_view) override {}
  void page_committed(std::string) override {}
  void page_loaded(std::string) override {}
  void page_failed(std::string) override {}
  void close_requested() override {}
  void focus_changed(bool) override {}
  void resized(PhysicalSize) override {}
  void scale_changed() override {}
  void destroyed() override {}
  // The prefix tested by allow_navigation; "nothing yet" in the empty-start test matches none of
  // the URLs used there.
  std::string allowed;
};

// The filter's fate, from the book's point of view.
enum class Fate { ReadyBefore, CompiledAfter, FailedAfter, FailedBefore, WindowGoneFirst };

// One cut-off scenario. step is what the first cut_off returns, filters_added_late counts how
// often the cut_off callback ran, and next_window is what a fresh window gets after every answer
// has been sent.
struct CutOffRow {
  const char* name;
  Fate fate;
  CutOffStep step;        // the answer to the cut-off
  int filters_added_late;  // how often the window's filter went in afterwards
  CutOffStep next_window;  // a second window cut off once everything is settled
};

// Traced for "filter compiles after the cut-off": there is no filter yet, so cut_off answers
// EmptyView and keeps the callback. compiled() then runs it once (added == 1), and the other
// window gets AddFilter at once. For "window gone before the filter", forget drops the callback,
// so added stays 0.
TEST(ContentFilterBook, AWindowCutOffWithoutTheFilterIsEmptiedAndGetsTheFilterWhenItComes) {
  const CutOffRow rows[] = {
      {"filter ready", Fate::ReadyBefore, CutOffStep::AddFilter, 0, CutOffStep::AddFilter},
      {"filter compiles after the cut-off", Fate::CompiledAfter, CutOffStep::EmptyView, 1, CutOffStep::AddFilter},
      {"filter fails after the cut-off", Fate::FailedAfter, CutOffStep::EmptyView, 0, CutOffStep::EmptyView},
      {"filter failed before", Fate::FailedBefore, CutOffStep::EmptyView, 0, CutOffStep::EmptyView},
      {"window gone before the filter", Fate::WindowGoneFirst, CutOffStep::EmptyView, 0, CutOffStep::AddFilter},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ContentFilterBook book;
    // The ints are never read; only their addresses serve as window keys in the book.
    int window = 0, other = 0, added = 0;
    if (row.fate == Fate::ReadyBefore) book.compiled();
    if (row.fate == Fate::FailedBefore) book.failed("no space left");
    EXPECT_EQ(book.cut_off(&window, [&] { ++added; }), row.step);
    EXPECT_TRUE(book.is_cut_off(&window));
    // The repeated call must not queue a second callback: with CompiledAfter, added ends at 1, not
    // 2.
    EXPECT_EQ(book.cut_off(&window, [&] { ++added; }), CutOffStep::AlreadyCut) << "a window is cut off once";
    // Only the address that was passed is marked, so a second window starts out not cut off.
    EXPECT_FALSE(book.is_cut_off(&other));
    if (row.fate == Fate::WindowGoneFirst) book.forget(&window);
    if (row.fate == Fate::CompiledAfter || row.fate == Fate::WindowGoneFirst) book.compiled();
    if (row.fate == Fate::FailedAfter) book.failed("no space left");
    // Both late answers follow whatever came first. With ReadyBefore, the later failed("late")
    // still leaves next_window at AddFilter, and with FailedBefore or FailedAfter, compiled()
    // still leaves it at EmptyView.
    book.compiled();  // a late second answer changes nothing
    book.failed("late");
    EXPECT_EQ(added, row.filters_added_late);
    // When the book is settled, cut_off answers at once and never calls the callback: AddFilter
    // tells the caller to add the filter itself, and EmptyView means it never comes.
    EXPECT_EQ(book.cut_off(&other, [&] { ADD_FAILURE() << "only a waiting window gets the filter late"; }),
              row.next_window);
  }
}

// While the static hook is set, compiled() hands a deliver function to it and the filter stays
// Compiling until deliver(true) or deliver(false) is called.
TEST(ContentFilterBook, AHeldFilterKeepsCutOffWindowsEmptiedUntilItIsLetIn) {
  std::vector<std::function<void(bool)>> held;
  ContentFilterBook::hold_filters_for_tests([&](std::function<void(bool)> deliver) { held.push_back(deliver); });
  struct Reset {
    // Clears the hook at scope exit, even when an ASSERT returns early, so later tests compile
    // normally.
    ~Reset() { ContentFilterBook::hold_filters_for_tests({}); }
  } reset;
  {
    ContentFilterBook book;
    int window = 0, added = 0;
    book.compiled();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(book.filter(), ContentFilterBook::Filter::Compiling);
    EXPECT_EQ(book.cut_off(&window, [&] { ++added; }), CutOffStep::EmptyView);
    // Delivering true makes the filter Ready and runs the waiting window's callback exactly once.
    held[0](true);
    EXPECT_EQ(book.filter(), ContentFilterBook::Filter::Ready);
    EXPECT_EQ(added, 1);
  }
  {
    ContentFilterBook book;
    int window = 0;
    book.compiled();
    ASSERT_EQ(held.size(), 2u);
    // Delivering false makes the filter Failed; a window cut off afterwards is emptied, and its
    // callback must never run.
    held[1](false);
    EXPECT_EQ(book.filter(), ContentFilterBook::Filter::Failed);
    EXPECT_EQ(book.cut_off(&window, [] { ADD_FAILURE() << "a failed filter never comes"; }), CutOffStep::EmptyView);
  }
  // Both books are destroyed by now, so the held deliver functions must not touch them. Calling
  // held[0] a second time must also be harmless.
  held[0](true);  // the books are gone: nothing happens
  held[1](true);
}

// What a window is asked, and the answer.
enum class Ask { Load, Navigate, ShowTop, ShowFrame, ShowUnviewable, Clipboard };
// No leaves the window alone; Filtered cuts it off after compiled(), so the answer is AddFilter;
// Emptied cuts it off with no filter, so the answer is EmptyView.
enum class Cut { No, Filtered, Emptied };

// own_page picks both the host's prefix and LoadPolicy's own-page flag; allowed is the expected
// answer to ask for url.
struct PolicyRow {
  const char* name;
  bool own_page;
  Cut cut;
  Ask ask;
  const char* url;
  bool allowed;
};

TEST(LoadPolicy, WhatEachWindowMayLoad) {
  const char* own = "twk://localhost/";
  const char* server = "http://127.0.0.1:7447/";
  const PolicyRow rows[] = {
      // Own pages go only where their policy allows, in every frame.
      {"own page, own address", true, Cut::No, Ask::Navigate, "twk://localhost/servers.html", true},
      {"own page, loopback", true, Cut::No, Ask::Navigate, "http://127.0.0.1:7447/", false},
      {"own page, data", true, Cut::No, Ask::Navigate, "data:text/html,x", false},
      {"own page, blank", true, Cut::No, Ask::Navigate, "about:blank", false},
      {"own page, clipboard", true, Cut::No, Ask::Clipboard, "twk://localhost/index.html", true},
      {"own page elsewhere, clipboard", true, Cut::No, Ask::Clipboard, "about:blank", false},
      // Remote pages: frames follow the page's own policy; the top document
      // is checked at its response.
      {"server, its origin", false, Cut::No, Ask::Navigate, "http://127.0.0.1:7447/x", true},
      {"server, other http", false, Cut::No, Ask::Navigate, "http://127.0.0.1:9/x", true},
      {"server, https", false, Cut::No, Ask::Navigate, "https://example.test/", true},
      {"server, file", false, Cut::No, Ask::Navigate, "file:///etc/hostname", false},
      {"server, top document elsewhere", false, Cut::No, Ask::ShowTop, "http://127.0.0.1:9/x", false},
      {"server, frame elsewhere", false, Cut::No, Ask::ShowFrame, "http://127.0.0.1:9/x", true},
      {"server, top document", false, Cut::No, Ask::ShowTop, "http://127.0.0.1:7447/x", true},
      {"server, attachment", false, Cut::No, Ask::ShowUnviewable, "http://127.0.0.1:7447/x", false},
      {"server, clipboard", false, Cut::No, Ask::Clipboard, "http://127.0.0.1:7447/", false},
      {"server, load", false, Cut::No, Ask::Load, "http://127.0.0.1:7447/", true},
      // Cut off: nothing, not even the window's own origin.
      {"cut off, load", false, Cut::Filtered, Ask::Load, "http://127.0.0.1:7447/", false},
      {"cut off, its origin", false, Cut::Filtered, Ask::Navigate, "http://127.0.0.1:7447/x", false},
      {"cut off, top document", false, Cut::Filtered, Ask::ShowTop, "http://127.0.0.1:7447/x", false},
      {"cut off, frame", false, Cut::Filtered, Ask::ShowFrame, "http://127.0.0.1:9/x", false},
      {"cut off, page goes blank", false, Cut::Filtered, Ask::Navigate, "about:blank", false},
      {"own page cut off, clipboard", true, Cut::Filtered, Ask::Clipboard, "twk://localhost/index.html", false},
      // Emptied (cut off before the filter): only the empty document.
      {"emptied, blank", true, Cut::Emptied, Ask::Navigate, "about:blank", true},
      {"emptied, own address", true, Cut::Emptied, Ask::Navigate, "twk://localhost/index.html", false},
      {"emptied server, its origin", false, Cut::Emptied, Ask::Navigate, "http://127.0.0.1:7447/x", false},
      {"emptied server, load", false, Cut::Emptied, Ask::Load, "http://127.0.0.1:7447/", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ContentFilterBook book;
    // Only Filtered settles the book first. Emptied leaves it without a filter, so the cut-off
    // empties the view.
    if (row.cut == Cut::Filtered) book.compiled();
    PolicyHost host(row.own_page ? own : server);
    LoadPolicy policy(host, book, row.own_page);
    if (row.cut != Cut::No) {
      // The callback is empty because none of these rows waits for a late filter.
      EXPECT_EQ(policy.cut_off_now([] {}), row.cut == Cut::Filtered ? CutOffStep::AddFilter : CutOffStep::EmptyView);
      EXPECT_TRUE(policy.cut_off());
    }
    bool allowed = false;
    switch (row.ask) {
      case Ask::Load: allowed = policy.allow_load(row.url); break;
      case Ask::Navigate: allowed = policy.allow_navigation(row.url); break;
      // In these calls the second flag is true for viewable content and the third for the top
      // document: ShowFrame passes true,false, and ShowUnviewable (an attachment) passes
      // false,false.
      case Ask::ShowTop: allowed = policy.allow_response(row.url, true, true); break;
      case Ask::ShowFrame: allowed = policy.allow_response(row.url, true, false); break;
      case Ask::ShowUnviewable: allowed = policy.allow_response(row.url, false, false); break;
      case Ask::Clipboard: allowed = policy.allow_clipboard(row.url); break;
    }
    EXPECT_EQ(allowed, row.allowed);
    // No state or kind of window, own or remote, cut or not, may open a new window.
    EXPECT_FALSE(policy.allow_new_window());
  }
  // Downloads are refused through a static call that needs no window.
  EXPECT_FALSE(LoadPolicy::allow_download("http://127.0.0.1:7447/file"));
}

// A remote window built before its address is known starts on the empty
// document, whatever its navigation policy (here: none allowed yet). The
// start lets that document in, and nothing else; once it is over (or the
// window is cut off) the policy is as before. Own pages never start so.
TEST(LoadPolicy, AnEmptyStartLetsOnlyTheEmptyDocumentIn) {
  // Remote is still in its empty start, RemoteDone has ended it, RemoteCut is cut off during it,
  // and OwnPage never enters it.
  enum class Start { Remote, RemoteDone, RemoteCut, OwnPage };
  struct Row {
    const char* name;
    Start start;
    Ask ask;
    const char* url;
    bool allowed;
  };
  const Row rows[] = {
      {"starting, blank", Start::Remote, Ask::Navigate, "about:blank", true},
      {"starting, blank shown", Start::Remote, Ask::ShowTop, "about:blank", true},
      {"starting, another about page", Start::Remote, Ask::Navigate, "about:srcdoc", false},
      {"starting, file", Start::Remote, Ask::Navigate, "file:///etc/hostname", false},
      {"starting, loopback document", Start::Remote, Ask::ShowTop, "http://127.0.0.1:7447/", false},
      {"start over, blank", Start::RemoteDone, Ask::Navigate, "about:blank", false},
      {"start over, blank shown", Start::RemoteDone, Ask::ShowTop, "about:blank", false},
      {"cut off while starting, blank", Start::RemoteCut, Ask::Navigate, "about:blank", false},
      {"cut off while starting, blank shown", Start::RemoteCut, Ask::ShowTop, "about:blank", false},
      {"own page, blank", Start::OwnPage, Ask::Navigate, "about:blank", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ContentFilterBook book;
    // Settling the book first lets the RemoteCut row expect AddFilter.
    book.compiled();
    PolicyHost host("nothing yet");
    LoadPolicy policy(host, book, row.start == Start::OwnPage);
    // Called for every row; the next check shows that an own page ignores it and empty_start()
    // stays false.
    policy.allow_empty_start();
    EXPECT_EQ(policy.empty_start(), row.start != Start::OwnPage);
    if (row.start == Start::RemoteDone) policy.empty_start_done();
    if (row.start == Start::RemoteCut) {
      EXPECT_EQ(policy.cut_off_now([] {}), CutOffStep::AddFilter);
    }
    // Navigate rows ask allow_navigation; every other row asks about a viewable top document.
    const bool allowed = row.ask == Ask::Navigate ? policy.allow_navigation(row.url)
                                                  : policy.allow_response(row.url, true, true);
    EXPECT_EQ(allowed, row.allowed);
  }
}

// Destroying a LoadPolicy must remove its window from the book. The policy below is emptied while
// it waits for the filter, and it is gone before compiled(), so the callback must not run.
TEST(LoadPolicy, AWindowThatIsGoneIsForgottenByTheBook) {
  ContentFilterBook book;
  PolicyHost host("http://127.0.0.1:7447/");
  int added = 0;
  {
    LoadPolicy policy(host, book, false);
    EXPECT_EQ(policy.cut_off_now([&] { ++added; }), CutOffStep::EmptyView);
  }
  book.compiled();
  EXPECT_EQ(added, 0) << "the filter must not go to a window that is gone";
}

}  // namespace
}  // namespace twk::shell
