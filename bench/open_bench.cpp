// Opening a saved server, from the main page's `server_open` to the agent's
// login page painted in the server window, against OpenSSH doing the least
// that reaches the agent: `ssh -L` set up to the same server, then one HTTP
// GET through it answered.
//
// The program is its test build under WebKitGTK's WebDriver (the driver
// only delivers the call; the time runs from just before it is sent). The
// road's servers (a throwaway server with the fake agent, the fake update
// server) are installed once through the bridge, as the wizard does, by a
// start of its own; the starts measured begin from copies of its home. Each
// round opens the server and leaves it as the agent's page does
// (`server_leave` from the server window, then the window closes), so that
// every round builds a new server window. The login page counts as painted
// when a new window of the server window's size shows text on the X server.
// The first opening after a start is reported on its own. With
// TWK_BENCH_BASELINE another build's test build is started beside ours and
// opened in the same rounds.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "bench/bench_report.h"
#include "tests/rig/processes.h"
#include "tests/rig/sshd_fixture.h"
#include "tests/rig/temp_dir.h"
#include "tests/rig/webdriver/road_servers.h"
#include "tests/rig/webdriver/webdriver_client.h"

// Last: Xlib defines macros (Bool, None, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using twk::json::Value;
namespace rig = twk::rig;

namespace {

constexpr int ROUNDS = 7;  // TWK_BENCH_ROUNDS replaces it
constexpr const char* AGENT_VERSION = "0.7.2";
constexpr std::uint16_t AGENT_PORT = 7447;

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

twk::expected<Value, std::string> invoke(rig::WebDriverSession& s, const std::string& command, Value args,
                                         std::chrono::milliseconds limit = 70s) {
  Value list = Value::array();
  list.push(Value(command));
  list.push(std::move(args));
  auto r = s.execute_async(
      "const [command, args, done] = arguments;"
      "window.__TWK__.invoke(command, args).then((ok) => done({ ok: ok === undefined ? null : ok }),"
      "  (err) => done({ err }));",
      std::move(list), limit);
  if (!r) return r;
  if (const Value* err = r->find("err")) return twk::unexpected(command + ": " + twk::json::write_compact(*err));
  return *r->find("ok");
}

// One pointer action sequence through the driver (the W3C actions: the
// automation delivers them to the web view as the pointer's own events).
bool pointer_actions(rig::WebDriverSession& s, Value actions) {
  Value parameters = Value::object();
  parameters.set("pointerType", Value("mouse"));
  Value source = Value::object();
  source.set("type", Value("pointer"));
  source.set("id", Value("mouse"));
  source.set("parameters", std::move(parameters));
  source.set("actions", std::move(actions));
  Value sources = Value::array();
  sources.push(std::move(source));
  Value body = Value::object();
  body.set("actions", std::move(sources));
  return s.command("POST", "/actions", body).has_value();
}

Value pointer_move(Value origin, int x, int y) {
  Value move = Value::object();
  move.set("type", Value("pointerMove"));
  move.set("duration", Value(std::uint64_t{0}));
  move.set("origin", std::move(origin));
  move.set("x", Value(static_cast<std::int64_t>(x)));
  move.set("y", Value(static_cast<std::int64_t>(y)));
  return move;
}

Value pointer_button(const char* type) {
  Value button = Value::object();
  button.set("type", Value(type));
  button.set("button", Value(std::uint64_t{0}));
  return button;
}

// The time from now until a window shown from now on, of at least the
// server window's size, shows text; nothing within `limit`. The windows are
// read from the X server's tree (no window manager: every top-level window
// is a child of the root).
class PaintWatch {
 public:
  explicit PaintWatch(Display* d) : d_(d) {
    for (Window w : big_viewable()) before_.insert(w);
  }
  std::optional<Clock::time_point> wait(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    do {
      for (Window w : big_viewable())
        if (!before_.contains(w) && colours(w) >= 4) return Clock::now();
      if (Clock::now() < until) std::this_thread::sleep_for(2ms);
    } while (Clock::now() < until);
    return std::nullopt;
  }

 private:
  std::vector<Window> big_viewable() {
    std::vector<Window> out;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable && a.width >= 600 && a.height >= 500)
        out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
  }
  std::size_t colours(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, w, &a)) return 0;
    XImage* img = XGetImage(d_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return 0;
    // The colours seen so far, at most four: a scan of a window still in
    // one colour costs a comparison per pixel, so that the watch looks
    // often and sees the paint soon after it comes.
    unsigned long seen[4];
    std::size_t count = 0;
    const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
    for (int y = 0; y < a.height && count < 4; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line);
      for (int x = 0; x < a.width && count < 4; ++x) {
        const unsigned long pixel = (direct ? row[x] : XGetPixel(img, x, y)) & 0xffffff;
        if (std::find(seen, seen + count, pixel) == seen + count) seen[count++] = pixel;
      }
    }
    XDestroyImage(img);
    return count;
  }
  Display* d_;
  std::set<Window> before_;
};

// The server window among the handles the session did not know: the one
// holding a page from the loopback tunnel (the card overlay may join the
// session meanwhile).
std::optional<std::string> server_window(rig::WebDriverSession& s, const std::vector<std::string>& known) {
  auto handles = s.window_handles();
  if (!handles) return std::nullopt;
  for (const auto& h : *handles) {
    if (std::find(known.begin(), known.end(), h) != known.end() || !s.switch_to_window(h)) continue;
    auto where = s.execute("return location.protocol;");
    if (where && *where == Value("http:")) return h;
  }
  return std::nullopt;
}

// The agent's page leaves the server: `server_leave`, then its window
// closes.
bool leave_server(rig::WebDriverSession& s, const std::vector<std::string>& known) {
  auto handle = server_window(s, known);
  if (!handle || !s.switch_to_window(*handle)) return false;
  auto left = s.execute_async(
      "const done = arguments[0];"
      "window.__TWK__.invoke('server_leave', {}).then(() => done('ok'), (e) => done(JSON.stringify(e)));",
      Value::array(), 30s);
  if (!left || *left != Value("ok")) return false;
  return s.command("DELETE", "/window").has_value();
}

// `ssh -L` to the agent's port and one GET through it: milliseconds from
// the start of ssh to the end of the answer.
std::optional<double> reference_open(const rig::ThrowawayServer& server) {
  const std::uint16_t local = rig::free_loopback_port();
  if (local == 0) return std::nullopt;
  const auto start = Clock::now();
  pid_t ssh = rig::spawn({"ssh", "-N", "-F", "/dev/null", "-L",
                          std::to_string(local) + ":127.0.0.1:" + std::to_string(AGENT_PORT), "-p",
                          std::to_string(server.port()), "-i", server.client_key().string(), "-o",
                          "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                          "-o", "LogLevel=ERROR", "root@127.0.0.1"});
  int fd = -1;
  // The forward listens once the login is done: try until it answers.
  while (fd < 0 && ms_since(start) < 30000) {
    fd = connect_loopback(local);
    if (fd < 0) std::this_thread::sleep_for(1ms);
  }
  std::optional<double> elapsed;
  if (fd < 0) std::fprintf(stderr, "reference: ssh -L did not listen within 30 s\n");
  if (fd >= 0) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string request = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (answer.starts_with("HTTP/1.1 200")) elapsed = ms_since(start);
    else std::fprintf(stderr, "reference: no answer from the agent\n");
  }
  rig::stop(ssh);
  return elapsed;
}

// The program's own trace of the opening that began when its log held
// `from` bytes (TWK_OPEN_TRACE: one line on its standard error, which the
// driver's log takes): each step with the time it ended, in milliseconds
// from the command's start, and the channels it made on the server. Empty
// when the build prints none.
std::map<std::string, double> opening_trace(const fs::path& log, std::size_t from) {
  const std::string text = read_file(log);
  const std::string mark = "трасса открытия сервера";
  const std::size_t at = text.find(mark, std::min(from, text.size()));
  std::map<std::string, double> steps;
  if (at == std::string::npos) return steps;
  const std::size_t colon = text.find(':', at), end = text.find('\n', at);
  if (colon == std::string::npos || (end != std::string::npos && colon > end)) return steps;
  std::istringstream words(text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1));
  for (std::string word; words >> word;) {
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    steps[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
  }
  return steps;
}

std::size_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

// One program under test in its own home and WebDriver session: ours, or
// the baseline build measured in the same rounds.
struct Program {
  std::string name;
  fs::path path;
  std::unique_ptr<rig::TempDir> home;
  std::unique_ptr<rig::WebDriverSession> session;
  fs::path driver_log;
  std::optional<std::string> main_handle;
  std::optional<double> first_ms, first_answered;  // the first opening after the start
  std::vector<double> answered;                    // the later openings' answers
  // The later bare openings: their trace's steps and their paint.
  std::map<std::string, std::vector<double>> steps;
};

std::unique_ptr<rig::TempDir> fresh_home() {
  auto home = std::make_unique<rig::TempDir>("twk-bench-open");
  for (const char* sub : {"config", "share", "cache", "runtime"}) fs::create_directories(*home / sub);
  fs::permissions(*home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  return home;
}

twk::expected<void, std::string> start_program(Program& p) {
  const fs::path& home = p.home->path();
  rig::WebDriverSession::Options o;
  o.program = p.path;
  o.driver = TWK_WEBKIT_DRIVER;
  o.driver_log = p.driver_log = home / "driver.log";
  o.env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
           "XDG_DATA_HOME=" + (home / "share").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
           "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "NO_AT_BRIDGE=1", "TWK_OPEN_TRACE=1"};
  auto started = rig::WebDriverSession::start(o);
  if (!started) return twk::unexpected(p.name + ": driver: " + started.error());
  p.session = std::move(*started);
  if (auto loaded = p.session->wait_until(
          "return document.readyState === 'complete' && typeof window.__TWK__ === 'object';", 60s);
      !loaded)
    return twk::unexpected(p.name + ": main page: " + loaded.error());
  auto handle = p.session->current_window();
  if (handle) p.main_handle = *handle;
  return {};
}

}  // namespace

int main() {
  pid_t x = rig::start_private_x("1920x1080x24");
  Display* d = x > 0 ? XOpenDisplay(nullptr) : nullptr;
  if (!d) {
    std::fprintf(stderr, "no X server\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);

  auto road = rig::start_road_servers(AGENT_VERSION);
  if (!road) {
    std::fprintf(stderr, "road servers: %s\n", road.error().c_str());
    return 1;
  }
  // The server is installed by one start of ours; the starts measured
  // (ours, and the baseline build's) then begin alike, each from a copy of
  // that home: its settings and data (the device key and token are in the
  // session's keyring, shared), the saved server in the list.
  Program setup{"setup", TWK_DESKTOP_AUTOMATION, fresh_home(), {}, {}, {}, {}, {}, {}, {}};
  std::vector<Program> programs;
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    auto log = [](const Program& p) {
      if (!p.driver_log.empty())
        std::fprintf(stderr, "--- %s: driver log\n%s\n", p.name.c_str(), read_file(p.driver_log).c_str());
    };
    log(setup);
    for (const auto& p : programs) log(p);
    return 1;
  };
  if (auto started = start_program(setup); !started) return fail(started.error());
  rig::WebDriverSession& s = *setup.session;

  // Installed once, as the wizard does it.
  Value target = Value::object();
  target.set("host", Value(road->server->host()));
  target.set("port", Value(static_cast<std::uint64_t>(road->server->port())));
  target.set("user", Value("root"));
  Value probe_args = Value::object();
  probe_args.set("target", target);
  auto probe = invoke(s, "ssh_probe_host", probe_args);
  if (!probe || !probe->find("hostKey")) return fail("probe: " + (probe ? std::string("no key") : probe.error()));
  Value trust_args = probe_args;
  trust_args.set("hostKey", *probe->find("hostKey"));
  if (auto trusted = invoke(s, "ssh_trust_host", trust_args); !trusted) return fail(trusted.error());
  Value auth = Value::object();
  auth.set("method", Value("password"));
  auth.set("password", Value(road->server->password(rig::UserKind::Root)->view()));
  Value connect_args = probe_args;
  connect_args.set("auth", auth);
  auto session = invoke(s, "ssh_connect", connect_args);
  if (!session) return fail(session.error());
  Value install_args = Value::array();
  install_args.push(*session);
  auto installed = s.execute_async(
      "const [sessionId, done] = arguments;"
      "const onEvent = new window.__TWK__.Channel(() => {});"
      "const appearance = { style: 'glass', brand: 'toffee', theme: 'light', motion: 'full', language: 'ru' };"
      "window.__TWK__.invoke('ssh_install_agent', { sessionId, appearance, serverPassword: 'пароль сервера 7', onEvent })"
      "  .then((ok) => done({ ok }), (err) => done({ err }));",
      install_args, 250s);
  if (!installed || !installed->find("ok")) return fail("install: " + (installed ? twk::json::write_compact(*installed) : installed.error()));
  const std::string id = "127.0.0.1:" + std::to_string(road->server->port());

  (void)s.end();
  std::vector<std::pair<std::string, fs::path>> builds{{"ours", TWK_DESKTOP_AUTOMATION}};
  if (const char* baseline = std::getenv("TWK_BENCH_BASELINE")) {
    const char* set = std::getenv("TWK_BENCH_BASELINE_AUTOMATION");
    // <build>/apps/desktop/tarnwick-desktop → <build>/tests/rig/webdriver/twk-desktop-automation
    const fs::path other = set ? fs::path(set)
                               : fs::path(baseline).parent_path().parent_path().parent_path() /
                                     "tests/rig/webdriver/twk-desktop-automation";
    if (::access(other.c_str(), X_OK) == 0) builds.emplace_back("baseline", other);
    else std::printf("the baseline: no test build at %s, not measured\n", other.c_str());
  }
  for (auto& [name, path] : builds) {
    Program p{name, path, fresh_home(), {}, {}, {}, {}, {}, {}, {}};
    std::error_code ec;
    for (const char* sub : {"config", "share"})
      fs::copy(*setup.home / sub, *p.home / sub, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(name + " home: " + ec.message());
    programs.push_back(std::move(p));
  }
  for (auto& p : programs)
    if (auto started = start_program(p); !started) return fail(started.error());

  Value open_args = Value::object();
  open_args.set("serverId", Value(id));
  open_args.set("appearance", Value::object());
  // Two roads to an opening. Bare: `server_open` called with nothing before
  // it. Pointed: as a user opens a server, the pointer comes onto its row
  // in the list, rests there a moment and clicks; the time runs from the
  // click. TWK_BENCH_ONLY=bare or =pointed measures one of them.
  const std::string only = std::getenv("TWK_BENCH_ONLY") ? std::getenv("TWK_BENCH_ONLY") : "";
  const bool only_bare = only.find("bare") != std::string::npos;
  const bool only_pointed = only.find("pointed") != std::string::npos;
  const bool measure_bare = only_bare || !only_pointed;  // another benchmark's choice leaves both
  const bool measure_pointed = only_pointed || !only_bare;
  // Per road and program: the later openings against the reference, and
  // (with a baseline) ours against the baseline's in the same rounds.
  struct Road {
    bool pointed;
    std::vector<twk::bench::Figure> figures;
    twk::bench::Figure against;
  };
  std::vector<Road> roads;
  for (bool pointed : {false, true}) {
    if (pointed ? !measure_pointed : !measure_bare) continue;
    Road road_figures{pointed, {}, {pointed ? "ours against the baseline build, the same click" : "ours against the baseline build, the same opening", "ms", "", {}, {}}};
    for (const auto& p : programs)
      road_figures.figures.push_back(
          {p.name == "ours" ? (pointed ? "a click on the server's row (pointed at 300 ms before) to the agent's login page painted"
                                       : "server_open to the agent's login page painted")
                            : "the baseline build, the same",
           "ms", p.name == "ours" && !pointed ? "<= 1.0" : "", {}, {}});
    roads.push_back(std::move(road_figures));
  }
  std::vector<double> reference_ms;
  const std::string row = "li[data-server=\"" + id + "\"] .wisp-row__main";
  // A human's rest on the row before the click: a pointed click follows the
  // pointer's arrival by a few hundred milliseconds (the row is aimed at and
  // read); 300 ms is a quick user's.
  // TWK_BENCH_DWELL_MS sets another.
  const char* dwell_set = std::getenv("TWK_BENCH_DWELL_MS");
  const auto kDwell = std::chrono::milliseconds(dwell_set && std::atoi(dwell_set) >= 0 ? std::atoi(dwell_set) : 300);
  auto open = [&](Program& p, bool pointed) -> std::optional<double> {
    rig::WebDriverSession& ps = *p.session;
    if (p.main_handle) (void)ps.switch_to_window(*p.main_handle);
    auto before = ps.window_handles();
    std::optional<std::string> element;
    if (pointed) {
      // From off the list (the window's top left corner) onto the row.
      Value viewport("viewport");
      Value away = Value::array();
      away.push(pointer_move(viewport, 1, 1));
      auto found = ps.wait_for(row, 10s);
      if (!found || !pointer_actions(ps, std::move(away))) {
        std::fprintf(stderr, "%s: no server row to point at\n", p.name.c_str());
        return std::nullopt;
      }
      Value origin = Value::object();
      origin.set(std::string(rig::kElementKey), Value(*found));
      Value onto = Value::array();
      onto.push(pointer_move(std::move(origin), 0, 0));
      if (!pointer_actions(ps, std::move(onto))) {
        std::fprintf(stderr, "%s: the pointer did not reach the row\n", p.name.c_str());
        return std::nullopt;
      }
      std::this_thread::sleep_for(kDwell);
      if (std::getenv("TWK_BENCH_VERBOSE")) {
        auto now = ps.window_handles();
        std::printf("  %s: %zu windows before pointing, %zu after\n", p.name.c_str(), before ? before->size() : 0,
                    now ? now->size() : 0);
      }
    }
    PaintWatch watch(d);
    const std::size_t log_from = file_size_or_zero(p.driver_log);
    const auto start = Clock::now();
    twk::expected<Value, std::string> opened = Value();
    if (pointed) {
      Value click = Value::array();
      click.push(pointer_button("pointerDown"));
      click.push(pointer_button("pointerUp"));
      if (!pointer_actions(ps, std::move(click))) opened = twk::unexpected(std::string("the click was not delivered"));
    } else {
      opened = invoke(ps, "server_open", open_args);
    }
    const double command_ms = ms_since(start);
    if (!opened) {
      std::fprintf(stderr, "%s: server_open: %s\n", p.name.c_str(), opened.error().c_str());
      return std::nullopt;
    }
    // The login page painted in a new window, seen on the X server.
    auto painted = watch.wait(30s);
    std::optional<double> result;
    if (painted) {
      result = std::chrono::duration<double, std::milli>(*painted - start).count();
      // The clock is the system's monotonic one: a trace of the program's
      // own steps lines up with these.
      if (std::getenv("TWK_BENCH_VERBOSE"))
        std::printf("  %s: %s at %.1f ms of the monotonic clock, answered +%.1f, painted +%.1f\n", p.name.c_str(),
                    pointed ? "click" : "server_open",
                    std::chrono::duration<double, std::milli>(start.time_since_epoch()).count(), command_ms, *result);
      if (!p.first_ms) {
        p.first_ms = result;
        p.first_answered = command_ms;
      } else if (!pointed) {
        p.answered.push_back(command_ms);
        for (const auto& [step, ms] : opening_trace(p.driver_log, log_from)) p.steps[step].push_back(ms);
        p.steps["painted"].push_back(*result);
      }
    } else {
      std::fprintf(stderr, "%s: the login page was not painted within 30 s\n", p.name.c_str());
    }
    // Left as the agent's page leaves: `server_leave` from the server
    // window, then the window closes and the main window comes back. (Left
    // from the main page, the server window would stand, cut off, and the
    // next `server_open` would only bring it forward.)
    if (!leave_server(ps, before ? *before : std::vector<std::string>{}) || !p.main_handle ||
        !ps.switch_to_window(*p.main_handle) ||
        !ps.wait_until("return document.visibilityState === 'visible';", 30s))
      std::fprintf(stderr, "%s: the server was not left as the agent's page leaves it\n", p.name.c_str());
    return result;
  };
  // The first opening after the start is the server window's first web
  // process of the program's life: measured and reported on its own, with
  // a first reference (which warms the server's side up the same way).
  for (auto& p : programs) (void)open(p, false);
  const auto first_reference = reference_open(*road->server);
  const char* rounds = std::getenv("TWK_BENCH_ROUNDS");
  const int round_count = rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : ROUNDS;
  for (int round = 0; round < round_count; ++round) {
    for (Road& r : roads) {
      // Each side in turn, the order turned every round.
      std::vector<std::optional<double>> got(programs.size());
      std::optional<double> ref;
      std::vector<std::size_t> order;
      for (std::size_t i = 0; i < programs.size(); ++i) order.push_back(i);
      if (round % 2) std::reverse(order.begin(), order.end());
      if (round % 2) ref = reference_open(*road->server);
      for (std::size_t i : order) got[i] = open(programs[i], r.pointed);
      if (round % 2 == 0) ref = reference_open(*road->server);
      if (ref) reference_ms.push_back(*ref);
      for (std::size_t i = 0; i < programs.size(); ++i)
        if (got[i] && ref) r.figures[i].add(*got[i], *ref);
      if (programs.size() > 1 && got[0] && got[1]) r.against.add(*got[0], *got[1]);
    }
  }
  for (Road& r : roads) r.figures[0].print("ssh -L + GET");
  std::printf("  the reference alone: ssh -L set up and one GET answered in %.1f ms (median of %zu)\n",
              twk::bench::median(reference_ms), reference_ms.size());
  if (!programs[0].answered.empty())
    std::printf("  of it, server_open answered after %.1f ms (median); the rest is the window and its page\n",
                twk::bench::median(programs[0].answered));
  // Where an opening's time goes: each step's end, median over the later
  // bare openings, from the program's own trace (the paint from the X
  // server), and the channels an opening made on the server before its
  // answer (the window's page makes its own forwards after it).
  for (const Program& p : programs) {
    if (p.steps.size() <= 1) continue;
    std::printf("  %s, the split of an opening (ms from the call, median of %zu):", p.name.c_str(),
                p.steps.at("painted").size());
    const char* const order[][2] = {{"window", "window built"},   {"keys", "token and key read"},
                                    {"login", "logged in"},       {"check", "agent checked"},
                                    {"health", "health answered"}, {"version", "version recorded"}, {"entry", "entry code answered"},
                                    {"answer", "server_open answered"}, {"painted", "page painted"}};
    const char* sep = " ";
    for (const auto& [key, text] : order) {
      auto it = p.steps.find(key);
      if (it == p.steps.end()) continue;
      std::printf("%s%s %.1f", sep, text, twk::bench::median(it->second));
      sep = ", ";
    }
    if (p.steps.contains("commands"))
      std::printf("; on the server per opening: %.0f command(s), %.0f forwarded channel(s)",
                  twk::bench::median(p.steps.at("commands")), twk::bench::median(p.steps.at("forwards")));
    std::printf("\n");
  }
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Program& p = programs[i];
    if (!p.first_ms || !first_reference) continue;
    std::printf("  %s, the first opening after the start: %.1f ms, ratio %.2f against the reference's first %.1f ms "
                "(server_open answered after %.1f ms)\n",
                p.name.c_str(), *p.first_ms, *p.first_ms / *first_reference, *first_reference, *p.first_answered);
  }
  if (programs.size() > 1) {
    for (Road& r : roads) r.figures[1].print("ssh -L + GET");
    if (!programs[1].answered.empty())
      std::printf("  the baseline's server_open answered after %.1f ms (median)\n",
                  twk::bench::median(programs[1].answered));
    for (Road& r : roads) r.against.print("baseline");
  }
  for (auto& p : programs) (void)p.session->end();
  XCloseDisplay(d);
  rig::stop(x);
  return 0;
}
