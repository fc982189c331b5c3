#include "kvr/notifications/plugin.h"

#include <cstdio>
#include <thread>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/async/runtime.h"

#include "platform/desktop_roads.h"
#include "platform/os_notifications.h"
#include "shell/core/command_table.h"
#include "shell/core/url.h"

namespace kvr::notifications {
namespace {

using twk::json::Value;
using twk::shell::Answer;
using twk::shell::App;
using twk::shell::CallerCheck;
using twk::shell::CommandEntry;
using twk::shell::CommandRequest;
using twk::shell::direct_command;
using twk::shell::DirectOperation;
using twk::shell::DirectRun;
using twk::shell::Responder;
using twk::shell::responder_command;
using twk::shell::ResponderOperation;
using twk::shell::ResponderRun;

// --- managed state

struct Host {
  std::shared_ptr<HistoryStore> store;
};
struct CardQueue {
  std::shared_ptr<Cards> cards;
};
// The activation listener stays registered while the application's state
// lives.
struct ActivationListener {
  std::uint64_t id = 0;
  explicit ActivationListener(std::uint64_t i) : id(i) {}
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;
  ~ActivationListener() { twk::platform::remove_notification_activation_listener(id); }
};
struct PluginEnv {
  std::shared_ptr<twk::Runtime> runtime;
  std::function<bool()> accepts;
  std::shared_ptr<ActivationListener> activation_listener;
};
// Present when the cards go to the desktop's notification service (no
// overlay window on this desktop); `app_name` names the program there.
struct OsCards {
  std::string app_name;
};
// The overlay loop's stop signal and its thread; the loop is stopped and
// joined when the state goes.
struct OverlayStop {
  std::shared_ptr<LoopSignal> signal;
  std::shared_ptr<std::thread> thread;
  OverlayStop(std::shared_ptr<LoopSignal> s, std::shared_ptr<std::thread> t)
      : signal(std::move(s)), thread(std::move(t)) {}
  OverlayStop(OverlayStop&&) = default;
  ~OverlayStop() {
    if (!thread) return;
    signal->stop();
    if (thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
  }
};

// --- the windows through the shell

class ShellPort final : public OverlayPort {
 public:
  ShellPort(App& app, std::function<bool()> accepts) : app_(app), accepts_(std::move(accepts)) {}

  bool overlay_exists() override { return app_.get_window(kOverlayLabel).has_value(); }
  expected<void, NotifyError> set_overlay_shown(bool shown) override {
    auto w = app_.get_window(kOverlayLabel);
    if (!w) return fail();
    if (!shown) return w->hide() ? ok() : fail();
    if (!w->set_always_on_top(true) || !w->show_without_focus()) return fail();
    return ok();
  }
  expected<void, NotifyError> send_cards(const CardsSnapshot& snapshot) override {
    return app_.emit_to(kOverlayLabel, kCardsEvent, snapshot_to_json(snapshot)) ? ok() : fail();
  }
  expected<void, NotifyError> place_overlay(double width, double height, std::int32_t x, std::int32_t y) override {
    auto w = app_.get_window(kOverlayLabel);
    if (!w) return fail();
    if (!w->set_inner_size({width, height})) return fail();
    if (!w->set_position({x, y})) return fail();
    return ok();
  }
  bool main_exists() override { return app_.get_window(kMainLabel).has_value(); }
  expected<MonitorArea, NotifyError> main_monitor() override {
    auto main = app_.get_window(kMainLabel);
    if (!main) return fail();
    auto current = main->current_monitor();
    auto primary = app_.primary_monitor();
    if (!current || !primary) return fail();
    const std::optional<twk::shell::Monitor>& m = *current ? *current : *primary;
    if (!m) return fail();
    return MonitorArea{m->work_area.x, m->work_area.y, m->work_area.width, m->work_area.height, m->scale_factor};
  }
  expected<void, NotifyError> bring_main_forward() override {
    auto main = app_.get_window(kMainLabel);
    if (!main || !main->unminimize() || !main->show() || !main->focus()) return fail();
    return ok();
  }
  expected<void, NotifyError> emit_open(std::string_view id) override {
    app_.emit(kOpenEvent, Value(id));
    return ok();
  }
  void emit_warning() override { (void)app_.emit_to(kMainLabel, kWarningEvent, Value("deliveryUnavailable")); }
  bool accepts_notifications() override { return accepts_ ? accepts_() : twk::platform::desktop_accepts_notifications(); }
  std::optional<expected<void, NotifyError>> show_os_card(const Notice& notice) override {
    auto os = app_.try_state<OsCards>();
    if (!os) return std::nullopt;
    const Value extra(twk::json::Object{{"kvrNoticeId", Value(notice.id)}});
    if (auto shown = twk::platform::show_os_notification(os->app_name, notice.title, notice.body.value_or(""), extra);
        !shown) {
      std::fprintf(stderr, "%s\n", shown.error().c_str());
      return fail();
    }
    return ok();
  }

 private:
  static expected<void, NotifyError> ok() { return {}; }
  static unexpected<NotifyError> fail() { return unexpected(NotifyError::DeliveryUnavailable); }
  App& app_;
  std::function<bool()> accepts_;
};

// --- answering

Value refusal(std::string_view) { return error_value(NotifyError::Unauthorized); }

void reject(const Responder& r, NotifyError e) { r.reject(error_value(e)); }

struct Parts {
  std::shared_ptr<PluginEnv> env;
  std::shared_ptr<HistoryStore> store;
  std::shared_ptr<Cards> cards;
};

std::optional<Parts> parts_of(const CommandRequest& req) {
  auto env = req.app().try_state<PluginEnv>();
  auto host = req.app().try_state<Host>();
  auto queue = req.app().try_state<CardQueue>();
  if (!env || !host || !queue) return std::nullopt;
  return Parts{env, host->store, queue->cards};
}

// Runs `job` (expected<Value, NotifyError>()) on the blocking pool and
// answers with its result; a job that did not complete answers `dropped`.
template <class Job>
void answer_from_pool(Responder responder, const std::shared_ptr<twk::Runtime>& runtime, NotifyError dropped,
                      Job job) {
  runtime->spawn(
      [](Responder responder, std::shared_ptr<twk::Runtime> rt, Job job, NotifyError dropped) -> asio::awaitable<void> {
        std::optional<expected<Value, NotifyError>> outcome;
        try {
          auto pending = rt->run_blocking(std::move(job));
          auto done = co_await std::move(pending);
          if (done) outcome = std::move(*done);
        } catch (...) {
        }
        if (!outcome) reject(responder, dropped);
        else if (!*outcome) reject(responder, outcome->error());
        else responder.resolve(std::move(**outcome));
      }(std::move(responder), runtime, std::move(job), dropped),
      "kvr-notifications");
}

// The common body of the operations: once the caller is admitted, `job`
// (expected<Value, NotifyError>(App&, const Parts&)) runs on the blocking
// pool with the plug-in's parts; without them the call answers `missing`.
template <class Job>
ResponderOperation on_pool(CommandRequest& req, NotifyError missing, Job job) {
  return ResponderRun([parts = parts_of(req), app = &req.app(), missing, job = std::move(job)](Responder responder) {
    if (!parts) return reject(responder, missing);
    answer_from_pool(std::move(responder), parts->env->runtime, missing,
                     [app, p = *parts, job]() -> expected<Value, NotifyError> { return job(*app, p); });
  });
}

// --- the operations

ResponderOperation start_load(CommandRequest& req) {
  return on_pool(req, NotifyError::StorageUnavailable, [](App&, const Parts& p) -> expected<Value, NotifyError> {
    auto loaded = p.store->load();
    if (!loaded) return unexpected(loaded.error());
    return load_result_to_json(*loaded);
  });
}

ResponderOperation start_save(CommandRequest& req) {
  auto revision = req.arg<std::uint64_t>("revision");
  if (!revision) return unexpected(revision.error());
  auto raw = req.arg<Value>("document");
  if (!raw) return unexpected(raw.error());
  auto document = document_from_json(*raw);
  if (!document) return unexpected(twk::shell::invalid_args(req.key(), "document", document.error()));
  return on_pool(req, NotifyError::StorageUnavailable,
                 [revision = *revision, document = std::move(*document)](App& app,
                                                                         const Parts& p) -> expected<Value, NotifyError> {
                   ShellPort port(app, p.env->accepts);
                   auto saved = save_document(*p.store, *p.cards, port, revision, document);
                   if (!saved) return unexpected(saved.error());
                   return load_result_to_json(*saved);
                 });
}

ResponderOperation start_deliver(CommandRequest& req) {
  auto id = req.arg<std::string>("id");
  if (!id) return unexpected(id.error());
  return on_pool(req, NotifyError::DeliveryUnavailable,
                 [id = std::move(*id)](App& app, const Parts& p) -> expected<Value, NotifyError> {
                   ShellPort port(app, p.env->accepts);
                   auto delivered = deliver_notice(*p.store, *p.cards, port, id);
                   if (!delivered) return unexpected(delivered.error());
                   return Value(to_text(*delivered));
                 });
}

DirectOperation start_exit_after_flush(CommandRequest& req) {
  return DirectRun([app = &req.app()]() -> Answer {
    app->exit(0);
    return Value();
  });
}

// The card commands do window work: they run on the blocking pool, whose
// threads may wait for the main thread.
template <class Body>
ResponderOperation card_command(CommandRequest& req, Body body) {
  return on_pool(req, NotifyError::DeliveryUnavailable,
                 [body = std::move(body)](App& app, const Parts& p) -> expected<Value, NotifyError> {
                   ShellPort port(app, p.env->accepts);
                   return body(*p.cards, port);
                 });
}

expected<Value, NotifyError> null_or(expected<void, NotifyError> r) {
  if (!r) return unexpected(r.error());
  return Value();
}

ResponderOperation start_cards_snapshot(CommandRequest& req) {
  return card_command(req, [](Cards& cards, OverlayPort&) -> expected<Value, NotifyError> {
    auto snapshot = cards_snapshot(cards);
    if (!snapshot) return unexpected(snapshot.error());
    return snapshot_to_json(*snapshot);
  });
}

ResponderOperation start_cards_present(CommandRequest& req) {
  auto revision = req.arg<std::uint64_t>("revision");
  if (!revision) return unexpected(revision.error());
  auto height = req.arg<double>("height");
  if (!height) return unexpected(height.error());
  return card_command(req, [revision = *revision, height = *height](Cards& cards, OverlayPort& port) {
    return null_or(cards_present(cards, port, revision, height));
  });
}

ResponderOperation start_cards_open(CommandRequest& req) {
  auto id = req.arg<std::string>("id");
  if (!id) return unexpected(id.error());
  return card_command(req, [id = std::move(*id)](Cards& cards, OverlayPort& port) {
    return null_or(cards_open(cards, port, id));
  });
}

ResponderOperation start_cards_dismiss(CommandRequest& req) {
  auto id = req.arg<std::string>("id");
  if (!id) return unexpected(id.error());
  return card_command(req, [id = std::move(*id)](Cards& cards, OverlayPort& port) {
    return null_or(remove_card(cards, port, id));
  });
}

constexpr twk::shell::Callers kMain{kMainLabel};
constexpr twk::shell::Callers kOverlay{kOverlayLabel};

// Arguments are read first, then the dispatcher checks the caller (its
// window's label and its own page), then the body runs. exit_after_flush is
// served but granted to no page.
constexpr CommandEntry kOperations[] = {
    responder_command("load", kMain, start_load),
    responder_command("save", kMain, start_save),
    responder_command("deliver", kMain, start_deliver),
    direct_command("exit_after_flush", kMain, start_exit_after_flush, CallerCheck::DispatcherOnly),
    responder_command("notification_cards_snapshot", kOverlay, start_cards_snapshot),
    responder_command("notification_cards_present", kOverlay, start_cards_present),
    responder_command("notification_cards_open", kOverlay, start_cards_open),
    responder_command("notification_cards_dismiss", kOverlay, start_cards_dismiss),
};

bool notifications_invoke_handler(CommandRequest& req) {
  return twk::shell::dispatch_command(kOperations, req, {.refuse = refusal});
}

// --- setup, activation, exit

bool safe_page(std::string_view page) {
  if (page.empty() || page.find_first_of("\\:") != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = page.find('/', start);
    std::string_view piece = page.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool safe_name(std::string_view name) {
  return !name.empty() && name.find_first_of("/:\\") == std::string_view::npos && name != "..";
}

void on_notification_activated(App& app, const Value& activation) {
  auto id = activated_notice_id(activation);
  if (!id) return;
  auto env = app.try_state<PluginEnv>();
  auto host = app.try_state<Host>();
  if (!env || !host) return;
  // The main thread never waits for the store's lock: the lookup runs on the
  // blocking pool, the window work comes back to the main thread.
  env->runtime->spawn(
      [](App& app, std::shared_ptr<twk::Runtime> rt, std::shared_ptr<HistoryStore> store,
         std::string id) -> asio::awaitable<void> {
        auto lookup = [store, id] { return store->lock().find(id) != nullptr; };
        auto pending = rt->run_blocking(std::move(lookup));
        auto found = co_await std::move(pending);
        if (!found || !*found) co_return;
        app.post_main([&app, id] {
          auto main = app.get_window(kMainLabel);
          if (!main) return;
          if (main->unminimize() && main->show() && main->focus()) {
            app.emit(kOpenEvent, Value(id));
            return;
          }
          std::fprintf(stderr, "notification activation: deliveryUnavailable\n");
        });
      }(app, env->runtime, host->store, std::move(*id)),
      "kvr-notification-activation");
}

twk::expected<void, std::string> setup_notifications_plugin(App& app, const Options& options, const PluginDeps& deps) {
  auto fail = [](NotifyError e) { return unexpected(std::string(code_text(e))); };
  if (!safe_page(options.page) || !safe_name(options.name)) return fail(NotifyError::InvalidConfiguration);
  app.manage(CardQueue{std::make_shared<Cards>()});
  app.manage(options);
  if (!deps.data_dir) return unexpected(std::string("папка данных приложения не задана"));
  auto dir = deps.data_dir();
  if (!dir) return unexpected(dir.error());
  auto store = HistoryStore::open(*dir / options.name);
  if (!store) return fail(store.error());
  app.manage(Host{std::shared_ptr<HistoryStore>(std::move(*store))});
  PluginEnv env;
  env.runtime = deps.runtime ? deps.runtime : std::make_shared<twk::Runtime>();
  env.accepts = deps.accepts_notifications;
  env.activation_listener = std::make_shared<ActivationListener>(twk::platform::add_notification_activation_listener(
      [&app](const Value& activation) { on_notification_activated(app, activation); }));
  app.manage(std::move(env));
  return {};
}

void on_plugin_run_event(App& app, twk::shell::RunEvent& event) {
  if (event.kind() != twk::shell::RunEventKind::Exit) return;
  if (auto stop = app.try_state<OverlayStop>()) stop->signal->stop();
  if (auto env = app.try_state<PluginEnv>(); env && env->activation_listener)
    twk::platform::remove_notification_activation_listener(env->activation_listener->id);
}

// The overlay loop's waits on the real clock.
class SignalWaits final : public LoopWaits {
 public:
  explicit SignalWaits(std::shared_ptr<LoopSignal> s) : s_(std::move(s)) {}
  bool wait_wake() override { return s_->wait_wake(); }
  bool wait_second() override { return s_->wait_for(std::chrono::seconds(1)); }

 private:
  std::shared_ptr<LoopSignal> s_;
};

}  // namespace

twk::shell::PluginOperations operations() { return {kPluginName, kOperations, refusal}; }

Value error_value(NotifyError error) {
  return Value(std::string(code_text(error)));
}

std::optional<std::string> activated_notice_id(const Value& activation) {
  const Value* v = &activation;
  for (std::string_view key : {"notification", "extra", "kvrNoticeId"}) {
    if (!v->is_object()) return std::nullopt;
    v = v->find(key);
    if (!v) return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  return v->as_string();
}

twk::shell::Plugin notifications_plugin(Options options, PluginDeps deps) {
  return {.name = std::string(kPluginName),
          .setup = [options = std::move(options), deps = std::move(deps)](App& app) {
            return setup_notifications_plugin(app, options, deps);
          },
          .commands = notifications_invoke_handler,
          .on_run_event = on_plugin_run_event};
}

twk::expected<void, std::string> start_overlay(App& app) {
  auto options = app.try_state<Options>();
  auto queue = app.try_state<CardQueue>();
  auto env = app.try_state<PluginEnv>();
  if (!options || !queue || !env) return unexpected(std::string("плагин kvr-notifications не настроен"));
  // A desktop that cannot hold the overlay (Wayland without the layer
  // shell; XWayland, whose window manager may place, focus and list the
  // window as it likes) gets the cards as notifications of its own. A shell
  // without a display keeps the window road.
  const twk::platform::DesktopFacts facts = twk::platform::read_display_facts();
  if (facts.display != twk::platform::DisplayKind::None &&
      twk::platform::choose_desktop_roads(facts).overlay == twk::platform::OverlayRoad::OsNotification) {
    app.manage(OsCards{options->title});
    return {};
  }
  twk::shell::WindowSpec overlay;
  overlay.label = std::string(kOverlayLabel);
  overlay.url = options->page;
  overlay.title = options->title;
  overlay.inner_size = {480, 720};
  overlay.visible = false;
  overlay.resizable = false;
  overlay.decorations = false;
  overlay.transparent = true;
  overlay.always_on_top = true;
  overlay.focused = false;
  overlay.focusable = false;
  overlay.skip_taskbar = true;
  overlay.shadow = false;
  overlay.notification = true;
  // The cards' page loads once the main window has appeared: the pages
  // share one web process, and the main window's first screen comes first.
  // (Loaded only with the first card, the card was seen under load to ask
  // for a window too short to show it.)
  overlay.load_after = std::string(kMainLabel);
  // The page is laid out and painted off screen while no card is shown, so
  // the first card finds the page's compositor running: started only at the
  // window's first show, it took about 100 ms more, most of it the software
  // renderer compiling its shaders. It waits at one card's usual size:
  // every present sizes the window before it is shown.
  overlay.lay_out_hidden = true;
  overlay.hidden_layout_size = twk::shell::LogicalSize{480, 180};
  auto window = app.create_window(std::move(overlay));
  if (!window) return unexpected(window.error().message);
  std::shared_ptr<Cards> cards = queue->cards;
  std::function<bool()> accepts = env->accepts;
  auto thread = std::make_shared<std::thread>([&app, cards, accepts] {
    ShellPort port(app, accepts);
    SignalWaits waits(cards->signal());
    overlay_loop(*cards, port, waits);
  });
  app.manage(OverlayStop{cards->signal(), std::move(thread)});
  return {};
}

}  // namespace kvr::notifications
