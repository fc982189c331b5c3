/*
 * Runs remote commands as ops on the connection's owner thread. ssh_exec posts an ExecOp that
 * opens a session channel, requests the command, feeds any input and drains both outputs. It
 * resolves the awaited outcome once the channel closes, a libssh call fails or the deadline
 * passes. The sh_ helpers prefix a script with lines that print a start marker on both streams and
 * run it under sh, or under an emptied environment with a fixed PATH. They then cut everything
 * before the marker from a finished run and pass errors through untouched.
 */
#include "apps/desktop/ssh/exec.h"

#include "apps/desktop/ssh/owner.h"
#include "base/shell_quote.h"
#include "base/text.h"

namespace twk::desktop {

namespace {

// Closes and frees a channel the op still owns. When the session is gone, the op releases the
// pointer instead, since freeing the session frees its channels.
struct ChannelDeleter {
  void operator()(ssh_channel c) const {
    if (ssh_channel_is_open(c)) ssh_channel_close(c);
    ssh_channel_free(c);
  }
};
using UniqueChannel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelDeleter>;

class ExecOp : public OwnerOp {
 public:
  ExecOp(OwnerOutcome<expected<ExecOutput, SshError>> out, std::string command,
         std::optional<SecretBuffer> input, SteadyTime deadline)
      : out_(std::move(out)), command_(std::move(command)), input_(std::move(input)), deadline_(deadline) {}

  // Called on every owner turn; true asks for another turn. A stage that libssh answers with
  // SSH_AGAIN returns at once and resumes at the same stage next turn, so Open, Request and Run
  // follow in order across as many turns as needed.
  bool step(SshConnectionOwner& owner) override {
    ssh_session s = owner.session();
    if (!owner.connected()) {
      // A disconnect has freed every channel of the session (ssh_free frees
      // the rest).
      (void)channel_.release();
      return fail(owner.closed_error());
    }
    // Checked before any work on each turn, so a command still running at its deadline ends as
    // Timeout and loses what it had printed.
    if (std::chrono::steady_clock::now() >= deadline_) return fail(SshError::of(SshError::Kind::Timeout));
    if (!channel_) {
      channel_.reset(ssh_channel_new(s));
      if (!channel_) return fail(owner.failure());
      owner.watch(channel_.get());
    }
    if (stage_ == Stage::Open) {
      int rc = ssh_channel_open_session(channel_.get());
      if (rc == SSH_AGAIN) return true;
      if (rc != SSH_OK) return fail(owner.failure());
      stage_ = Stage::Request;
    }
    if (stage_ == Stage::Request) {
      int rc = ssh_channel_request_exec(channel_.get(), command_.c_str());
      if (rc == SSH_AGAIN) return true;
      // A refused request is not an error of its own: the channel then ends
      // or the deadline passes.
      if (rc != SSH_OK && !owner.connected()) return fail(owner.failure());
      stage_ = Stage::Run;
    }
    if (input_) {
      while (sent_ < input_->size()) {
        // Each write is capped by the peer's window, EXEC_INPUT_PIECE and what is left. With a
        // 5000-byte window and 20000 bytes to go, 5000 are sent; the next pass finds no room and
        // waits for a later turn.
        std::size_t room = std::min<std::size_t>({ssh_channel_window_size(channel_.get()), EXEC_INPUT_PIECE,
                                                  input_->size() - sent_});
        if (room == 0) break;
        int n = ssh_channel_write(channel_.get(), input_->data() + sent_, static_cast<uint32_t>(room));
        if (n < 0) {
          SshError error = owner.failure();
          if (!owner.connected()) return fail(std::move(error));
          // The command ended without reading all of its input (a script
          // that stopped early) and its channel closed: the rest is of no
          // use, and what it said and its exit status tell what happened.
          input_.reset();
          break;
        }
        sent_ += static_cast<std::size_t>(n);
        if (n == 0) break;
      }
      // End of file goes only after the last byte, and resetting input_ means it is sent once.
      if (input_ && sent_ == input_->size()) {
        input_.reset();
        // SSH_AGAIN only means the queued end of stream waits for the socket.
        if (ssh_channel_send_eof(channel_.get()) == SSH_ERROR) return fail(owner.failure());
      }
    }
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
      std::string& buffer = is_stderr ? stderr_ : stdout_;
      char chunk[16384];
      for (;;) {
        int n = ssh_channel_read_nonblocking(channel_.get(), chunk, sizeof chunk, is_stderr);
        if (n == SSH_ERROR) return fail(owner.failure());
        if (n <= 0) break;
        // Past EXEC_OUTPUT_LIMIT, reading goes on so the channel can drain and close, but the
        // bytes are dropped. With 1048000 bytes kept and 16384 read, 576 are kept.
        std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), EXEC_OUTPUT_LIMIT - buffer.size());
        buffer.append(chunk, keep);
      }
    }
    if (!ssh_channel_is_closed(channel_.get())) return true;
    if (ssh_get_status(s) & SSH_CLOSED_ERROR) return fail(owner.failure());
    // Even after close, data still buffered on either stream earns another turn to read it, so the
    // result is complete.
    if (ssh_channel_poll(channel_.get(), 0) > 0 || ssh_channel_poll(channel_.get(), 1) > 0) return true;
    // A negative status means none was received, which leaves exit_status empty; both outputs are
    // repaired to valid UTF-8 first.
    int status = ssh_channel_get_exit_status(channel_.get());
    ExecOutput output{repair_utf8(stdout_), repair_utf8(stderr_), std::nullopt};
    if (status >= 0) output.exit_status = static_cast<std::uint32_t>(status);
    finish(out_, expected<ExecOutput, SshError>(std::move(output)));
    return false;
  }

  std::optional<SteadyTime> deadline() const override { return deadline_; }
  void abandon() override {
    (void)channel_.release();  // the session is freed with its channels
    fail(SshError::of(SshError::Kind::Protocol, "соединение закрыто"));
  }

 private:
  enum class Stage { Open, Request, Run };
  bool fail(SshError e) {
    finish(out_, expected<ExecOutput, SshError>(std::unexpect, std::move(e)));
    return false;
  }
  OwnerOutcome<expected<ExecOutput, SshError>> out_;
  std::string command_;
  std::optional<SecretBuffer> input_;
  std::size_t sent_ = 0;
  SteadyTime deadline_;
  UniqueChannel channel_;
  Stage stage_ = Stage::Open;
  std::string stdout_, stderr_;
};

}  // namespace

asio::awaitable<expected<ExecOutput, SshError>> ssh_exec(SshConnection& connection, std::string_view command,
                                                         std::optional<std::string_view> input,
                                                         std::chrono::milliseconds deadline) {
  // The command reaches libssh as a C string, where a NUL would cut it short, so such a command is
  // refused before any channel exists.
  if (command.find('\0') != std::string_view::npos) {
    co_return unexpected(SshError::of(SshError::Kind::Protocol, "команда содержит нулевой байт"));
  }
  auto at = std::chrono::steady_clock::now() + deadline;
  std::optional<SecretBuffer> copy;
  // The input is copied into a SecretBuffer that moves into the op, which reads it on the owner
  // thread after this coroutine has suspended.
  if (input) copy.emplace(*input);
  auto wait = on_owner<expected<ExecOutput, SshError>>(
      connection.owner(), [o = &connection.owner(), cmd = std::string(command), copy = std::move(copy),
                           at](OwnerOutcome<expected<ExecOutput, SshError>> out) mutable {
        o->add(std::make_unique<ExecOp>(std::move(out), std::move(cmd), std::move(copy), at));
      });
  co_return co_await std::move(wait);
}

asio::awaitable<expected<ExecOutput, SshError>> ssh_run(SshConnection& connection, std::string_view command) {
  return ssh_exec(connection, command, std::nullopt, EXEC_TIMEOUT);
}

std::string sh_marked_script(std::string_view script) {
  // A bash that the script starts (bash -c for /dev/tcp) would take itself
  // for the login shell sshd started, since the login shell's exec of sh
  // lowered SHLVL, and would read ~/.bashrc: a greeting in its output, a
  // slow one past the script's time limits. Without the SSH_CLIENT
  // variables it does not.
  std::string out = "unset SSH_CLIENT SSH2_CLIENT; printf '\\n%s\\n' '";
  // The start line sits inside single quotes, once for standard output and once for error output,
  // each after a line feed; the script follows on a line of its own.
  out += SH_START_LINE;
  out += "'; printf '\\n%s\\n' '";
  out += SH_START_LINE;
  out += "' >&2\n";
  out += script;
  return out;
}

std::string sh_clean_command(std::string_view script) {
  // env -i empties the environment and sets only PATH, and /bin/sh is named by path, so no lookup
  // picks the shell. The marked script is quoted as one argument because the login shell parses
  // this line first.
  std::string out = "/usr/bin/env -i PATH=";
  out += SYSTEM_PATH;
  out += " /bin/sh -c ";
  out += shell_quote(sh_marked_script(script));
  return out;
}

// Scans line by line until a trimmed line equals the start line, then returns what follows. For a
// greeting line, the start line and then X, the result is X. A start line with nothing after it
// gives an empty view, and no start line gives the whole output.
std::string_view after_start_line(std::string_view output) {
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t end = output.find('\n', at);
    const std::string_view line = output.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (trim_unicode(line) == SH_START_LINE)
      return end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return output;
}

ExecOutput without_login_noise(ExecOutput output) {
  auto keep_tail = [](std::string& text) {
    const std::string_view rest = after_start_line(text);
    // Erases the prefix so the string keeps only the tail; text without a start line stays whole.
    if (rest.size() != text.size()) text.erase(0, text.size() - rest.size());
  };
  keep_tail(output.stdout);
  keep_tail(output.stderr);
  return output;
}

asio::awaitable<expected<ExecOutput, SshError>> sh_exec(SshConnection& connection, std::string_view script,
                                                        std::optional<std::string_view> input,
                                                        std::chrono::milliseconds deadline) {
  const std::string command = sh_command(sh_marked_script(script));
  auto run = co_await ssh_exec(connection, command, input, deadline);
  // A failed run is returned as it is, with no output to strip.
  if (!run) co_return run;
  co_return without_login_noise(std::move(*run));
}

asio::awaitable<expected<ExecOutput, SshError>> sh_run(SshConnection& connection, std::string_view script) {
  return sh_exec(connection, script, std::nullopt, EXEC_TIMEOUT);
}

asio::awaitable<expected<ExecOutput, SshError>> sh_run_clean(SshConnection& connection, std::string_view script,
                                                              std::chrono::milliseconds deadline) {
  const std::string command = sh_clean_command(script);
  auto run = co_await ssh_exec(connection, command, std::nullopt, deadline);
  if (!run) co_return run;
  co_return without_login_noise(std::move(*run));
}

}  // namespace twk::desktop
