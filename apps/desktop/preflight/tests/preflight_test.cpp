/*
 * Exercises the preflight from script to report. It checks the script built from the probes'
 * commands, with a status marker line after each command, and the splitting of its output back
 * into one section per probe. It also checks each built-in probe's verdict on sample output, the
 * report's JSON form, and run_preflight itself. The run_preflight tests pass in the command runner
 * as a callback: either a real local sh, or a scripted one that records or counts calls and fails
 * chosen runs. That lets them see when the single script gives way to one run per probe, and how
 * failed or timed-out runs become commandFailed checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/desktop/installer/steps.h"
#include "apps/desktop/preflight/preflight.h"
#include "apps/desktop/preflight/tests/run_to_end.h"
#include "base/shell_quote.h"
#include "base/text.h"
#include "tests/rig/throwaway_server.h"

namespace twk::desktop {
namespace {

using Params = std::map<std::string, std::string>;

// Looks up a built-in probe by id. An unknown id throws, so a mistyped id fails the test instead
// of checking nothing.
const PreflightProbe& probe(std::string_view id) {
  for (const auto& p : preflight_probes())
    if (p->id() == id) return *p;
  throw std::runtime_error("no probe " + std::string(id));
}

// Wraps text as a run's stdout, leaving stderr and the exit status as an ExecOutput starts them.
// This is the shape evaluate and the scripted runners hand over.
ExecOutput out(std::string text) {
  ExecOutput o;
  o.stdout = std::move(text);
  return o;
}

// Runs a command through the local sh, as the login shell of a server would.
asio::awaitable<expected<ExecOutput, SshError>> local_sh(std::string_view command) {
  // Any failure of run_command, whatever its cause, is reported as an SSH time-out, the only error
  // kind this helper produces.
  auto r = rig::run_command({"sh", "-c", std::string(command)}, {}, std::chrono::seconds(60));
  if (!r) co_return twk::unexpected(SshError::of(SshError::Kind::Timeout));
  ExecOutput o;
  o.stdout = r->out;
  o.stderr = r->err;
  // The shell's exit status becomes the unsigned 32-bit status that the marker lines also carry.
  o.exit_status = static_cast<std::uint32_t>(r->status);
  co_return o;
}

// The exact script text pins the order of the ten commands. Sections are later matched to probes
// by position, so the order here must match the id list checked below.
TEST(PreflightScript, IsTheTenCommandsEachFollowedByItsMarkerLine) {
  // The leading line feed ends the command's own line. printf then prints a line feed, the marker
  // and the previous command's status ($?), so the marker starts a line even when the command's
  // output has no final line feed.
  const std::string marker = "\nprintf '\\n@@tarnwick-check:%s\\n' \"$?\"\n";
  const std::string expected =
      "cat /etc/os-release" + marker + "uname -m" + marker +
      "id -u; if command -v sudo >/dev/null 2>&1; then if sudo -n true 2>/dev/null; then echo SUDO_NOPASS; "
      "else v=$(LC_ALL=C sudo -n -v 2>&1); case \"$v\" in *'may not run sudo'*|*'not in the sudoers'*) "
      "echo SUDO_NONE;; *) echo SUDO_PASSWORD;; esac; fi; else echo SUDO_MISSING; fi" +
      marker + "df -Pk /" + marker + "grep MemTotal /proc/meminfo" + marker + "ps -p 1 -o comm=" + marker +
      "timeout 6 bash -c '</dev/tcp/deb.debian.org/443' >/dev/null 2>&1 && echo ONLINE || echo OFFLINE" + marker +
      "timedatectl show -p NTPSynchronized --value 2>/dev/null || echo unknown" + marker +
      "d=$(findmnt -no SOURCE / 2>/dev/null); [ -n \"$d\" ] || d=$(df -P / 2>/dev/null | awk 'NR==2 {print $1}'); "
      "echo \"$d\"; cat /sys/firmware/devicetree/base/model 2>/dev/null | tr -d '\\0'; echo" +
      marker +
      person_account_test() +
      "; if [ -n \"$person\" ]; then echo TAKEN; fi; "
      "if [ -e /opt/tarnwick/tarnwick-agent ]; then echo PRESENT; else echo ABSENT; fi; "
      "test -e /var/lib/tarnwick/install && echo UNFINISHED || true" +
      marker;
  EXPECT_EQ(build_preflight_script(preflight_probes()), expected);
  // Probe ids in the order their commands appear in the script; section i belongs to the probe at
  // index i.
  std::vector<std::string_view> ids;
  for (const auto& p : preflight_probes()) ids.push_back(p->id());
  EXPECT_EQ(ids, (std::vector<std::string_view>{"os", "arch", "privileges", "disk", "memory", "systemd", "internet",
                                                 "time", "storage", "existingAgent"}));
}

TEST(PreflightScript, RunThroughALocalShellSplitsIntoTenSections) {
  // Runs the real script on the test machine, so the expectations below assume an x86_64 host with
  // nothing under /opt/tarnwick.
  auto run = rig::run_command({"sh", "-c", build_preflight_script(preflight_probes())}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error();
  auto sections = split_preflight_output(run->out);
  // Ten sections, one per probe, are what let the runner judge each probe from the single run.
  ASSERT_EQ(sections.size(), 10u) << run->out;
  // The printf's own line feed in front of the marker adds an empty line.
  EXPECT_EQ(sections[1].stdout, "x86_64\n\n");
  // Section 3 is df -Pk, whose header line contains "Available".
  EXPECT_NE(sections[3].stdout.find("Available"), std::string::npos);
  // Section 9 is the existingAgent command, which prints ABSENT here.
  EXPECT_EQ(sections[9].stdout, "ABSENT\n\n");
  for (const auto& s : sections) {
    EXPECT_TRUE(s.exit_status.has_value());
    // No marker text leaks into any section, and each section got a parsed status.
    EXPECT_EQ(s.stdout.find("@@tarnwick-check:"), std::string::npos);
  }
}

// A marker line, once trimmed, is the marker followed by an optional "+" and decimal digits up to
// 4294967295. It ends the section begun after the previous marker, even when its number is bad
// (giving no status) or it has no final line feed. Text after the last marker is dropped, as is
// output with no marker at all. A marker text that does not start its line stays inside the
// section, and CRs before line feeds are dropped.
TEST(PreflightSplit, CutsAtMarkerLinesAndParsesTheirStatus) {
  struct Case {
    std::string output;
    std::vector<std::pair<std::string, std::optional<std::uint32_t>>> sections;
  };
  // Each case pairs raw output with the expected sections, as stdout text and status; for example
  // 4294967296 is one past the 32-bit limit and so yields no status.
  const Case cases[] = {
      {"", {}},
      {"a\nb\n\n@@tarnwick-check:0\n", {{"a\nb\n\n", 0}}},
      // No final line feed on the command's output: the printf's own line
      // feed puts the marker on a line of its own.
      {"x86_64\n@@tarnwick-check:0\n\n@@tarnwick-check:1\n", {{"x86_64\n", 0}, {"\n", 1}}},
      {"a\r\n\r\n@@tarnwick-check:7\r\nafter\n", {{"a\n\n", 7}}},
      {"  @@tarnwick-check: +12  \n", {{"", 12}}},
      {"@@tarnwick-check:4294967295\n@@tarnwick-check:4294967296\n", {{"", 4294967295u}, {"", std::nullopt}}},
      {"@@tarnwick-check:-1\n@@tarnwick-check:+\n@@tarnwick-check:\n@@tarnwick-check:1x",
       {{"", std::nullopt}, {"", std::nullopt}, {"", std::nullopt}, {"", std::nullopt}}},
      {"  keep  \nx @@tarnwick-check:1\n@@tarnwick-check:2", {{"  keep  \nx @@tarnwick-check:1\n", 2}}},
      {"no marker at all\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto sections = split_preflight_output(c.output);
    ASSERT_EQ(sections.size(), c.sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
      EXPECT_EQ(sections[i].stdout, c.sections[i].first);
      // The splitter only sees stdout, so every section's stderr stays empty.
      EXPECT_EQ(sections[i].stderr, "");
      EXPECT_EQ(sections[i].exit_status, c.sections[i].second);
    }
  }
}

// One probe input and its expected verdict: status, message key and the parameters filled into the
// message.
struct CheckCase {
  std::string output;
  CheckStatus status;
  std::string_view key;
  Params params;
};

// Feeds each case's output to the named probe as stdout and compares the whole result. Statuses
// are compared through their text form.
void expect_checks(std::string_view id, const std::vector<CheckCase>& cases) {
  for (const auto& c : cases) {
    // Tags any failure with the probe id and the input that caused it.
    SCOPED_TRACE(std::string(id) + ": " + c.output);
    auto result = probe(id).evaluate(out(c.output));
    EXPECT_EQ(result.id, id);
    EXPECT_EQ(check_status_text(result.status), check_status_text(c.status));
    EXPECT_EQ(result.message_key, c.key);
    EXPECT_EQ(result.params, c.params);
  }
}

constexpr auto Pass = CheckStatus::Pass;
constexpr auto Warn = CheckStatus::Warn;
constexpr auto Fail = CheckStatus::Fail;

TEST(PreflightChecks, Os) {
  const std::string supported = "22.04, 24.04, 26.04";
  // ID must be exactly "ubuntu", in lower case. Spaces around the key and "=" and surrounding
  // quotes, even doubled, are stripped. A later ID line overrides an earlier one, and ID_LIKE does
  // not count. VERSION_ID must be in the supported list, and a missing version fails as
  // unsupported. "name" is PRETTY_NAME, or empty.
  expect_checks("os", {
      {"NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"24.04\"\nPRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\n", Pass, "os.supported",
       {{"name", "Ubuntu 24.04.1 LTS"}, {"supported", supported}}},
      {"ID=ubuntu\r\nVERSION_ID=22.04\r\n", Pass, "os.supported", {{"name", ""}, {"supported", supported}}},
      {" ID = \"\"ubuntu\"\" \nVERSION_ID=\"26.04\"", Pass, "os.supported", {{"name", ""}, {"supported", supported}}},
      {"ID=ubuntu\nVERSION_ID=\"24.10\"\nPRETTY_NAME=Ubuntu 24.10\n", Fail, "os.unsupportedVersion",
       {{"name", "Ubuntu 24.10"}, {"supported", supported}}},
      {"ID=ubuntu\n", Fail, "os.unsupportedVersion", {{"name", ""}, {"supported", supported}}},
      {"ID=ubuntu\nVERSION_ID=24.04\nID=debian\n", Fail, "os.notUbuntu", {{"name", ""}, {"supported", supported}}},
      {"ID=debian\nID_LIKE=ubuntu\nVERSION_ID=\"24.04\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", Fail,
       "os.notUbuntu", {{"name", "Debian GNU/Linux 12 (bookworm)"}, {"supported", supported}}},
      {"ID=Ubuntu\nVERSION_ID=24.04\n", Fail, "os.notUbuntu", {{"name", ""}, {"supported", supported}}},
      {"ID ubuntu\n", Fail, "os.notUbuntu", {{"name", ""}, {"supported", supported}}},
      {"", Fail, "os.notUbuntu", {{"name", ""}, {"supported", supported}}},
  });
}

TEST(PreflightChecks, Arch) {
  // After trimming, only x86_64 and aarch64 pass; other spellings such as amd64 fail and echo the
  // trimmed text back as "arch".
  expect_checks("arch", {
      {"x86_64\n", Pass, "arch.supported", {{"arch", "x86_64"}}},
      {"  aarch64\r\n", Pass, "arch.supported", {{"arch", "aarch64"}}},
      {"amd64\n", Fail, "arch.unsupported", {{"arch", "amd64"}}},
      {"armv7l\n", Fail, "arch.unsupported", {{"arch", "armv7l"}}},
      {"", Fail, "arch.unsupported", {{"arch", ""}}},
  });
}

TEST(PreflightChecks, Privileges) {
  // A trimmed first line of exactly "0" is root ("00" is not). Otherwise the trimmed,
  // case-sensitive sudo token decides, and sudo with a password still passes at this stage.
  expect_checks("privileges", {
      {"0\n", Pass, "privileges.root", {}},
      {" 0 \nSUDO_MISSING\n", Pass, "privileges.root", {}},
      {"1000\nSUDO_NOPASS\n", Pass, "privileges.sudoNoPassword", {}},
      {"1000\r\n SUDO_PASSWORD \r\n", Pass, "privileges.sudoPassword", {}},
      {"1000\nSUDO_MISSING\n", Fail, "privileges.none", {}},
      {"1000\nSUDO_NONE\n", Fail, "privileges.none", {}},
      {"1000\n", Fail, "privileges.none", {}},
      {"00\nsudo_nopass\n", Fail, "privileges.none", {}},
      {"", Fail, "privileges.none", {}},
  });
}

TEST(PreflightChecks, Disk) {
  const std::string header = "Filesystem 1024-blocks Used Available Capacity Mounted on\n";
  // Builds df -Pk output with `available` in the fourth column, in KiB. The floor is 2 GiB,
  // 2097152 KiB. 2097151 fails yet shows "2.0", because freeGb is rounded to one decimal, and
  // 1572864 is 1.5 GiB.
  auto row = [&](std::string available) { return header + "/dev/sda1 41152736 1234 " + available + " 9% /\n"; };
  expect_checks("disk", {
      {row("2097152"), Pass, "disk.enough", {{"freeGb", "2.0"}, {"minGb", "2.0"}}},
      {row("2097151"), Fail, "disk.low", {{"freeGb", "2.0"}, {"minGb", "2.0"}}},
      {row("1572864"), Fail, "disk.low", {{"freeGb", "1.5"}, {"minGb", "2.0"}}},
      {row("+36028797018963968"), Pass, "disk.enough", {{"freeGb", "34359738368.0"}, {"minGb", "2.0"}}},
      {row("0"), Fail, "disk.low", {{"freeGb", "0.0"}, {"minGb", "2.0"}}},
      // 0.25 and 0.75 GiB: ties go to the even digit, as printf rounds them.
      {row("262144"), Fail, "disk.low", {{"freeGb", "0.2"}, {"minGb", "2.0"}}},
      {row("786432"), Fail, "disk.low", {{"freeGb", "0.8"}, {"minGb", "2.0"}}},
      {row("18446744073709551616"), Warn, "disk.unknown", {}},
      {row("-5"), Warn, "disk.unknown", {}},
      {header + "/dev/sda1 41152736 1234\n", Warn, "disk.unknown", {}},
      {header, Warn, "disk.unknown", {}},
      {"", Warn, "disk.unknown", {}},
  });
}

TEST(PreflightChecks, Memory) {
  // 524288 kB (512 MiB) is the floor for Warn and 1048576 kB (1 GiB) for Pass. 16318520 kB is
  // about 15.56 GiB, shown as "15.6". Unparsable or missing numbers give a Warn, not a Fail.
  expect_checks("memory", {
      {"MemTotal:         524287 kB\n", Fail, "memory.tooLow", {{"minMb", "512"}, {"totalGb", "0.5"}}},
      {"MemTotal:         524288 kB\n", Warn, "memory.low", {{"minMb", "512"}, {"totalGb", "0.5"}}},
      {"MemTotal:        1048575 kB\n", Warn, "memory.low", {{"minMb", "512"}, {"totalGb", "1.0"}}},
      {"MemTotal:        1048576 kB\n", Pass, "memory.enough", {{"minMb", "512"}, {"totalGb", "1.0"}}},
      {"MemTotal:       16318520 kB\n", Pass, "memory.enough", {{"minMb", "512"}, {"totalGb", "15.6"}}},
      {"MemTotal: lots\n", Warn, "memory.unknown", {}},
      {"MemTotal:\n", Warn, "memory.unknown", {}},
      {"", Warn, "memory.unknown", {}},
  });
}

TEST(PreflightChecks, SystemdInternetTime) {
  // Only the exact text "systemd" passes; anything else fails and reports the trimmed output as
  // "init".
  expect_checks("systemd", {
      {"systemd\n", Pass, "systemd.present", {}},
      {"init\n", Fail, "systemd.missing", {{"init", "init"}}},
      {"", Fail, "systemd.missing", {{"init", ""}}},
  });
  // Only the exact, case-sensitive ONLINE passes; everything else, including empty output, is only
  // a warning.
  expect_checks("internet", {
      {"ONLINE\n", Pass, "internet.online", {}},
      {"OFFLINE\n", Warn, "internet.offline", {}},
      {"online\n", Warn, "internet.offline", {}},
      {"", Warn, "internet.offline", {}},
  });
  // "yes" passes, "no" warns as not synced, and anything else warns as unknown.
  expect_checks("time", {
      {"yes\n", Pass, "time.synced", {}},
      {"no\n", Warn, "time.notSynced", {}},
      {"unknown\n", Warn, "time.unknown", {}},
      {"", Warn, "time.unknown", {}},
  });
}

TEST(PreflightChecks, Storage) {
  const std::string pi = "Raspberry Pi 4 Model B Rev 1.4";
  // The first line is the root device and the next non-empty line, trimmed, is the board model. An
  // mmc device warns as an SD card even on a Pi. Otherwise a model naming a Raspberry Pi, in any
  // letter case, passes with its own key. Empty output shows the device as an em dash (U+2014).
  expect_checks("storage", {
      {"/dev/mmcblk0p2\n" + pi + "\n", Warn, "storage.sdCard", {{"device", "/dev/mmcblk0p2"}, {"model", pi}}},
      {"/dev/sda2\n\n  " + pi + "  \n", Pass, "storage.raspberryPi", {{"device", "/dev/sda2"}, {"model", pi}}},
      {"/dev/sda2\nRASPBERRY PI 5\n", Pass, "storage.raspberryPi",
       {{"device", "/dev/sda2"}, {"model", "RASPBERRY PI 5"}}},
      {"/dev/mmc-root\n\n", Warn, "storage.sdCard", {{"device", "/dev/mmc-root"}, {"model", ""}}},
      {"/dev/nvme0n1p2\n\n", Pass, "storage.ok", {{"device", "/dev/nvme0n1p2"}, {"model", ""}}},
      {"", Pass, "storage.ok", {{"device", "\u2014"}, {"model", ""}}},
  });
}

TEST(PreflightChecks, ExistingAgent) {
  // The precedence is TAKEN over PRESENT over UNFINISHED over absent, and only TAKEN blocks
  // installation.
  expect_checks("existingAgent", {
      {"ABSENT\n", Pass, "existingAgent.absent", {}},
      // A person's account of the agent's name is no installation of ours.
      {"TAKEN\n", Fail, "existingAgent.accountTaken", {}},
      {"TAKEN\nPRESENT\nUNFINISHED\n", Fail, "existingAgent.accountTaken", {}},
      {"ABSENT\nUNFINISHED\n", Warn, "existingAgent.unfinished", {}},
      {"PRESENT\nUNFINISHED\n", Warn, "existingAgent.present", {}},
      {"PRESENT\n", Warn, "existingAgent.present", {}},
      {"", Pass, "existingAgent.absent", {}},
  });
}

// Checks keep their order and each object's keys come in a fixed order. Params come out sorted by
// name: minGb is given first but written after freeGb.
TEST(PreflightReportJson, KeepsKeyOrderAndSortsParams) {
  PreflightReport report;
  report.checks = {
      {"disk", CheckStatus::Fail, "disk.low", {{"minGb", "2.0"}, {"freeGb", "1.5"}}},
      {"time", CheckStatus::Warn, "time.unknown", {}},
  };
  report.can_install = false;
  EXPECT_EQ(json::write_compact(preflight_report_value(report)),
            R"({"checks":[{"id":"disk","status":"fail","messageKey":"disk.low","params":{"freeGb":"1.5",)"
            R"("minGb":"2.0"}},{"id":"time","status":"warn","messageKey":"time.unknown","params":{}}],)"
            R"("canInstall":false})");
}

// A probe of its own for the runner: passes when its command printed "fine".
class EchoProbe final : public PreflightProbe {
 public:
  EchoProbe(std::string_view id, std::string command) : id_(id), command_(std::move(command)) {}
  std::string_view id() const override { return id_; }
  std::string_view command() const override { return command_; }
  // Trimming lets the line feed from echo, and the empty line the marker adds, still read as
  // "fine".
  PreflightCheck evaluate(const ExecOutput& o) const override {
    bool clean = trim_ascii(o.stdout) == "fine";
    return {id_, clean ? CheckStatus::Pass : CheckStatus::Warn, clean ? "echo.fine" : "echo.other", {}};
  }

 private:
  // A view into the id passed to the constructor, so that text must outlive the probe; the tests
  // pass string literals.
  std::string_view id_;
  std::string command_;
};

// The message keys of a report's checks, in their order.
std::vector<std::string> message_keys(const PreflightReport& report) {
  std::vector<std::string> keys;
  for (const auto& check : report.checks) keys.emplace_back(check.message_key);
  return keys;
}

using Keys = std::vector<std::string>;

// The script runs once and splits into one section per probe, so each probe is judged from its
// section and only one command is ever sent.
TEST(PreflightRun, OneScriptWhenItsSectionsMatch) {
  PreflightProbes probes = {std::make_shared<EchoProbe>("a", "echo fine"),
                            std::make_shared<EchoProbe>("b", "printf fine; false")};
  std::vector<std::string> commands;
  // run_to_end drives the run_preflight coroutine to completion on an io_context of its own.
  auto report = run_to_end(run_preflight(probes, [&](std::string_view command) {
    commands.emplace_back(command);
    return local_sh(command);
  }));
  EXPECT_EQ(commands, Keys{build_preflight_script(probes)});
  // "printf fine" ends without a line feed; its section still reads "fine".
  EXPECT_EQ(message_keys(report), (Keys{"echo.fine", "echo.fine"}));
  EXPECT_TRUE(report.can_install);
}

// The command run the way the checks run it over SSH (under sh, behind the
// run's start line, sh_run), after the login shell printed `greeting`; the
// outputs from the start line on.
asio::awaitable<expected<ExecOutput, SshError>> greeted(std::string greeting, std::string command) {
  // printf uses the greeting as its format, so a greeting with "%" or a backslash would not print
  // as written; the greetings below have neither. The start line comes from the marked script,
  // after the greeting.
  auto run = co_await local_sh("printf '" + greeting + "'; " + sh_command(sh_marked_script(command)));
  // A failed run is passed on unchanged, with nothing stripped.
  if (!run) co_return run;
  co_return without_login_noise(std::move(*run));
}

TEST(PreflightRun, WhatTheLoginShellPrintsBeforeTheScriptIsNotTheFirstCheck) {
  // A greeting without a final line feed, as a .bashrc may print it.
  PreflightProbes probes = {std::make_shared<EchoProbe>("a", "echo fine"),
                            std::make_shared<EchoProbe>("b", "echo fine")};
  // Greetings with and without a final line feed, an empty one, and one holding a marker line.
  // Each must be cut off before the start line, or it would land in the first section or add a
  // section.
  for (const char* greeting : {"Welcome!", "Welcome!\n", "", "line one\n@@tarnwick-check:0\nmore"}) {
    SCOPED_TRACE(greeting);
    std::vector<std::string> commands;
    auto report = run_to_end(run_preflight(probes, [&](std::string_view command) {
      commands.emplace_back(command);
      return greeted(greeting, std::string(command));
    }));
    // The script has no start line of its own: the run's is the only one.
    EXPECT_EQ(commands, Keys{build_preflight_script(probes)});
    EXPECT_EQ(message_keys(report), (Keys{"echo.fine", "echo.fine"}));
  }
}

TEST(PreflightRun, AProbePrintingTheMarkerMakesItRunEachCommandAlone) {
  // Probe b prints a marker line itself, so the script yields four sections for three probes. The
  // runner then drops the script's result and runs each command alone.
  PreflightProbes probes = {std::make_shared<EchoProbe>("a", "echo fine"),
                            std::make_shared<EchoProbe>("b", "echo '@@tarnwick-check:0'; echo fine"),
                            std::make_shared<EchoProbe>("c", "echo fine")};
  std::vector<std::string> commands;
  auto report = run_to_end(run_preflight(probes, [&](std::string_view command) {
    commands.emplace_back(command);
    return local_sh(command);
  }));
  // The script, then each probe's command alone.
  EXPECT_EQ(commands,
            (Keys{build_preflight_script(probes), "echo fine", "echo '@@tarnwick-check:0'; echo fine", "echo fine"}));
  // The second check reads the whole output of its own run.
  EXPECT_EQ(message_keys(report), (Keys{"echo.fine", "echo.other", "echo.fine"}));
  // b's Warn does not block installation.
  EXPECT_TRUE(report.can_install);
}

TEST(PreflightRun, FailedRunsGiveCommandFailedPerCheck) {
  // The script run fails; then the second probe's own run fails too.
  int calls = 0;
  // The first call is the script; its failure sends every probe to a run of its own, 1 + 10 = 11
  // calls. Only arch's own run fails. Empty output makes os fail, and memory's 2097152 kB (2 GiB)
  // passes.
  auto report = run_to_end(run_preflight(preflight_probes(), [&](std::string_view command)
                                             -> asio::awaitable<expected<ExecOutput, SshError>> {
    ++calls;
    if (calls == 1) co_return twk::unexpected(SshError::of(SshError::Kind::Protocol, "channel refused"));
    if (command == "uname -m") co_return twk::unexpected(SshError::of(SshError::Kind::Protocol, "channel refused"));
    co_return out(command == "grep MemTotal /proc/meminfo" ? "MemTotal: 2097152 kB\n" : "");
  }));
  EXPECT_EQ(calls, 11);
  ASSERT_EQ(report.checks.size(), 10u);
  // The checks whose own runs say something, by id.
  const PreflightCheck rows[] = {
      {"os", CheckStatus::Fail, "os.notUbuntu", {}},
      {"arch", CheckStatus::Fail, "commandFailed", {{"code", "SSH_PROTOCOL"}}},
      {"memory", CheckStatus::Pass, "memory.enough", {}},
  };
  for (const auto& row : rows) {
    auto it = std::find_if(report.checks.begin(), report.checks.end(),
                           [&](const PreflightCheck& c) { return c.id == row.id; });
    ASSERT_NE(it, report.checks.end()) << row.id;
    // Only the commandFailed row is compared whole, since the other rows list no parameters.
    if (row.message_key == "commandFailed") EXPECT_EQ(*it, row);
    else EXPECT_EQ(it->message_key, row.message_key) << row.id;
  }
  EXPECT_FALSE(report.can_install);

  // A connection that is gone: every run fails, ten commandFailed checks. A
  // server that froze: once a run has timed out (the script's, or a check's
  // own in the fallback) nothing more is run, and every check not yet judged
  // fails with the time-out at once.
  struct Ended {
    const char* name;
    SshError::Kind kind;
    // Counts runs from 1 and includes the script's; for example 4 is the script plus the first
    // three checks' own runs.
    int timed_out_call;  // the run that times out; 0: every run fails with `kind`
    int calls;
    // With a time-out on call 4, checks 0 and 1 were judged from their own runs, and checks 2 to 9
    // fail without running.
    std::size_t judged;  // checks judged from their own output before the time-out
    const char* code;
  };
  const Ended ended[] = {
      {"gone", SshError::Kind::Protocol, 0, 11, 0, "SSH_PROTOCOL"},
      {"frozen during the script", SshError::Kind::Timeout, 1, 1, 0, "SSH_TIMEOUT"},
      {"frozen during the third check", SshError::Kind::Timeout, 4, 4, 2, "SSH_TIMEOUT"},
  };
  for (const Ended& e : ended) {
    SCOPED_TRACE(e.name);
    int runs = 0;
    auto dead = run_to_end(run_preflight(preflight_probes(), [&](std::string_view)
                                             -> asio::awaitable<expected<ExecOutput, SshError>> {
      ++runs;
      if (e.timed_out_call == 0) co_return twk::unexpected(SshError::of(e.kind, "connection closed"));
      if (runs == e.timed_out_call) co_return twk::unexpected(SshError::of(SshError::Kind::Timeout));
      co_return out("");  // no markers: the script gives way to one run per check
    }));
    EXPECT_EQ(runs, e.calls);
    ASSERT_EQ(dead.checks.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      if (i < e.judged)
        EXPECT_NE(dead.checks[i].message_key, "commandFailed");
      else
        EXPECT_EQ(dead.checks[i], (PreflightCheck{preflight_probes()[i]->id(), CheckStatus::Fail, "commandFailed",
                                                  {{"code", e.code}}}));
    }
    EXPECT_FALSE(dead.can_install);
  }
}

TEST(PreflightRun, AFailedSeparateRunFailsOnlyItsCheck) {
  // The script's sections do not match, so each check runs alone; the third
  // check's channel is refused, the others still run and are judged.
  int calls = 0;
  // The script's empty output has no markers, so each probe runs alone. Call 4 is the third
  // probe's run (index 2), the only one that fails.
  auto report = run_to_end(run_preflight(preflight_probes(), [&](std::string_view)
                                             -> asio::awaitable<expected<ExecOutput, SshError>> {
    ++calls;
    if (calls == 4) co_return twk::unexpected(SshError::of(SshError::Kind::Protocol, "channel refused"));
    co_return out("");
  }));
  EXPECT_EQ(calls, 11);
  ASSERT_EQ(report.checks.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    if (i == 2)
      EXPECT_EQ(report.checks[i],
                (PreflightCheck{preflight_probes()[i]->id(), CheckStatus::Fail, "commandFailed", {{"code", "SSH_PROTOCOL"}}}));
    else
      EXPECT_NE(report.checks[i].message_key, "commandFailed");
  }
  // Installation stays blocked because the commandFailed check is a Fail.
  EXPECT_FALSE(report.can_install);
}

TEST(PreflightRun, SudoWithAPasswordFailsForAKeyLogin) {
  // Builds a report whose privileges check passed with `key` and that may install, for
  // judge_for_login to revise.
  auto with = [](std::string_view key) {
    PreflightReport report;
    report.checks = {{"os", CheckStatus::Pass, "os.supported", {}}, {"privileges", CheckStatus::Pass, key, {}}};
    report.can_install = true;
    return report;
  };
  struct Case {
    std::string_view key;
    bool password_login;
    std::string_view after;
    bool can_install;
  };
  const Case cases[] = {
      {"privileges.sudoPassword", false, "privileges.sudoPasswordKeyLogin", false},
      {"privileges.sudoPassword", true, "privileges.sudoPassword", true},
      {"privileges.sudoNoPassword", false, "privileges.sudoNoPassword", true},
      {"privileges.root", false, "privileges.root", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.password_login ? " password" : " key"));
    PreflightReport report = with(c.key);
    // For a key login (false), sudoPassword becomes the Fail sudoPasswordKeyLogin and clears
    // can_install. A password login and the other keys leave the check as it was.
    judge_for_login(report, c.password_login);
    EXPECT_EQ(report.checks[1].message_key, c.after);
    EXPECT_EQ(report.checks[1].status == CheckStatus::Fail, !c.can_install);
    EXPECT_EQ(report.can_install, c.can_install);
    // The other check is left untouched.
    EXPECT_EQ(report.checks[0].status, CheckStatus::Pass);
  }
}

TEST(PreflightRun, OnlyFailBlocksInstallation) {
  PreflightProbes warn_only = {std::make_shared<EchoProbe>("a", "echo fine"),
                               std::make_shared<EchoProbe>("b", "echo else")};
  // A plain coroutine function such as local_sh can serve as the runner. A check that only warns
  // still leaves installation allowed.
  auto report = run_to_end(run_preflight(warn_only, local_sh));
  EXPECT_EQ(report.checks[1].status, CheckStatus::Warn);
  EXPECT_TRUE(report.can_install);
}

}  // namespace
}  // namespace twk::desktop
