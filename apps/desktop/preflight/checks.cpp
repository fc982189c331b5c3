// The ten checks of the preflight: each a fixed command and the evaluation
// of what it printed. Only the standard output counts; a command that fails
// is judged by its output.
#include <cstdio>

#include "apps/desktop/preflight/preflight.h"
#include "apps/desktop/preflight/text_parts.h"
#include "apps/desktop/installer/steps.h"
#include "base/text.h"

namespace twk::desktop {
namespace {

using namespace preflight_text;
using Params = std::map<std::string, std::string>;

// KiB in one GiB, the divisor gib uses: DISK_MIN_KIB 2097152 / 1048576 gives 2.0, which matches
// the fixed "minGb" param the disk check reports.
constexpr std::uint64_t KIB_PER_GIB = 1048576;
constexpr std::uint64_t DISK_MIN_KIB = 2097152;       // 2 GiB
constexpr std::uint64_t MEMORY_MIN_KIB = 524288;      // 512 MiB
constexpr std::uint64_t MEMORY_ENOUGH_KIB = 1048576;  // 1 GiB

// KiB as GiB with one decimal, as printf's %.1f writes it.
std::string gib(std::uint64_t kib) {
  // 32 bytes hold any uint64 KiB figure as GiB with one decimal; for example 4194304 KiB prints as
  // "4.0" and 104857 KiB as "0.1".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(kib) / static_cast<double>(KIB_PER_GIB));
  return buf;
}

// A missing line reads as empty, so short output falls through to each evaluator's default case
// instead of indexing past the end.
std::string_view line_at(const std::vector<std::string_view>& ls, std::size_t i) {
  return i < ls.size() ? ls[i] : std::string_view();
}

// The id and key are kept as views, so every caller passes string literals, which outlive the
// returned check.
PreflightCheck check(std::string_view id, CheckStatus status, std::string_view key, Params params = {}) {
  return {id, status, key, std::move(params)};
}

// Reads os-release as KEY=VALUE lines, skipping lines without '='; a repeated key keeps its last
// value, and PRETTY_NAME only feeds the "name" param.
PreflightCheck os(std::string_view out) {
  std::string id, version, name;
  bool has_id = false, has_version = false;
  for (std::string_view line : lines(out)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_unicode(line.substr(0, eq));
    std::string_view value = trim_unicode(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    if (key == "ID") {
      id = value;
      has_id = true;
    } else if (key == "VERSION_ID") {
      version = value;
      has_version = true;
    } else if (key == "PRETTY_NAME") {
      name = value;
    }
  }
  // Built before the branches so every outcome, pass or fail, carries the name (possibly empty)
  // and the supported list.
  Params params{{"name", name}, {"supported", "22.04, 24.04, 26.04"}};
  // ID=debian gives os.notUbuntu; ID=ubuntu with VERSION_ID=20.04, or with no VERSION_ID, gives
  // os.unsupportedVersion.
  if (!has_id || id != "ubuntu") return check("os", CheckStatus::Fail, "os.notUbuntu", std::move(params));
  if (has_version && (version == "22.04" || version == "24.04" || version == "26.04"))
    return check("os", CheckStatus::Pass, "os.supported", std::move(params));
  return check("os", CheckStatus::Fail, "os.unsupportedVersion", std::move(params));
}

PreflightCheck arch(std::string_view out) {
  std::string_view a = trim_unicode(out);
  // Exact match after trimming; any other machine name fails and is echoed back as the "arch"
  // param.
  bool ok = a == "x86_64" || a == "aarch64";
  return check("arch", ok ? CheckStatus::Pass : CheckStatus::Fail, ok ? "arch.supported" : "arch.unsupported",
               {{"arch", std::string(a)}});
}

PreflightCheck privileges(std::string_view out) {
  auto ls = lines(out);
  if (trim_unicode(line_at(ls, 0)) == "0") return check("privileges", CheckStatus::Pass, "privileges.root");
  std::string_view sudo = trim_unicode(line_at(ls, 1));
  if (sudo == "SUDO_NOPASS") return check("privileges", CheckStatus::Pass, "privileges.sudoNoPassword");
  if (sudo == "SUDO_PASSWORD") return check("privileges", CheckStatus::Pass, "privileges.sudoPassword");
  return check("privileges", CheckStatus::Fail, "privileges.none");
}

// df -P prints a header, then one data line whose fourth field is the available KiB, e.g.
// "/dev/sda1 41152736 12345 4194304 1% /" gives 4194304, "4.0" and disk.enough.
PreflightCheck disk(std::string_view out) {
  auto ls = lines(out);
  auto ws = words(line_at(ls, 1));
  auto available = ws.size() >= 4 ? parse_unsigned(ws[3]) : std::nullopt;
  // Unparsable output only warns, since the space is unknown rather than known to be short.
  if (!available) return check("disk", CheckStatus::Warn, "disk.unknown");
  bool low = *available < DISK_MIN_KIB;
  return check("disk", low ? CheckStatus::Fail : CheckStatus::Pass, low ? "disk.low" : "disk.enough",
               {{"freeGb", gib(*available)}, {"minGb", "2.0"}});
}

PreflightCheck memory(std::string_view out) {
  // The grep line reads "MemTotal: 700000 kB": the second word is the KiB total, here reported as
  // "0.7" and judged memory.low.
  auto ws = words(out);
  auto total = ws.size() >= 2 ? parse_unsigned(ws[1]) : std::nullopt;
  if (!total) return check("memory", CheckStatus::Warn, "memory.unknown");
  Params params{{"totalGb", gib(*total)}, {"minMb", "512"}};
  // Below 512 MiB fails; from there up to 1 GiB only warns.
  if (*total < MEMORY_MIN_KIB) return check("memory", CheckStatus::Fail, "memory.tooLow", std::move(params));
  if (*total < MEMORY_ENOUGH_KIB) return check("memory", CheckStatus::Warn, "memory.low", std::move(params));
  return check("memory", CheckStatus::Pass, "memory.enough", std::move(params));
}

PreflightCheck systemd(std::string_view out) {
  // ps prints the command name of PID 1; anything but systemd fails and is echoed back as "init".
  std::string_view init = trim_unicode(out);
  if (init == "systemd") return check("systemd", CheckStatus::Pass, "systemd.present");
  return check("systemd", CheckStatus::Fail, "systemd.missing", {{"init", std::string(init)}});
}

PreflightCheck internet(std::string_view out) {
  if (trim_unicode(out) == "ONLINE") return check("internet", CheckStatus::Pass, "internet.online");
  // Being offline only warns; it never blocks installation.
  return check("internet", CheckStatus::Warn, "internet.offline");
}

PreflightCheck time(std::string_view out) {
  std::string_view synced = trim_unicode(out);
  if (synced == "yes") return check("time", CheckStatus::Pass, "time.synced");
  if (synced == "no") return check("time", CheckStatus::Warn, "time.notSynced");
  // The command's fallback "unknown", or any other text, lands here.
  return check("time", CheckStatus::Warn, "time.unknown");
}

PreflightCheck storage(std::string_view out) {
  auto ls = lines(out);
  std::string_view device = trim_unicode(line_at(ls, 0));
  std::string_view model;
  // The model is the first non-blank line after the device; the command strips the firmware
  // string's NUL bytes and adds a trailing line feed.
  for (std::size_t i = 1; i < ls.size() && model.empty(); ++i) model = trim_unicode(ls[i]);
  // An empty device is shown as an em dash so the message has something to print.
  Params params{{"device", device.empty() ? "\u2014" : std::string(device)}, {"model", std::string(model)}};
  // Tested before the model, so a board booting from an SD card warns even when its model names a
  // Raspberry Pi.
  if (device.find("mmcblk") != std::string_view::npos || device.find("/dev/mmc") != std::string_view::npos)
    return check("storage", CheckStatus::Warn, "storage.sdCard", std::move(params));
  if (ascii_lower(model).find("raspberry") != std::string::npos)
    return check("storage", CheckStatus::Pass, "storage.raspberryPi", std::move(params));
  return check("storage", CheckStatus::Pass, "storage.ok", std::move(params));
}

PreflightCheck existing_agent(std::string_view out) {
  // Order sets precedence: a taken account beats the agent's file, which beats the
  // unfinished-install marker; "ABSENT" contains none of these words.
  if (out.find("TAKEN") != std::string_view::npos)
    return check("existingAgent", CheckStatus::Fail, "existingAgent.accountTaken");
  if (out.find("PRESENT") != std::string_view::npos)
    return check("existingAgent", CheckStatus::Warn, "existingAgent.present");
  if (out.find("UNFINISHED") != std::string_view::npos)
    return check("existingAgent", CheckStatus::Warn, "existingAgent.unfinished");
  return check("existingAgent", CheckStatus::Pass, "existingAgent.absent");
}

// Ignores the exit status and passes only standard output to its evaluator, so a failing command
// is judged by what it printed.
class FixedProbe final : public PreflightProbe {
 public:
  using Evaluate = PreflightCheck (*)(std::string_view stdout_text);
  FixedProbe(std::string_view id, std::string command, Evaluate evaluate)
      : id_(id), command_(std::move(command)), evaluate_(evaluate) {}
  std::string_view id() const override { return id_; }
  std::string_view command() const override { return command_; }
  PreflightCheck evaluate(const ExecOutput& output) const override { return evaluate_(output.stdout); }

 private:
  // A view of the literal id passed in preflight_probes.
  std::string_view id_;
  std::string command_;
  Evaluate evaluate_;
};

}  // namespace

const PreflightProbes& preflight_probes() {
  // Built once on first call (a function-local static), then shared by every caller; the order
  // here is the order run_preflight pairs with output sections by index.
  static const PreflightProbes probes = [] {
    // Wraps each probe as a shared pointer to const, the element type PreflightProbes holds.
    auto probe = [](std::string_view id, std::string command, FixedProbe::Evaluate evaluate) {
      return std::make_shared<const FixedProbe>(id, std::move(command), evaluate);
    };
    return PreflightProbes{
        probe("os", "cat /etc/os-release", os),
        probe("arch", "uname -m", arch),
        // When `sudo -n true` fails, `sudo -n -v` tells a user sudo knows
        // (it wants the password) from one it refuses outright ("may not run
        // sudo", "not in the sudoers file"): that one has no way up at all.
        probe("privileges",
              "id -u; if command -v sudo >/dev/null 2>&1; then if sudo -n true 2>/dev/null; then echo SUDO_NOPASS; "
              "else v=$(LC_ALL=C sudo -n -v 2>&1); case \"$v\" in *'may not run sudo'*|*'not in the sudoers'*) "
              "echo SUDO_NONE;; *) echo SUDO_PASSWORD;; esac; fi; else echo SUDO_MISSING; fi",
              privileges),
        probe("disk", "df -Pk /", disk),
        probe("memory", "grep MemTotal /proc/meminfo", memory),
        probe("systemd", "ps -p 1 -o comm=", systemd),
        // Any public package archive that answers on port 443 serves.
        probe("internet",
              "timeout 6 bash -c '</dev/tcp/deb.debian.org/443' >/dev/null 2>&1 && echo ONLINE || echo OFFLINE",
              internet),
        probe("time", "timedatectl show -p NTPSynchronized --value 2>/dev/null || echo unknown", time),
        probe("storage",
              "d=$(findmnt -no SOURCE / 2>/dev/null); [ -n \"$d\" ] || d=$(df -P / 2>/dev/null | awk 'NR==2 "
              "{print $1}'); echo \"$d\"; cat /sys/firmware/devicetree/base/model 2>/dev/null | tr -d '\\0'; echo",
              storage),
        probe("existingAgent",
              // A person's account of the agent user's name: no installation
              // of ours, and none can be made until it is renamed.
              person_account_test() +
              "; if [ -n \"$person\" ]; then echo TAKEN; fi; "
              "if [ -e /opt/tarnwick/tarnwick-agent ]; then echo PRESENT; else echo ABSENT; fi; "
              "test -e /var/lib/tarnwick/install && echo UNFINISHED || true",
              existing_agent),
    };
  }();
  // The reference stays valid for the program's life because it names the static.
  return probes;
}

}  // namespace twk::desktop
