#pragma once
// The card queue, its publication to the overlay window, delivery of a
// stored notice as a card, the overlay's placement and its loop. The window
// side is behind OverlayPort so every rule runs without a display.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/notifications/notice.h"
#include "kvr/notifications/store.h"

namespace kvr::notifications {

inline constexpr std::string_view kOverlayLabel = "kvr-notification-cards";
// The application's main window: the history's pages, and where an opened
// card brings the user.
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kCardsEvent = "kvr-notification-cards";
inline constexpr std::string_view kOpenEvent = "kvr-notification-open";
inline constexpr std::string_view kWarningEvent = "kvr-notification-warning";
inline constexpr std::size_t kMaxCards = 12;

struct CardsSnapshot {
  std::uint64_t revision = 0;
  std::vector<Notice> items;
};
twk::json::Value snapshot_to_json(const CardsSnapshot& snapshot);
std::string serialize_snapshot(const CardsSnapshot& snapshot);

// The overlay loop's two signals: a wake-up with one stored permit (a
// notification given while nobody waits satisfies the next wait) and the
// stop, which ends every wait for good.
class LoopSignal {
 public:
  void notify_wake();
  void stop();
  bool stopped() const;
  // False when stopped. Consumes the permit.
  bool wait_wake();
  // False when stopped before the time ran out.
  bool wait_for(std::chrono::milliseconds time);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool permit_ = false;
  bool stopped_ = false;
};

enum class PushOutcome { Queued, AlreadyQueued, Full };

struct Placement {
  double width = 0, height = 0;  // logical
  std::int32_t x = 0, y = 0;     // physical, outer position
  bool operator==(const Placement&) const = default;
};

class Cards {
 public:
  Cards() : signal_(std::make_shared<LoopSignal>()) {}
  CardsSnapshot read() const;
  PushOutcome push(const Notice& notice);  // a Queued push notifies the wake-up
  void remove(std::string_view id);
  void clear();
  // After a save: every card goes when do-not-disturb is on; else the cards
  // still in the history stay, in their order, as their saved versions.
  void refresh(const Document& saved);
  const std::shared_ptr<LoopSignal>& signal() const { return signal_; }
  // Where the overlay window stands shown, as the last present put it;
  // nothing while it is hidden.
  std::optional<Placement> shown_at() const;
  void set_shown_at(std::optional<Placement> placement);
  // Held by whoever shows or hides the overlay window: from its look at the
  // queue until the window and the record of where it stands agree with
  // that look. A present and the last card's removal thus come one after
  // the other, never between each other's steps. Taken before the queue's
  // own lock, never while holding it; held across window calls, so never
  // taken on the main thread.
  [[nodiscard]] std::unique_lock<std::mutex> hold_window() { return std::unique_lock(window_m_); }

 private:
  std::mutex window_m_;
  mutable std::mutex m_;
  std::vector<Notice> queue_;
  std::uint64_t revision_ = 0;
  std::optional<Placement> shown_at_;
  std::shared_ptr<LoopSignal> signal_;
};

// The windows as the plug-in uses them. Every call may block on the main
// thread: never call one while holding the Cards lock, nor on the main
// thread while it could wait for the history store.
struct MonitorArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;  // physical pixels, panels left out
  double scale = 1;
};

class OverlayPort {
 public:
  virtual ~OverlayPort() = default;
  virtual bool overlay_exists() = 0;
  // Shown: visible and on top without taking the focus. Hidden: gone.
  virtual expected<void, NotifyError> set_overlay_shown(bool shown) = 0;
  virtual expected<void, NotifyError> send_cards(const CardsSnapshot& snapshot) = 0;
  virtual expected<void, NotifyError> place_overlay(double width, double height, std::int32_t x, std::int32_t y) = 0;
  virtual bool main_exists() = 0;
  // The main window's monitor, else the primary one.
  virtual expected<MonitorArea, NotifyError> main_monitor() = 0;
  // Out of minimized, visible, focused, in this order.
  virtual expected<void, NotifyError> bring_main_forward() = 0;
  virtual expected<void, NotifyError> emit_open(std::string_view id) = 0;
  virtual void emit_warning() = 0;
  // Whether the desktop shows notification banners now.
  virtual bool accepts_notifications() = 0;
  // Where the desktop cannot hold the overlay (Wayland without the layer
  // shell, XWayland) the card goes to the notification service, carrying the notice's
  // id so that its activation opens it: shown or failed. Nothing: the
  // overlay window shows the cards.
  virtual std::optional<expected<void, NotifyError>> show_os_card(const Notice&) { return std::nullopt; }
};

// Publishes the queue: hides the window first when it is empty, then sends
// the snapshot to the overlay window only. No window: nothing to do.
expected<void, NotifyError> sync_overlay(Cards& cards, OverlayPort& port);
expected<void, NotifyError> remove_card(Cards& cards, OverlayPort& port, std::string_view id);
expected<void, NotifyError> clear_cards(Cards& cards, OverlayPort& port);

enum class Delivery { Submitted, Suppressed };
std::string_view to_text(Delivery d);
// The deliver command's job; holds the store's lock throughout.
expected<Delivery, NotifyError> deliver_notice(HistoryStore& store, Cards& cards, OverlayPort& port,
                                               std::string_view id);

// A save's answer followed by the card refresh; a failure of the refresh is
// reported on stderr and as the warning event, never as the save's.
expected<LoadResult, NotifyError> save_document(HistoryStore& store, Cards& cards, OverlayPort& port,
                                                std::uint64_t revision, const Document& document);

// The overlay at the content's height in the bottom-right corner of the
// work area; nothing for a height that is not finite or outside [1, 2000].
std::optional<Placement> place_cards(const MonitorArea& area, double height);

expected<CardsSnapshot, NotifyError> cards_snapshot(Cards& cards);
expected<void, NotifyError> cards_present(Cards& cards, OverlayPort& port, std::uint64_t revision, double height);
expected<void, NotifyError> cards_open(Cards& cards, OverlayPort& port, std::string_view id);

// The overlay loop's waits, so a test can drive it with a clock of its own.
class LoopWaits {
 public:
  virtual ~LoopWaits() = default;
  virtual bool wait_wake() = 0;    // false: stopped
  virtual bool wait_second() = 0;  // false: stopped
};
// Until stopped: while cards are queued, once a second, withdraws every card
// when the desktop stopped accepting notifications; sleeps while none is.
void overlay_loop(Cards& cards, OverlayPort& port, LoopWaits& waits);

}  // namespace kvr::notifications
