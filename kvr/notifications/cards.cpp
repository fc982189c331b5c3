/*
 * Keeps a queue of notification cards for an overlay window and keeps that window in step with the
 * queue. Cards holds the queue, a revision that every change raises, and the placement last
 * recorded as shown, all behind one mutex; a push wakes the LoopSignal. deliver_notice decides,
 * under the history store's lock, whether a notice becomes an OS card, a queued card or nothing.
 * The overlay page asks cards_present to show the window for a given revision, and sync_overlay
 * hides it. Both take hold_window before reading the queue, so a show and a hide cannot
 * interleave.
 */
#include "kvr/notifications/cards.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kvr::notifications {

twk::json::Value snapshot_to_json(const CardsSnapshot& snapshot) {
  twk::json::Array items;
  items.reserve(snapshot.items.size());
  for (const Notice& n : snapshot.items) items.push_back(notice_to_json(n));
  twk::json::Object o;
  o.emplace_back("revision", twk::json::Value(snapshot.revision));
  o.emplace_back("items", twk::json::Value(std::move(items)));
  return twk::json::Value(std::move(o));
}

// Writes the text directly instead of building a JSON value; serialize_notices appends the items
// between the brackets.
std::string serialize_snapshot(const CardsSnapshot& snapshot) {
  std::string out = "{\"revision\":" + std::to_string(snapshot.revision) + ",\"items\":[";
  serialize_notices(out, snapshot.items);
  out += "]}";
  return out;
}

// --- LoopSignal

void LoopSignal::notify_wake() {
  {
    std::lock_guard lock(m_);
    // One permit stands for any number of notifies made before the next wait_wake, and setting it
    // under the lock means a waiter cannot miss it.
    permit_ = true;
  }
  cv_.notify_all();
}

void LoopSignal::stop() {
  {
    std::lock_guard lock(m_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool LoopSignal::stopped() const {
  std::lock_guard lock(m_);
  return stopped_;
}

// Consumes the permit, so the next call blocks again; once stopped it returns false even if a
// permit was pending.
bool LoopSignal::wait_wake() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return permit_ || stopped_; });
  permit_ = false;
  return !stopped_;
}

bool LoopSignal::wait_for(std::chrono::milliseconds time) {
  std::unique_lock lock(m_);
  // The predicate looks only at stopped_, so notify_wake does not end this wait early: true means
  // the time ran out, false means stop.
  return !cv_.wait_for(lock, time, [&] { return stopped_; });
}

// --- Cards

CardsSnapshot Cards::read() const {
  std::lock_guard lock(m_);
  // Revision and queue are copied under the same lock, so a snapshot's revision always matches its
  // items.
  return CardsSnapshot{revision_, queue_};
}

PushOutcome Cards::push(const Notice& notice) {
  {
    std::lock_guard lock(m_);
    // A duplicate id neither raises the revision nor wakes the loop.
    for (const Notice& card : queue_)
      if (card.id == notice.id) return PushOutcome::AlreadyQueued;
    // Written as size > kMaxCards - 1, this refuses once the queue already holds kMaxCards cards.
    if (queue_.size() > kMaxCards - 1) return PushOutcome::Full;
    queue_.push_back(notice);
    revision_ += 1;
  }
  // The wake comes after the lock is released, so the woken loop does not block on m_.
  signal_->notify_wake();
  return PushOutcome::Queued;
}

void Cards::remove(std::string_view id) {
  std::lock_guard lock(m_);
  std::erase_if(queue_, [&](const Notice& card) { return card.id == id; });
  // The revision rises even when no card matched, which makes any outstanding cards_present for
  // the old revision stale.
  revision_ += 1;
}

void Cards::clear() {
  std::lock_guard lock(m_);
  queue_.clear();
  revision_ += 1;
}

std::optional<Placement> Cards::shown_at() const {
  std::lock_guard lock(m_);
  return shown_at_;
}

void Cards::set_shown_at(std::optional<Placement> placement) {
  std::lock_guard lock(m_);
  shown_at_ = placement;
}

// Under dnd the queue empties. Otherwise only cards whose id is still in the saved history stay,
// in queue order, and each is replaced by its saved copy: queue [a, b] with history [b'] becomes
// [b'].
void Cards::refresh(const Document& saved) {
  std::lock_guard lock(m_);
  if (saved.dnd) {
    queue_.clear();
  } else {
    std::vector<Notice> kept;
    for (const Notice& card : queue_)
      for (const Notice& n : saved.history)
        if (n.id == card.id) {
          kept.push_back(n);
          break;
        }
    queue_ = std::move(kept);
  }
  revision_ += 1;
}

// --- publication

namespace {

// sync_overlay's body, for a caller that holds the window.
expected<void, NotifyError> publish(Cards& cards, OverlayPort& port) {
  CardsSnapshot snapshot = cards.read();
  if (!port.overlay_exists()) return {};
  // An empty queue forgets the recorded placement, so the next card shows the window again; the
  // empty list is still sent after hiding.
  if (snapshot.items.empty()) {
    cards.set_shown_at(std::nullopt);
    if (auto hidden = port.set_overlay_shown(false); !hidden) return hidden;
  }
  // A failed send becomes DeliveryUnavailable, while a failed hide is passed back unchanged.
  if (auto sent = port.send_cards(snapshot); !sent) return unexpected(NotifyError::DeliveryUnavailable);
  return {};
}

}  // namespace

expected<void, NotifyError> sync_overlay(Cards& cards, OverlayPort& port) {
  auto window = cards.hold_window();
  return publish(cards, port);
}

expected<void, NotifyError> remove_card(Cards& cards, OverlayPort& port, std::string_view id) {
  cards.remove(id);
  return sync_overlay(cards, port);
}

expected<void, NotifyError> clear_cards(Cards& cards, OverlayPort& port) {
  cards.clear();
  return sync_overlay(cards, port);
}

std::string_view to_text(Delivery d) { return d == Delivery::Submitted ? "submitted" : "suppressed"; }

expected<Delivery, NotifyError> deliver_notice(HistoryStore& store, Cards& cards, OverlayPort& port,
                                               std::string_view id) {
  auto host = store.lock();
  // Broken history and unknown ids are errors; dnd, a non-external channel and an earlier delivery
  // are suppressed without marking anything.
  if (host.broken()) return unexpected(NotifyError::InvalidHistory);
  const Notice* notice = host.find(id);
  if (!notice) return unexpected(NotifyError::UnknownNotice);
  if (host.document().dnd) return Delivery::Suppressed;
  if (notice->channel != NoticeChannel::External) return Delivery::Suppressed;
  if (host.delivered(id)) return Delivery::Suppressed;
  // Busy, presenting, quiet time: the notice is used up, not postponed.
  if (!port.accepts_notifications()) {
    host.mark_delivered(id);
    return Delivery::Suppressed;
  }
  // An engaged result means the OS card path was taken. An error returns without marking, so the
  // notice stays deliverable; an empty result falls through to the overlay queue.
  if (auto shown = port.show_os_card(*notice)) {
    if (!*shown) return unexpected(shown->error());
    host.mark_delivered(id);
    return Delivery::Submitted;
  }
  switch (cards.push(*notice)) {
    case PushOutcome::AlreadyQueued: host.mark_delivered(id); return Delivery::Submitted;
    // A full queue leaves the notice unmarked.
    case PushOutcome::Full: return unexpected(NotifyError::DeliveryUnavailable);
    case PushOutcome::Queued: break;
  }
  // The notice is marked only after the overlay is synced; on a failed sync the card stays queued
  // but the notice is not marked.
  if (auto synced = sync_overlay(cards, port); !synced) return unexpected(synced.error());
  host.mark_delivered(id);
  return Delivery::Submitted;
}

expected<LoadResult, NotifyError> save_document(HistoryStore& store, Cards& cards, OverlayPort& port,
                                                std::uint64_t revision, const Document& document) {
  auto saved = store.save(revision, document);
  // A failed save leaves the card queue untouched.
  if (!saved) return saved;
  // The store's lock is released: the card queue comes second.
  cards.refresh(saved->document);
  // A failed sync does not fail the save: it is logged, a warning is emitted, and the saved result
  // is still returned.
  if (auto synced = sync_overlay(cards, port); !synced) {
    std::fprintf(stderr, "notification presentation: %s\n", std::string(code_text(synced.error())).c_str());
    port.emit_warning();
  }
  return saved;
}

// --- placement and the card commands

namespace {

// The nearest integer, halves away from zero, within the 32-bit range; not
// a number gives 0.
std::int32_t nearest_i32(double v) {
  // Examples: 2.5 gives 3, -2.5 gives -3, and 3e9 gives INT32_MAX.
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  // The sum goes through unsigned arithmetic, so it wraps instead of overflowing: INT32_MAX + 1
  // gives INT32_MIN.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr double kCardsWidth = 480;
constexpr double kMaxContentHeight = 2000;

}  // namespace

// Size is in logical units (pixels divided by scale), and the position is the bottom-right corner
// in pixels. For a 1920x1080 area at 0,0 with scale 2 and height 300: width 480, height 300, x =
// 1920-960 = 960, y = 1080-600 = 480.
std::optional<Placement> place_cards(const MonitorArea& area, double height) {
  if (!std::isfinite(height) || height > kMaxContentHeight || height < 1) return std::nullopt;
  const double W = area.width, H = area.height, s = area.scale;
  Placement p;
  p.width = std::min(W / s, kCardsWidth);
  p.height = std::min(height, H / s);
  p.x = wrapping_add(area.x, nearest_i32(W - p.width * s));
  p.y = wrapping_add(area.y, nearest_i32(H - p.height * s));
  return p;
}

expected<CardsSnapshot, NotifyError> cards_snapshot(Cards& cards) { return cards.read(); }

expected<void, NotifyError> cards_present(Cards& cards, OverlayPort& port, std::uint64_t revision, double height) {
  // A removal of the last card waits until the window is shown and
  // recorded, then hides it; one that came first has hidden it already and
  // is seen here as an empty queue. Never an empty window left shown, nor a
  // hidden one recorded as shown (the next card of that size unseen).
  auto window = cards.hold_window();
  CardsSnapshot snapshot = cards.read();
  // A stale request never shows the window.
  if (snapshot.revision != revision || snapshot.items.empty()) return {};
  // When notifications are not accepted, the queue is cleared and published, which hides the
  // window, and the result is success.
  if (!port.accepts_notifications()) {
    cards.clear();
    return publish(cards, port);
  }
  if (!std::isfinite(height) || height > kMaxContentHeight || height < 1)
    return unexpected(NotifyError::DeliveryUnavailable);
  if (!port.main_exists()) return unexpected(NotifyError::DeliveryUnavailable);
  auto area = port.main_monitor();
  if (!area) return unexpected(NotifyError::DeliveryUnavailable);
  auto placement = place_cards(*area, height);
  if (!placement) return unexpected(NotifyError::DeliveryUnavailable);
  // Shown where it stands already: the window is left alone. Placing and
  // raising it again makes the window manager take the pointer's hover
  // from the page, and a card the user holds under the pointer would
  // resume its countdown.
  if (cards.shown_at() == placement) return {};
  // The record is cleared before placing, so a failure below leaves nothing recorded and the next
  // request places the window again.
  cards.set_shown_at(std::nullopt);
  if (!port.place_overlay(placement->width, placement->height, placement->x, placement->y))
    return unexpected(NotifyError::DeliveryUnavailable);
  if (!port.set_overlay_shown(true)) return unexpected(NotifyError::DeliveryUnavailable);
  cards.set_shown_at(placement);
  return {};
}

expected<void, NotifyError> cards_open(Cards& cards, OverlayPort& port, std::string_view id) {
  CardsSnapshot snapshot = cards.read();
  bool queued = std::any_of(snapshot.items.begin(), snapshot.items.end(), [&](const Notice& n) { return n.id == id; });
  // Only a queued id can be opened.
  if (!queued) return unexpected(NotifyError::Unauthorized);
  if (!port.main_exists()) return unexpected(NotifyError::DeliveryUnavailable);
  if (!port.bring_main_forward()) return unexpected(NotifyError::DeliveryUnavailable);
  if (!port.emit_open(id)) return unexpected(NotifyError::DeliveryUnavailable);
  // The card is removed only after the main window has come forward and the open has been emitted.
  return remove_card(cards, port, id);
}

void overlay_loop(Cards& cards, OverlayPort& port, LoopWaits& waits) {
  for (;;) {
    // wait_wake runs only while the queue is empty. A non-empty queue is rechecked every
    // wait_second, and it is cleared once notifications stop being accepted.
    if (cards.read().items.empty() && !waits.wait_wake()) return;
    if (!waits.wait_second()) return;
    if (port.accepts_notifications()) continue;
    if (cards.read().items.empty()) continue;
    if (auto cleared = clear_cards(cards, port); !cleared)
      std::fprintf(stderr, "notification cards: %s\n", std::string(code_text(cleared.error())).c_str());
  }
}

}  // namespace kvr::notifications
