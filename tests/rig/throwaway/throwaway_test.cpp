/*
 * Exercises the throwaway server rig from inside the test's private network namespace. Each test
 * starts one or more servers with start_throwaway_server and then drives them in two ways: through
 * the system ssh client (the ssh helper), or through run_as_root and run_as, which enter the
 * server's namespaces directly. The tests then check what the host, the other servers and the
 * server itself can see. The helpers slurp, greeting and process_running read host files, a
 * listener's first line and /proc. The tests need TWK_RIG_HOST_NETNS, which netns-run sets, to
 * name the outer network namespace.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/rig/sshd_fixture.h"
#include "tests/rig/throwaway_server.h"

namespace twk::rig {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string rather than an error; process_running depends
// on this for /proc entries that have no cmdline or have just exited.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The system ssh client; with a password it answers through SSH_ASKPASS,
// otherwise it offers the rig's client key only.
CommandResult ssh(ThrowawayServer& server, UserKind kind, const std::string& command,
                  const SecretBuffer* password = nullptr, std::string_view input = {}) {
  // Host key checking is off and nothing is remembered, because the same ports serve a different
  // server in each test; LogLevel=ERROR keeps ssh's notices out of the captured stderr.
  std::vector<std::string> argv = {"ssh", "-p", std::to_string(server.port()), "-o", "StrictHostKeyChecking=no",
                                   "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o",
                                   "ConnectTimeout=10"};
  // Test processes of parallel runs share /tmp but not pid numbers.
  std::string dir = (fs::temp_directory_path() / "twk-askpass-XXXXXX").string();
  // The folder is needed only for the askpass script, so key logins never make one.
  if (password && ::mkdtemp(dir.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
  fs::path askpass = fs::path(dir) / "askpass";
  if (password) {
    // The script prints the password from its environment rather than containing it, so the secret
    // is never written to disk; SSH_ASKPASS_REQUIRE=force makes ssh use this program even without
    // a terminal.
    std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' \"$TWK_RIG_PASSWORD\"\n";
    // owner_all replaces the mode with 0700, so ssh can execute the script.
    fs::permissions(askpass, fs::perms::owner_all);
    ::setenv("SSH_ASKPASS", askpass.c_str(), 1);
    ::setenv("SSH_ASKPASS_REQUIRE", "force", 1);
    ::setenv("TWK_RIG_PASSWORD", password->c_str(), 1);
    // With keys off and a single prompt, a refused password ends the login with a nonzero status
    // at once; there is no retry and no fallback to the rig's key.
    argv.insert(argv.end(), {"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password", "-o",
                             "NumberOfPasswordPrompts=1"});
  } else {
    // BatchMode forbids any prompt, so a refused key fails instead of waiting; IdentitiesOnly
    // keeps keys from an agent or ~/.ssh from being offered.
    argv.insert(argv.end(), {"-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-i", server.client_key().string()});
  }
  // For example, UserKind::Plain gives "rig-plain@" followed by the server's host.
  argv.push_back(ThrowawayServer::user(kind) + "@" + server.host());
  argv.push_back(command);
  // input becomes ssh's stdin, which ssh forwards to the remote command; the sudo -S case below
  // uses this to send sudo's password.
  auto r = run_command(argv, input, std::chrono::seconds(60));
  // setenv changes the whole test process's environment, so the password is taken out of it again
  // as soon as ssh has exited.
  if (password) {
    ::unsetenv("TWK_RIG_PASSWORD");
    ::unsetenv("SSH_ASKPASS");
    fs::remove_all(dir);
  }
  // If ssh could not be run or ran into the 60 s limit, the test is marked failed and an empty
  // result is returned, so the caller's comparisons fail instead of reading a missing value.
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : CommandResult{};
}

// Expects exit status 0. On failure it reports the script with its stderr, or the rig's own error,
// and returns an empty string.
std::string run_root(ThrowawayServer& server, const std::string& script) {
  auto r = server.run_as_root(script);
  EXPECT_TRUE(r && r->status == 0) << script << ": " << (r ? r->err : r.error());
  return r ? r->out : std::string();
}

// Servers' processes are visible in this /proc, which the unit test relies on. Entries that are
// not processes, such as /proc/self, do no harm. The NUL-separated arguments are joined with
// spaces so that a needle like "sleep 4242.5" matches.
bool process_running(std::string_view needle) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string cmdline = slurp(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos) return true;
  }
  return false;
}

// The first line the server on 127.0.0.1:`port` sends, asked at once (no
// second try) and read within 5 s; empty when nothing listens there.
std::string greeting(std::uint16_t port) {
  // A negative descriptor means nothing accepted, and the empty line is returned.
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  // SO_RCVTIMEO bounds each recv at 5 s; a timed-out recv returns -1, which ends the loop with
  // whatever was read so far.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string line;
  char c;
  while (line.size() < 256 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  ::close(fd);
  // The '\n' is dropped but a '\r' is kept, so SSH banners ("SSH-2.0-…\r") are checked with
  // starts_with, while /bin/echo output compares exactly.
  return line;
}

TEST(ThrowawayServer, RunsInAPrivateNetworkWithLoopbackOnly) {
  // The variable holds the outer namespace's /proc/self/ns/net link text, the same form that
  // read_symlink yields here.
  const char* host_netns = std::getenv("TWK_RIG_HOST_NETNS");
  ASSERT_NE(host_netns, nullptr);
  EXPECT_NE(fs::read_symlink("/proc/self/ns/net").string(), host_netns);
  // Each interface line is "name: counters"; the two header lines have no colon and are skipped.
  std::istringstream dev(slurp("/proc/self/net/dev"));
  std::vector<std::string> interfaces;
  for (std::string line; std::getline(dev, line);)
    if (auto colon = line.find(':'); colon != std::string::npos) {
      // Names are right-aligned with leading spaces; reading through a stream trims them.
      std::istringstream name(line.substr(0, colon));
      std::string n;
      name >> n;
      interfaces.push_back(n);
    }
  EXPECT_EQ(interfaces, std::vector<std::string>{"lo"});

  auto server = start_throwaway_server();
  ASSERT_TRUE(server);
  // The sshd answers here, at its port relayed into the server, and from
  // inside the server no other address is reachable.
  EXPECT_EQ(ssh(*server, UserKind::Root, "echo reached").out, "reached\n");
  // bash's /dev/tcp redirection opens a TCP connection. When nothing outside is reachable it fails
  // and OFFLINE is printed; timeout caps a hang at 5 s.
  auto out = server->run_as_root("timeout 5 bash -c '</dev/tcp/1.1.1.1/443' && echo ONLINE || echo OFFLINE");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "OFFLINE\n");
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(server->host_key_fingerprint().rfind("SHA256:", 0), 0u);
  EXPECT_EQ(server->host_key().rfind("ssh-ed25519 ", 0), 0u);

  // Each server's loopback is its own: two servers side by side each take
  // the agent's port, and each answers at its own.
  auto second = start_throwaway_server();
  ASSERT_TRUE(second);
  for (const auto& [s, name] : {std::pair{server.get(), "first"}, std::pair{second.get(), "second"}}) {
    SCOPED_TRACE(name);
    // socket-activate listens on 7447 and, for each connection, runs /bin/echo with the socket as
    // stdout, so a client reads "first" or "second". The loop then polls ss up to 100 times at
    // 0.05 s (about 5 s) and exits 1 if the port never listens. Both servers bind the same port,
    // which only works because their loopbacks are separate.
    run_root(*s, std::string("systemd-socket-activate --inetd -a -l 127.0.0.1:7447 /bin/echo ") + name +
                     " </dev/null >/dev/null 2>&1 & "
                     "for i in $(seq 100); do ss -ltnH 'sport = :7447' | grep -q . && exit 0; sleep 0.05; done; exit 1");
  }
  for (const auto& [s, name] : {std::pair{server.get(), "first"}, std::pair{second.get(), "second"}}) {
    // A fresh local port is relayed to 7447 inside that one server; the name read there shows
    // which server answered.
    auto agent_port = s->forward(7447);
    ASSERT_TRUE(agent_port) << agent_port.error();
    EXPECT_EQ(greeting(*agent_port), name);
  }
}

TEST(ThrowawayServer, AccountsLogInAndUseSudoAsTheirKindAllows) {
  auto server = start_throwaway_server();
  ASSERT_TRUE(server);
  // The second line is either SUDO_NOPASS or sudo's error, because sudo's stderr goes to stdout;
  // it shows whether sudo needs a password.
  const std::string probe = "id -u; sudo -n true 2>&1 && echo SUDO_NOPASS";
  struct Case {
    UserKind kind;
    bool root;
    std::string sudo_line;
  };
  // rig-plain gets the same "password is required" line as rig-sudo, because sudo -n stops before
  // any password; the sudoers refusal shows up only with a password, which is checked below.
  for (const Case& c : {Case{UserKind::Root, true, "SUDO_NOPASS"},
                        Case{UserKind::SudoPassword, false, "sudo: a password is required"},
                        Case{UserKind::SudoNoPassword, false, "SUDO_NOPASS"},
                        Case{UserKind::Plain, false, "sudo: a password is required"}}) {
    SCOPED_TRACE(ThrowawayServer::user(c.kind));
    auto r = ssh(*server, c.kind, probe);
    std::istringstream lines(r.out);
    std::string uid, sudo;
    // If only one line arrived, sudo stays empty and the comparison fails.
    std::getline(lines, uid);
    std::getline(lines, sudo);
    EXPECT_EQ(uid == "0", c.root);
    EXPECT_EQ(sudo, c.sudo_line);
  }

  // Password logins: root, the sudo user (whose password sudo accepts) and
  // the plain user (whom sudo refuses); the key-only account refuses one.
  auto root = ssh(*server, UserKind::Root, "id -un", server->password(UserKind::Root));
  EXPECT_EQ(root.out, "root\n");
  const SecretBuffer* sudo_pw = server->password(UserKind::SudoPassword);
  // sudo -S reads the password from stdin, which ssh forwards from the input string; -p '' prints
  // no prompt, so out holds only id's output.
  auto sudo = ssh(*server, UserKind::SudoPassword, "sudo -S -p '' id -un", sudo_pw,
                  std::string(sudo_pw->view()) + "\n");
  EXPECT_EQ(sudo.out, "root\n") << sudo.err;
  // Runs in the server directly as rig-plain, not over ssh; sudo gets the right password and still
  // refuses, naming sudoers.
  auto plain = server->run_as(UserKind::Plain, "sudo -S -p '' true", std::string(server->password(UserKind::Plain)->view()) + "\n");
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->status, 0);
  EXPECT_NE(plain->err.find("not in the sudoers file"), std::string::npos) << plain->err;
  // rig-nopass has no password (password() returns nullptr), so root's is offered and must be
  // refused.
  auto nopass = ssh(*server, UserKind::SudoNoPassword, "true", server->password(UserKind::Root));
  EXPECT_NE(nopass.status, 0);
}

// sshd reads its configuration again: reload_sshd returns once sshd
// listens again (a client is greeted at once) with the setting in effect; a
// setting under which it no longer listens on its port is an error, not a
// wait that ends as if all were well.
TEST(ThrowawayServer, SshdReloadReturnsOnceSshdListensAgain) {
  auto server = start_throwaway_server();
  ASSERT_TRUE(server);
  // elsewhere is a port that nothing listens on here; it becomes sshd's new port inside the server
  // in the second row.
  const std::string port = std::to_string(server->port()), elsewhere = std::to_string(free_loopback_port());
  auto listen_on = [](const std::string& p) {
    return "sed -i 's/^ListenAddress .*/ListenAddress 127.0.0.1:" + p + "/' /etc/ssh/sshd_config";
  };
  struct Row {
    const char* name;
    std::string edit;
    bool listens;                // on its port, once reload_sshd returns
    bool password_login;         // root's, afterwards
  };
  // The rows run in order on one configuration. The second row moves sshd while password logins
  // are still off; the third row moves it back and turns them on, so each row's expectation
  // depends on the ones before it.
  const Row rows[] = {
      {"password logins off", "sed -i 's/^PasswordAuthentication yes/PasswordAuthentication no/' /etc/ssh/sshd_config",
       true, false},
      {"moved to another port", listen_on(elsewhere), false, false},
      {"back on its port, password logins on",
       listen_on(port) + " && sed -i 's/^PasswordAuthentication no/PasswordAuthentication yes/' /etc/ssh/sshd_config",
       true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Where sshd must come back, the helper's own limit; where it cannot,
    // a short one (the wait that ends it is the point).
    auto reloaded = row.listens ? server->reload_sshd(row.edit) : server->reload_sshd(row.edit, std::chrono::seconds(1));
    // Success must match exactly the rows where sshd listens on its port; for the moved row the 1
    // s limit makes the expected failure quick.
    EXPECT_EQ(reloaded.has_value(), row.listens) << (reloaded ? "" : reloaded.error());
    if (row.listens) {
      EXPECT_TRUE(greeting(server->port()).starts_with("SSH-2.0-"));
      auto login = ssh(*server, UserKind::Root, "id -un", server->password(UserKind::Root));
      // With password logins off, root gets no output and a nonzero status.
      EXPECT_EQ(login.out, row.password_login ? "root\n" : "");
      EXPECT_EQ(login.status == 0, row.password_login) << login.err;
    } else {
      // No SSH banner arrives at the old port once sshd listens elsewhere.
      EXPECT_EQ(greeting(server->port()), "");
      // Relays the new port out to show that sshd itself is still running.
      auto other = server->forward(static_cast<std::uint16_t>(std::stoi(elsewhere)));
      ASSERT_TRUE(other) << other.error();
      EXPECT_TRUE(greeting(*other).starts_with("SSH-2.0-")) << "sshd runs, on the other port";
    }
  }
}

TEST(ThrowawayServer, WritesStayInsideAndVanish) {
  // Snapshots taken before any server starts, to show that nothing a server does reaches the
  // host's account files.
  const std::string host_passwd = slurp("/etc/passwd");
  const std::string host_shadow = slurp("/etc/shadow");
  auto a = start_throwaway_server();
  auto b = start_throwaway_server();
  ASSERT_TRUE(a && b);
  // Creates an account, a file, a sudoers entry and a unit, all inside a only.
  run_root(*a,
           "useradd --system rig-extra && mkdir -p /opt/rig-probe && echo inside > /opt/rig-probe/file && "
           "echo 'rig-extra ALL=(ALL) ALL' > /etc/sudoers.d/rig-extra && "
           "mkdir -p /etc/systemd/system && echo '[Unit]' > /etc/systemd/system/rig-probe.service");
  auto inside = a->read_file("/opt/rig-probe/file");
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(*inside, "inside\n");
  EXPECT_EQ(run_root(*a, "id -un rig-extra"), "rig-extra\n");

  // Neither the host nor the other server sees any of it.
  EXPECT_FALSE(b->read_file("/opt/rig-probe/file"));
  // None of the paths written in a exist on the host.
  EXPECT_FALSE(fs::exists("/opt/rig-probe"));
  EXPECT_FALSE(fs::exists("/etc/sudoers.d/rig-extra"));
  EXPECT_FALSE(fs::exists("/etc/systemd/system/rig-probe.service"));
  EXPECT_EQ(::getpwnam("rig-extra"), nullptr);
  // rig-sudo exists inside every server, but not in the host's account database.
  EXPECT_EQ(::getpwnam("rig-sudo"), nullptr);
  EXPECT_EQ(slurp("/etc/passwd"), host_passwd);
  EXPECT_EQ(slurp("/etc/shadow"), host_shadow);

  // After stop, read_file fails because the server refuses commands; a new server does not inherit
  // a's file.
  ASSERT_TRUE(a->stop());
  EXPECT_FALSE(a->read_file("/opt/rig-probe/file"));
  auto fresh = start_throwaway_server();
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->read_file("/opt/rig-probe/file"));
  EXPECT_EQ(slurp("/etc/passwd"), host_passwd);
}

TEST(ThrowawayServer, SmallDiskFillsUpForReal) {
  auto server = start_throwaway_server({.disk_size = "48m"});
  ASSERT_TRUE(server);
  // df -Pk reports 1024-byte blocks; row 2 is / and fields 2 and 4 are total and available. With
  // disk_size "48m" the total must be 48 * 1024 = 49152.
  std::istringstream df(run_root(*server, "df -Pk / | awk 'NR==2 {print $2, $4}'"));
  long total = 0, available = 0;
  df >> total >> available;
  EXPECT_EQ(total, 48 * 1024);
  EXPECT_LE(available, 48 * 1024);
  // Writing 64 MiB onto a 48 MiB disk must fail with ENOSPC.
  auto fill = server->run_as_root("dd if=/dev/zero of=/opt/fill bs=1M count=64");
  ASSERT_TRUE(fill);
  EXPECT_NE(fill->status, 0);
  EXPECT_NE(fill->err.find("No space left on device"), std::string::npos) << fill->err;
}

// The unit exercises User/Group, an Environment value that is quoted and contains a space, and a
// RuntimeDirectory with mode 0750; the probe's log line shows each of these.
constexpr const char* kUnit =
    "[Unit]\nDescription=rig probe\n\n[Service]\nType=simple\nUser=rig-probe\nGroup=rig-probe\n"
    "Environment=PROBE_CONFIG=/etc/rig-probe.conf \"PROBE_NOTE=two words\"\n"
    "ExecStart=/opt/rig-probe/run 4242\nRuntimeDirectory=rig-probe\nRuntimeDirectoryMode=0750\n"
    "Restart=always\nNoNewPrivileges=yes\n\n[Install]\nWantedBy=multi-user.target\n";

TEST(ThrowawayServer, StandInSystemctlRunsTheUnitAsAPlainProcess) {
  auto server = start_throwaway_server();
  ASSERT_TRUE(server);
  // The probe script logs its identity, environment and argument to stderr, then execs sleep
  // "4242.5" so that it can be found in /proc. The quoted 'UNIT' heredoc writes kUnit without
  // shell expansion.
  run_root(*server, std::string("useradd --system --no-create-home rig-probe && mkdir -p /opt/rig-probe && "
                                "printf '%s' '#!/bin/sh\n"
                                "echo \"as $(id -un):$(id -gn) config=$PROBE_CONFIG note=$PROBE_NOTE arg=$1\" >&2\n"
                                "exec sleep \"$1.5\"\n' > /opt/rig-probe/run && chmod 0755 /opt/rig-probe/run && "
                                "cat > /etc/systemd/system/rig-probe.service <<'UNIT'\n") +
                        kUnit + "UNIT\n");

  // The service script of an installation, over ssh as the sudo user.
  const std::string service =
      "systemctl daemon-reload && systemctl reset-failed rig-probe 2>/dev/null; "
      "systemctl enable rig-probe && systemctl restart rig-probe";
  // Runs as an installer would: over ssh, as rig-nopass, through sudo -n.
  auto started = ssh(*server, UserKind::SudoNoPassword, "sudo -n sh -c '" + service + "'");
  EXPECT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(run_root(*server, "systemctl is-active rig-probe; systemctl is-enabled rig-probe"), "active\nenabled\n");
  EXPECT_EQ(run_root(*server, "stat -c '%U %a' /run/rig-probe"), "rig-probe 750\n");
  // The server's systemctl logs each call's verb and unit, one per line, so the two queries just
  // made appear at the end as well.
  EXPECT_EQ(run_root(*server, "cat /run/rig-systemd/calls"),
            "daemon-reload\nreset-failed rig-probe\nenable rig-probe\nrestart rig-probe\n"
            "is-active rig-probe\nis-enabled rig-probe\n");
  std::string journal;
  // The journal line may show up after the restart returns, so it is polled up to 50 times at 100
  // ms, about 5 s.
  for (int i = 0; i < 50 && journal.empty(); ++i) {
    journal = run_root(*server, "journalctl -u rig-probe -n 20 --no-pager | grep '^as ' || true");
    if (journal.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(journal, "as rig-probe:rig-probe config=/etc/rig-probe.conf note=two words arg=4242\n");
  EXPECT_TRUE(process_running("sleep 4242.5"));

  // A scripted failure of one verb of one unit.
  run_root(*server, "echo 'rig: restart refused' > /run/rig-systemd/fail/rig-probe.service.restart");
  // A file named /run/rig-systemd/fail/<unit>.<verb> makes that verb fail with status 1 and the
  // file's text on stderr.
  auto refused = server->run_as_root("systemctl restart rig-probe");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 1);
  EXPECT_EQ(refused->err, "rig: restart refused\n");

  // Units are checked with systemd-analyze; unknown keys and sections fail.
  EXPECT_TRUE(server->verify_units({"/etc/systemd/system/rig-probe.service"}));
  // The unit has an unknown key and an unknown section; verify_units must report both.
  run_root(*server, "printf '[Service]\\nExecStart=/bin/true\\nBogusKey=1\\n[Weird]\\nA=b\\n' > /etc/rig-bad.service");
  auto bad = server->verify_units({"/etc/rig-bad.service"});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("Unknown key 'BogusKey'"), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("Unknown section 'Weird'"), std::string::npos) << bad.error();

  // Stopping the server ends what its units started.
  ASSERT_TRUE(server->stop());
  // The probe's sleep ended with the server, as seen from the test's /proc.
  EXPECT_FALSE(process_running("sleep 4242.5"));
}

}  // namespace
}  // namespace twk::rig
