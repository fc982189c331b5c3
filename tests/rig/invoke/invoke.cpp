// twk-invoke: starts the desktop backend (the program's plug-ins, setup and
// command dispatcher) on the headless shell and drives it from standard
// input, one JSON object per line:
//
//   {"window":"main","cmd":"get_appearance","args":{…}}   a page's call
//   {"window":"main","page":"twk://localhost/index.html"}   a new page in the window ("" = its page died)
//   {"exit":0}                                            an exit request (null: without a code)
//   {"windows":null}                                      the open windows
//
// Each call is answered on standard output as one line {"ok":…} or
// {"err":…} before the next line is read; a call whose window is destroyed
// before it answers (a page that closes its own window) as {"gone":label}.
// "windows" is answered {"ok":[{"label","url","visible"},…]}. Events that a
// window's page listens to ("plugin:event|listen") print as
// {"window","event","payload"}, channel messages as
// {"window","channel","message"}, in the order they arrive. At the
// end of input the program asks for the exit with code 0; it ends with the
// event loop's code.
//
//   twk-invoke [--data-dir DIR] [--single-instance]
//
// --data-dir: the data folder (default: the user's). --single-instance: take
// part in the single-instance hand-over like the program does (off by
// default, so that a runner never steps aside for a running application).
// twk-invoke-testtrust is this program with the test update trust
// (CMakeLists.txt).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "apps/desktop/app/run.h"
#include "shell/headless/headless_backend.h"
#include "twk_desktop_ui.h"

namespace {

using twk::json::Value;

void print(const Value& v) {
  std::string line = twk::json::write_compact(v) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Value pair(std::string_view key, Value value) {
  Value v = Value::object();
  v.set(std::string(key), std::move(value));
  return v;
}

// Everything below runs on the main thread, except where noted.
class Driver {
 public:
  Driver(twk::shell::App& app, twk::shell::HeadlessBackend& backend) : app_(app), backend_(backend) {}

  // Reader thread: one line at a time, each answered before the next.
  void read_input() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      {
        std::lock_guard l(m_);
        waiting_ = true;
      }
      if (!app_.post_main([this, line] { handle(line); })) return;
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return !waiting_; });
    }
    app_.post_main([this] { app_.exit(0); });
  }

  // Poller thread: looks at what the pages received, every few
  // milliseconds, until the loop has ended.
  void poll() {
    while (app_.post_main([this] { scan(); })) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  void answered() {
    std::lock_guard l(m_);
    waiting_ = false;
    cv_.notify_all();
  }

  void handle(const std::string& line) {
    auto parsed = twk::json::parse(line);
    if (!parsed || !parsed->is_object()) {
      print(pair("err", Value("twk-invoke: not a JSON object: " + (parsed ? line : parsed.error().text()))));
      return answered();
    }
    if (parsed->find("windows")) {
      print(pair("ok", windows()));
      return answered();
    }
    if (const Value* code = parsed->find("exit")) {
      app_.request_exit(code->get_int64() ? std::optional<int>(static_cast<int>(*code->get_int64())) : std::nullopt);
      return answered();
    }
    const Value* label = parsed->find("window");
    auto* window = label && label->is_string() ? backend_.window(label->as_string()) : nullptr;
    if (!window) {
      print(pair("err", Value("twk-invoke: no window " + (label ? twk::json::write_compact(*label) : "given"))));
      return answered();
    }
    if (const Value* page = parsed->find("page"); page && page->is_string()) {
      window->commit(page->as_string());
      return answered();
    }
    const Value* cmd = parsed->find("cmd");
    if (!cmd || !cmd->is_string()) {
      print(pair("err", Value("twk-invoke: no \"cmd\"")));
      return answered();
    }
    const Value* args = parsed->find("args");
    pending_ = Pending{window->window_spec().label, window->invoke(cmd->as_string(), args ? *args : Value::object())};
    scan();
  }

  Value windows() const {
    twk::json::Array list;
    for (const auto& w : app_.windows()) {
      auto* window = backend_.window(w.label());
      if (!window) continue;
      Value v = pair("label", Value(w.label()));
      v.set("url", Value(window->url()));
      v.set("visible", Value(window->is_visible()));
      list.push_back(std::move(v));
    }
    return Value(std::move(list));
  }

  void scan() {
    for (const auto& w : app_.windows()) {
      auto* window = backend_.window(w.label());
      if (!window) continue;
      const auto& received = window->received();
      std::size_t& seen = seen_[w.label()];
      if (seen > received.size()) seen = 0;  // a new page
      for (; seen < received.size(); ++seen) report(w.label(), received[seen]);
    }
    // A destroyed window: a later one of the same label starts afresh, and
    // a call it had not answered never will be.
    std::erase_if(seen_, [&](const auto& entry) { return backend_.window(entry.first) == nullptr; });
    if (pending_ && backend_.window(pending_->label) == nullptr) {
      print(pair("gone", Value(pending_->label)));
      pending_.reset();
      answered();
    }
  }

  void report(const std::string& label, const Value& item) {
    const auto& a = item.items();
    if (a.size() == 4 && a[0] == Value("r")) {
      if (!pending_ || pending_->label != label || !(a[1] == Value(pending_->id))) return;
      pending_.reset();
      print(pair(a[2].as_bool() ? "ok" : "err", a[3]));
      return answered();
    }
    if (a.size() != 3) return;
    Value v = pair("window", Value(label));
    if (a[0] == Value("e")) {
      v.set("event", a[1]);
      v.set("payload", a[2]);
    } else {
      v.set("channel", a[1]);
      v.set("message", a[2]);
    }
    print(v);
  }

  struct Pending {
    std::string label;
    std::uint64_t id;
  };

  twk::shell::App& app_;
  twk::shell::HeadlessBackend& backend_;
  std::optional<Pending> pending_;
  std::map<std::string, std::size_t> seen_;
  std::mutex m_;
  std::condition_variable cv_;
  bool waiting_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  twk::desktop::DesktopLaunch launch;
  bool single_instance = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      std::filesystem::path dir = argv[++i];
      launch.setup.data_dir = [dir]() -> twk::expected<std::filesystem::path, std::string> { return dir; };
    } else if (a == "--single-instance") {
      single_instance = true;
    } else {
      std::fprintf(stderr, "usage: twk-invoke [--data-dir DIR] [--single-instance]\n");
      return 2;
    }
  }
  auto backend = std::make_unique<twk::shell::HeadlessBackend>();
  auto* headless = backend.get();
  launch.pages = &twk::desktop::page_assets();
  launch.backend = std::move(backend);
  launch.single_instance = single_instance;
  std::unique_ptr<Driver> driver;
  twk::desktop::run_desktop(std::move(launch), [&](twk::shell::App& app) {
    driver = std::make_unique<Driver>(app, *headless);
    std::thread([d = driver.get()] { d->read_input(); }).detach();
    std::thread([d = driver.get()] { d->poll(); }).detach();
  });
}
