// The card queue and its rules against a recording stand-in for the windows:
// delivery, publication, the card commands, placement and the overlay loop.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <utility>

#include "kvr/notifications/cards.h"
#include "tests/rig/temp_dir.h"

namespace kvr::notifications {
namespace {

using namespace std::chrono_literals;

// The error of a failed result, nothing for a success.
template <class R>
std::optional<NotifyError> err(const R& r) {
  // Success gives nullopt, so a test can compare any result with one expected error code.
  if (r) return std::nullopt;
  return r.error();
}

// Records what the plug-in asked of the windows, in order.
class FakePort final : public OverlayPort {
 public:
  // overlay and main answer overlay_exists and main_exists; accepts is what accepts_notifications
  // returns.
  bool overlay = true, main = true, accepts = true;
  // Each fail flag makes its call record itself first and then fail with DeliveryUnavailable, so
  // failed calls still show in calls.
  bool fail_send = false, fail_hide = false, fail_place = false;
  // Starts as a 1920x1040 area at scale 1.5; resetting it makes main_monitor fail.
  std::optional<MonitorArea> monitor = MonitorArea{0, 0, 1920, 1040, 1.5};
  std::vector<std::string> calls;
  std::vector<CardsSnapshot> sent;
  std::optional<Placement> placed;
  // Counted so a test can prove the desktop was never asked.
  int accept_checks = 0;
  // Whether the window is on screen now.
  bool visible = false;
  // Runs once inside the next show: before the window appears, or (with
  // `appear_first`) once it has appeared.
  std::function<void()> during_show;
  bool appear_first = false;

  bool overlay_exists() override { return overlay; }
  expected<void, NotifyError> set_overlay_shown(bool shown) override {
    calls.push_back(shown ? "show" : "hide");
    // The hide is recorded before it fails, and a failed hide leaves visible unchanged.
    if (!shown && fail_hide) return unexpected(NotifyError::DeliveryUnavailable);
    std::function<void()> hook;
    // std::exchange empties during_show before the hook runs, so it fires at most once, even if
    // the hook itself shows the window again.
    if (shown) hook = std::exchange(during_show, nullptr);
    // Without appear_first the hook runs while the window still has its old visibility; with it,
    // after visible is set.
    if (hook && !appear_first) hook();
    visible = shown;
    if (hook && appear_first) hook();
    return {};
  }
  expected<void, NotifyError> send_cards(const CardsSnapshot& s) override {
    calls.push_back("send");
    if (fail_send) return unexpected(NotifyError::DeliveryUnavailable);
    sent.push_back(s);
    return {};
  }
  expected<void, NotifyError> place_overlay(double w, double h, std::int32_t x, std::int32_t y) override {
    calls.push_back("place");
    if (fail_place) return unexpected(NotifyError::DeliveryUnavailable);
    placed = Placement{w, h, x, y};
    return {};
  }
  bool main_exists() override { return main; }
  expected<MonitorArea, NotifyError> main_monitor() override {
    if (!monitor) return unexpected(NotifyError::DeliveryUnavailable);
    return *monitor;
  }
  expected<void, NotifyError> bring_main_forward() override {
    calls.push_back("forward");
    return {};
  }
  expected<void, NotifyError> emit_open(std::string_view id) override {
    calls.push_back("open:" + std::string(id));
    return {};
  }
  void emit_warning() override { calls.push_back("warning"); }
  bool accepts_notifications() override {
    ++accept_checks;
    return accepts;
  }
  // The desktop's road for cards: nothing (the overlay window), or the
  // notification service, which shows or fails.
  std::optional<bool> os_cards;
  std::vector<Notice> os_shown;
  // What a successful show reports; success unless a test sets an error.
  expected<void, NotifyError> delivered{};
  // Three outcomes: nullopt when os_cards is unset (cards take the overlay road),
  // DeliveryUnavailable with nothing recorded when it is false, otherwise the notice is recorded
  // and delivered is returned.
  std::optional<expected<void, NotifyError>> show_os_card(const Notice& n) override {
    if (!os_cards) return std::nullopt;
    if (!*os_cards) return expected<void, NotifyError>(unexpected(NotifyError::DeliveryUnavailable));
    os_shown.push_back(n);
    return delivered;
  }
};

Notice notice(std::string id, NoticeChannel channel = NoticeChannel::External) {
  Notice n;
  n.id = std::move(id);
  n.title = "t";
  n.channel = channel;
  return n;
}

struct Fixture {
  twk::rig::TempDir dir;
  // Each Fixture opens its own temporary folder, so no other open file holds its lock.
  std::unique_ptr<HistoryStore> store = std::move(*HistoryStore::open(dir.path()));
  Cards cards;
  FakePort port;
  std::uint64_t revision = 0;

  void save(Document d) {
    // Goes through save_document so the cards and the windows see the save too.
    auto saved = save_document(*store, cards, port, revision, d);
    ASSERT_TRUE(saved);
    // The new revision is kept so the next save is not stale.
    revision = saved->revision;
  }
  std::string deliver(std::string_view id) {
    auto r = deliver_notice(*store, cards, port, id);
    // Success and failure both become text, a Delivery's to_text or the error's code_text, so one
    // EXPECT_EQ covers both.
    return std::string(r ? to_text(*r) : code_text(r.error()));
  }
};

// Ids run "n0" to "n<count-1>", all on the External channel.
Document externals(int count, bool dnd = false) {
  Document d;
  d.dnd = dnd;
  for (int i = 0; i < count; ++i) d.history.push_back(notice("n" + std::to_string(i)));
  return d;
}

TEST(Delivery, TwelveCardsThenTheThirteenthIsRefusedUnchanged) {
  Fixture f;
  f.save(externals(13));
  // n0 to n10 fill eleven of the twelve places.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(f.deliver("n" + std::to_string(i)), "submitted");
  // The twelfth is queued but its publication failed: not marked delivered.
  f.port.fail_send = true;
  // n11 is queued, the twelfth card, but its publication failed.
  EXPECT_EQ(f.deliver("n11"), "deliveryUnavailable");
  f.port.fail_send = false;
  auto before = f.cards.read();
  // With twelve cards queued, n12 is refused and the snapshot revision does not move.
  EXPECT_EQ(f.deliver("n12"), "deliveryUnavailable");
  auto after = f.cards.read();
  EXPECT_EQ(after.revision, before.revision);
  EXPECT_EQ(after.items.size(), 12u);
  EXPECT_FALSE(f.store->lock().delivered("n12")) << "may be asked for again";
  EXPECT_EQ(f.deliver("n11"), "submitted") << "a duplicate while full: the duplicate check comes first";
  EXPECT_EQ(f.deliver("n3"), "suppressed") << "delivered once, never again";
}

TEST(Delivery, DecisionTable) {
  // Each row: the saved history, the desktop's answer, the id asked for, the expected answer,
  // whether the id ends marked delivered and how many cards end queued.
  struct Case {
    const char* name;
    Document history;
    bool accepts;
    std::string id;
    std::string answer;
    bool marked;
    std::size_t cards;
  } cases[] = {
      {"external, accepted", externals(1), true, "n0", "submitted", true, 1},
      {"unknown id", externals(1), true, "zz", "unknownNotice", false, 0},
      {"do not disturb: the desktop is not asked, nothing marked", externals(1, true), true, "n0", "suppressed", false, 0},
      {"in-app", Document{1, false, {notice("a", NoticeChannel::InApp)}}, true, "a", "suppressed", false, 0},
      {"channel none", Document{1, false, {notice("a", NoticeChannel::None)}}, true, "a", "suppressed", false, 0},
      {"desktop not accepting: used up", externals(1), false, "n0", "suppressed", true, 0},
  };
  for (auto& c : cases) {
    Fixture f;
    f.save(c.history);
    {
      // Ids saved in this run are not delivered yet.
      EXPECT_FALSE(f.store->lock().delivered(c.id)) << c.name;
    }
    f.port.accepts = c.accepts;
    EXPECT_EQ(f.deliver(c.id), c.answer) << c.name;
    EXPECT_EQ(f.store->lock().delivered(c.id), c.marked) << c.name;
    EXPECT_EQ(f.cards.read().items.size(), c.cards) << c.name;
    // In quiet time the desktop is never asked, so its counter stays at zero.
    if (c.history.dnd) {
      EXPECT_EQ(f.port.accept_checks, 0) << c.name;
    }
  }
}

// A notice used up while the desktop refused stays used up once the desktop accepts again.
TEST(Delivery, UsedUpInQuietTimeStaysSuppressedAfterwards) {
  Fixture f;
  f.save(externals(1));
  f.port.accepts = false;
  EXPECT_EQ(f.deliver("n0"), "suppressed");
  f.port.accepts = true;
  EXPECT_EQ(f.deliver("n0"), "suppressed");
  EXPECT_TRUE(f.cards.read().items.empty());
}

TEST(Delivery, IdsLoadedAtStartAreSuppressed) {
  twk::rig::TempDir dir;
  {
    // Leaving this scope destroys the store, which closes the lock file, so the reopen below is
    // not StorageBusy.
    auto store = std::move(*HistoryStore::open(dir.path()));
    ASSERT_TRUE(store->save(0, externals(1)));
  }
  auto store = std::move(*HistoryStore::open(dir.path()));
  Cards cards;
  FakePort port;
  // value_or(Submitted) makes an error fail the check as well, instead of throwing.
  EXPECT_EQ(deliver_notice(*store, cards, port, "n0").value_or(Delivery::Submitted), Delivery::Suppressed);
}

TEST(Delivery, FailedPublicationKeepsTheCardAndARetrySubmits) {
  Fixture f;
  f.save(externals(1));
  f.port.fail_send = true;
  EXPECT_EQ(f.deliver("n0"), "deliveryUnavailable");
  EXPECT_EQ(f.cards.read().items.size(), 1u) << "the card stays queued";
  EXPECT_FALSE(f.store->lock().delivered("n0"));
  f.port.fail_send = false;
  EXPECT_EQ(f.deliver("n0"), "submitted");
  EXPECT_TRUE(f.store->lock().delivered("n0"));
  EXPECT_EQ(f.cards.read().items.size(), 1u) << "queued once";
}

// Where the desktop cannot hold the overlay, the card goes to the
// notification service carrying its notice: no overlay window work, used up
// once shown, kept for a retry when the service fails; the quiet time and
// the channel rules stay as for the overlay.
TEST(Delivery, ToTheNotificationServiceWhereNoOverlayFits) {
  Fixture f;
  Document d = externals(2);
  d.history.push_back(notice("inapp", NoticeChannel::InApp));
  f.save(d);
  // Cleared after the save so any later overlay window work would show.
  f.port.calls.clear();
  // false: the notification service is the road and it fails.
  f.port.os_cards = false;
  EXPECT_EQ(f.deliver("n0"), "deliveryUnavailable");
  EXPECT_FALSE(f.store->lock().delivered("n0"));
  f.port.os_cards = true;
  EXPECT_EQ(f.deliver("n0"), "submitted");
  ASSERT_EQ(f.port.os_shown.size(), 1u);
  EXPECT_EQ(f.port.os_shown[0].id, "n0");
  // Shown once through the service, the notice is used up.
  EXPECT_EQ(f.deliver("n0"), "suppressed");
  EXPECT_EQ(f.deliver("inapp"), "suppressed");
  f.port.accepts = false;
  // The quiet-time rule still applies on this road: n1 never reaches the service.
  EXPECT_EQ(f.deliver("n1"), "suppressed");
  EXPECT_EQ(f.port.os_shown.size(), 1u);
  EXPECT_TRUE(f.cards.read().items.empty());
  EXPECT_TRUE(f.port.calls.empty()) << "no overlay window work";
}

TEST(Delivery, BrokenStoreIsInvalidHistory) {
  twk::rig::TempDir dir;
  { std::ofstream(dir / "history.json") << "{"; }
  auto store = std::move(*HistoryStore::open(dir.path()));
  Cards cards;
  FakePort port;
  // The broken store answers before the id is even looked up.
  EXPECT_EQ(err(deliver_notice(*store, cards, port, "x")), NotifyError::InvalidHistory);
}

TEST(Cards, SaveRefreshesRemovesAndClearsCards) {
  Fixture f;
  Document d = externals(3);
  f.save(d);
  for (auto id : {"n0", "n1", "n2"}) ASSERT_EQ(f.deliver(id), "submitted");
  d.history.erase(d.history.begin() + 1);
  d.history[0].title = "новый заголовок";
  auto before = f.cards.read().revision;
  // Queued n0, n1, n2; the save drops n1 and retitles n0, so the queue becomes n0 with the new
  // title, then n2, under a revision one higher.
  f.save(d);
  auto snapshot = f.cards.read();
  ASSERT_EQ(snapshot.items.size(), 2u);
  EXPECT_EQ(snapshot.items[0].title, "новый заголовок");
  EXPECT_EQ(snapshot.items[1].id, "n2");
  EXPECT_EQ(snapshot.revision, before + 1);
  d.dnd = true;
  f.port.calls.clear();
  // A save that turns on do-not-disturb empties the queue.
  f.save(d);
  EXPECT_TRUE(f.cards.read().items.empty());
  EXPECT_EQ(f.port.calls, (std::vector<std::string>{"hide", "send"})) << "hidden before the empty snapshot";
}

TEST(Cards, SaveWithFailedPublicationStillSucceedsAndWarns) {
  Fixture f;
  f.save(externals(1));
  ASSERT_EQ(f.deliver("n0"), "submitted");
  f.port.fail_send = true;
  f.port.calls.clear();
  // The save itself succeeds although publishing fails; the failure surfaces only as a warning,
  // emitted last.
  auto saved = save_document(*f.store, f.cards, f.port, f.revision, externals(1));
  EXPECT_TRUE(saved);
  EXPECT_EQ(f.port.calls.back(), "warning");
}

TEST(Cards, RemoveOfAnUnqueuedIdStillPublishes) {
  Fixture f;
  auto before = f.cards.read().revision;
  // Even an id that is not queued bumps the revision, and that revision is what gets sent.
  EXPECT_TRUE(remove_card(f.cards, f.port, "nobody"));
  EXPECT_EQ(f.cards.read().revision, before + 1);
  ASSERT_EQ(f.port.sent.size(), 1u);
  EXPECT_EQ(f.port.sent[0].revision, before + 1);
}

TEST(Cards, NoOverlayWindowIsNoFailure) {
  Fixture f;
  // Without an overlay window, clearing succeeds and touches no window at all.
  f.port.overlay = false;
  EXPECT_TRUE(clear_cards(f.cards, f.port));
  EXPECT_TRUE(f.port.calls.empty());
}

TEST(Cards, FailedHideSendsNothing) {
  Fixture f;
  f.port.fail_hide = true;
  // A failed hide stops before the snapshot is sent.
  EXPECT_EQ(err(clear_cards(f.cards, f.port)), NotifyError::DeliveryUnavailable);
  EXPECT_TRUE(f.port.sent.empty());
}

TEST(Cards, SnapshotJson) {
  CardsSnapshot s{5, {notice("a")}};
  // Fields the notice leaves unset are written as null, and the defaults show as "info",
  // "completed" and read false.
  EXPECT_EQ(serialize_snapshot(s),
            R"({"revision":5,"items":[{"id":"a","title":"t","body":null,"kind":"info","status":"completed",)"
            R"("channel":"external","progress":null,"duration":null,"cancellable":null,"actionable":null,"read":false}]})");
  // The compact form of the JSON value matches the direct serialization byte for byte.
  EXPECT_EQ(twk::json::write_compact(snapshot_to_json(s)), serialize_snapshot(s));
}

TEST(Placement, Table) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    MonitorArea area;
    double height;
    std::optional<Placement> want;
  } cases[] = {
      {"1920x1040 at scale 1.5", {0, 0, 1920, 1040, 1.5}, 300, Placement{480, 300, 1200, 590}},
      {"height 2000 on a tall area", {0, 0, 1000, 4000, 1}, 2000, Placement{480, 2000, 520, 2000}},
      {"narrower than 480", {100, 50, 300, 800, 1}, 200, Placement{300, 200, 100, 650}},
      {"taller content than the area", {0, 0, 1920, 600, 2}, 1000, Placement{480, 300, 960, 0}},
      {"offset monitor", {1920, 24, 1280, 1000, 1}, 100, Placement{480, 100, 2720, 924}},
      {"half pixels round away from zero", {0, 0, 1001, 1001, 1}, 100.5, Placement{480, 100.5, 521, 901}},
      {"2000.5", {0, 0, 1920, 1040, 1}, 2000.5, std::nullopt},
      {"0.5", {0, 0, 1920, 1040, 1}, 0.5, std::nullopt},
      {"0", {0, 0, 1920, 1040, 1}, 0, std::nullopt},
      {"negative", {0, 0, 1920, 1040, 1}, -10, std::nullopt},
      {"infinite", {0, 0, 1920, 1040, 1}, inf, std::nullopt},
      {"not a number", {0, 0, 1920, 1040, 1}, std::nan(""), std::nullopt},
  };
  // The area is in physical pixels, width and height in logical ones: at scale 1.5, x = 1920 - 480
  // × 1.5 = 1200 and y = 1040 - 300 × 1.5 = 590. Heights taller than the area are clamped to area
  // height over scale, e.g. 600 / 2 = 300. The cases accept 100.5 up to 2000 and refuse 0.5,
  // 2000.5, zero, negatives, infinity and NaN.
  for (const auto& c : cases) {
    auto got = place_cards(c.area, c.height);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->width, c.want->width) << c.name;
    EXPECT_DOUBLE_EQ(got->height, c.want->height) << c.name;
    EXPECT_EQ(got->x, c.want->x) << c.name;
    EXPECT_EQ(got->y, c.want->y) << c.name;
  }
}

TEST(CardCommands, PresentRules) {
  Fixture f;
  f.save(externals(1));
  ASSERT_EQ(f.deliver("n0"), "submitted");
  const auto current = f.cards.read().revision;
  f.port.calls.clear();
  // A present for an old revision still succeeds but does nothing.
  EXPECT_TRUE(cards_present(f.cards, f.port, current - 1, 300)) << "stale: null, nothing done";
  EXPECT_TRUE(f.port.calls.empty());
  for (double bad : {2000.5, 0.5, 0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EQ(err(cards_present(f.cards, f.port, current, bad)),
              NotifyError::DeliveryUnavailable)
        << bad;
  f.port.main = false;
  EXPECT_EQ(err(cards_present(f.cards, f.port, current, 300)),
            NotifyError::DeliveryUnavailable);
  f.port.main = true;
  f.port.monitor.reset();
  EXPECT_EQ(err(cards_present(f.cards, f.port, current, 300)),
            NotifyError::DeliveryUnavailable);
  f.port.monitor = MonitorArea{0, 0, 1920, 1040, 1.5};
  f.port.calls.clear();
  EXPECT_TRUE(cards_present(f.cards, f.port, current, 2000));
  EXPECT_EQ(f.port.calls, (std::vector<std::string>{"place", "show"}));
  // Height 2000 is clamped to the area: 1040 physical pixels at scale 1.5 give 693.33 logical.
  EXPECT_EQ(f.port.placed->height, 1040 / 1.5);
  // The desktop stopped accepting: present clears instead of showing.
  f.port.accepts = false;
  f.port.calls.clear();
  EXPECT_TRUE(cards_present(f.cards, f.port, current, 300));
  EXPECT_TRUE(f.cards.read().items.empty());
  // Present clears the queue through the same hide-then-send steps as a removal.
  EXPECT_EQ(f.port.calls, (std::vector<std::string>{"hide", "send"}));
}

// A present that would put the window where it stands shown already leaves
// it alone (placing and raising it again takes the pointer's hover from the
// card under it); a new height, a failed step or a hide in between places
// it again.
TEST(CardCommands, PresentLeavesAShownWindowWhereItStands) {
  Fixture f;
  f.save(externals(2));
  ASSERT_EQ(f.deliver("n0"), "submitted");
  auto revision = f.cards.read().revision;
  const std::vector<std::string> placed{"place", "show"};
  struct Step {
    const char* name;
    double height;
    bool fail_place;
    std::vector<std::string> want;
  };
  const Step steps[] = {
      {"first present", 300, false, placed},
      {"same height again", 300, false, {}},
      {"a new height", 320, false, placed},
      {"placing fails", 340, true, {"place"}},
      {"the same height after the failure", 340, false, placed},
      {"and once more", 340, false, {}},
  };
  // A failed place records only "place" and no show; the next present at the same height places
  // again because the failed one did not count.
  for (const Step& step : steps) {
    f.port.calls.clear();
    f.port.fail_place = step.fail_place;
    (void)cards_present(f.cards, f.port, revision, step.height);
    EXPECT_EQ(f.port.calls, step.want) << step.name;
  }
  // The last card goes: the window is hidden; the next card places it again.
  f.port.fail_place = false;
  // Removing the last card hides the window, so the next present must place and show it again.
  ASSERT_TRUE(remove_card(f.cards, f.port, "n0"));
  ASSERT_EQ(f.deliver("n1"), "submitted");
  revision = f.cards.read().revision;
  f.port.calls.clear();
  EXPECT_TRUE(cards_present(f.cards, f.port, revision, 340));
  EXPECT_EQ(f.port.calls, placed) << "shown again after a hide";
}

// The last card goes (dismissed, opened, timed out on the page) while the
// overlay page's present for it is showing the window, the removal's own
// steps landing before the window appears or after it has: the window ends
// hidden with the queue empty, and the next card, of the same size, is
// shown.
TEST(CardCommands, APresentAndTheLastCardsRemovalComeOneAfterTheOther) {
  // Runs twice, once with the removal landing before the window appears and once after, and both
  // must end with the window hidden and the queue empty.
  for (bool appear_first : {false, true}) {
    SCOPED_TRACE(appear_first ? "the removal lands once the window has appeared" : "the removal lands first");
    Fixture f;
    f.save(externals(2));
    ASSERT_EQ(f.deliver("n0"), "submitted");
    std::future<void> removal;
    f.port.appear_first = appear_first;
    f.port.during_show = [&] {
      // The removal runs on another thread while present is mid-show; waiting at most 300 ms keeps
      // the test alive if present holds it off.
      removal = std::async(std::launch::async, [&] { EXPECT_TRUE(remove_card(f.cards, f.port, "n0")); });
      // Runs to its end here unless the present holds it off until it is done.
      (void)removal.wait_for(300ms);
    };
    EXPECT_TRUE(cards_present(f.cards, f.port, f.cards.read().revision, 300));
    ASSERT_TRUE(removal.valid());
    // Up to 10 seconds for the removal to end once present has returned.
    ASSERT_EQ(removal.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(f.cards.read().items.empty());
    EXPECT_FALSE(f.port.visible) << "an empty card window left on screen";
    ASSERT_EQ(f.deliver("n1"), "submitted");
    EXPECT_TRUE(cards_present(f.cards, f.port, f.cards.read().revision, 300));
    // After the removal's hide, a present of the same height must show the window again rather
    // than be skipped.
    EXPECT_TRUE(f.port.visible) << "the next card of the same size never seen";
  }
}

TEST(CardCommands, OpenRules) {
  Fixture f;
  f.save(externals(2));
  ASSERT_EQ(f.deliver("n0"), "submitted");
  f.port.calls.clear();
  // n1 is stored but not queued, so opening it is refused before any window is touched.
  EXPECT_EQ(err(cards_open(f.cards, f.port, "n1")), NotifyError::Unauthorized);
  EXPECT_TRUE(f.port.calls.empty()) << "the main window is not touched";
  f.port.main = false;
  EXPECT_EQ(err(cards_open(f.cards, f.port, "n0")), NotifyError::DeliveryUnavailable);
  f.port.main = true;
  EXPECT_TRUE(cards_open(f.cards, f.port, "n0"));
  // The main window comes forward and the open is announced first, then the card leaves: hidden as
  // the last card, then the empty snapshot is sent.
  EXPECT_EQ(f.port.calls, (std::vector<std::string>{"forward", "open:n0", "hide", "send"}));
  // The opened card has left the queue, so opening it again is refused.
  EXPECT_EQ(err(cards_open(f.cards, f.port, "n0")), NotifyError::Unauthorized)
      << "dismissed meanwhile";
}

// The loop's waits, scripted: each wait takes the next step; a step may
// change the world before it answers.
class ScriptedWaits final : public LoopWaits {
 public:
  struct Step {
    std::string kind;  // "wake" or "second"
    std::function<void()> before = {};
  };
  std::vector<Step> steps;
  std::vector<std::string> taken;
  bool wait_wake() override { return next("wake"); }
  bool wait_second() override { return next("second"); }

 private:
  // Each wait is recorded; once the script runs out it returns false, which ends the loop. A wait
  // of the wrong kind fails the test, and a step's action runs before it answers.
  bool next(const std::string& kind) {
    taken.push_back(kind);
    if (i_ >= steps.size()) return false;  // stop
    EXPECT_EQ(steps[i_].kind, kind) << "step " << i_;
    if (steps[i_].before) steps[i_].before();
    ++i_;
    return true;
  }
  std::size_t i_ = 0;
};

TEST(OverlayLoop, SleepsWhileEmptyChecksEverySecondWhileCardsAndClearsInQuietTime) {
  Fixture f;
  f.save(externals(1));
  ScriptedWaits waits;
  waits.steps = {
      {"wake", [&] { ASSERT_EQ(f.deliver("n0"), "submitted"); }},
      {"second"},                                  // desktop accepts: cards stay
      {"second", [&] { f.port.accepts = false; }},  // quiet time: cleared
      {"wake"},                                    // empty again: sleeps until a push
  };
  overlay_loop(f.cards, f.port, waits);
  // The fifth wait, a second, finds the script spent and stops the loop.
  EXPECT_EQ(waits.taken, (std::vector<std::string>{"wake", "second", "second", "wake", "second"}));
  EXPECT_TRUE(f.cards.read().items.empty());
  ASSERT_FALSE(f.port.sent.empty());
  // The quiet-time clear published an empty snapshot last.
  EXPECT_TRUE(f.port.sent.back().items.empty());
}

TEST(OverlayLoop, StopEndsEveryWait) {
  LoopSignal s;
  // After stop, every wait returns false at once, even one of an hour.
  s.stop();
  EXPECT_FALSE(s.wait_wake());
  EXPECT_FALSE(s.wait_for(std::chrono::hours(1)));
}

TEST(OverlayLoop, AWakeGivenBeforeTheWaitIsKept) {
  LoopSignal s;
  // A wake given before anyone waits is kept, not lost, so the next wait returns true at once.
  s.notify_wake();
  EXPECT_TRUE(s.wait_wake());
}

}  // namespace
}  // namespace kvr::notifications
