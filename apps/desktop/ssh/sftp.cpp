/*
 * Runs an SFTP client as a state machine on the connection's owner thread. An SftpOp registered
 * with the owner calls SftpChannel::step, which opens the channel, requests the subsystem and
 * sends the init packet. It then flushes queued requests within the channel window, reads replies
 * and hands each reply to the handler stored under its request id. SftpClient methods encode
 * request fields with the wire helpers, queue them through on_owner, and decode the reply type and
 * body that come back. Any failure ends the channel for good, including a missed deadline or the
 * closing flag set by the client's destructor: every waiting and later request gets the stored
 * reason.
 */
#include "apps/desktop/ssh/sftp.h"

#include <map>

#include "apps/desktop/keys/ssh_wire.h"
#include "apps/desktop/ssh/owner.h"

namespace twk::desktop {
namespace {

enum : std::uint8_t {
  FXP_INIT = 1,
  FXP_VERSION = 2,
  FXP_OPEN = 3,
  FXP_CLOSE = 4,
  FXP_WRITE = 6,
  FXP_LSTAT = 7,
  FXP_REMOVE = 13,
  FXP_REALPATH = 16,
  FXP_STATUS = 101,
  FXP_HANDLE = 102,
  FXP_NAME = 104,
  FXP_ATTRS = 105,
};
constexpr std::uint32_t FX_NO_SUCH_FILE = 2;
constexpr std::uint32_t ATTR_SIZE = 0x01;
constexpr std::uint32_t ATTR_UIDGID = 0x02;
constexpr std::uint32_t ATTR_PERMISSIONS = 0x04;
// This is both the largest data slice one write request carries and the most bytes one step passes
// to a single channel write.
constexpr std::size_t WRITE_PIECE = 32768;
// An incoming packet longer than 1 MiB ends the channel instead of being buffered.
constexpr std::size_t MAX_PACKET = 1 << 20;

// The reply to one request: its type and the fields after the request id.
struct Reply {
  std::uint8_t type = 0;
  std::string body;
};
using ReplyHandler = std::move_only_function<void(expected<Reply, std::string>)>;

// The text of a status reply, or nothing for status OK.
std::optional<std::string> status_error(const Reply& r) {
  // A reply of any other type counts as an error here, so callers can pass every reply they did
  // not expect through this function.
  if (r.type != FXP_STATUS) return "неожиданный ответ SFTP";
  wire::Reader in(r.body);
  auto code = in.u32();
  if (!code) return "неполный ответ SFTP";
  if (*code == 0) return std::nullopt;
  auto message = in.string();
  // The server's own text wins. An empty message falls back to the code, so code 4 with no text
  // reads "код ошибки SFTP 4".
  if (message && !message->empty()) return std::string(*message);
  return "код ошибки SFTP " + std::to_string(*code);
}

// The code of a status reply.
std::optional<std::uint32_t> status_code(const Reply& r) {
  // For a reply that is not a status this gives nullopt, which compares unequal to every code;
  // lstat_mode relies on that.
  if (r.type != FXP_STATUS) return std::nullopt;
  wire::Reader in(r.body);
  return in.u32();
}

}  // namespace

// Owner thread only. What goes out may be a file's content (a configuration
// with a password hash): the outgoing buffer is a SecretBuffer, zeroed
// whenever it is released.
class SftpChannel {
 public:
  SftpChannel(OwnerOutcome<expected<void, SshError>> ready, std::chrono::milliseconds timeout)
      : ready_(std::move(ready)), timeout_(timeout), ready_by_(std::chrono::steady_clock::now() + timeout) {}

  // Queues a request; `handler` gets its reply or the channel's failure. The
  // server has the request timeout to answer it.
  void request(std::uint8_t type, std::string_view fields, ReplyHandler handler) {
    // After a failure the handler is answered at once, synchronously, and nothing is queued.
    if (!failure_.empty()) return handler(unexpected(failure_));
    std::uint32_t id = next_id_++;
    // The length counts the type byte, the four-byte id and the fields: 10 bytes of fields give a
    // length of 15.
    wire::put_u32(out_, static_cast<std::uint32_t>(1 + 4 + fields.size()));
    out_.push_back(static_cast<char>(type));
    wire::put_u32(out_, id);
    out_.append(fields);
    // Requests may be queued before the session has started. They wait in `out_` until the init
    // packet is put in front of them.
    pending_.emplace(id, Pending{std::move(handler), std::chrono::steady_clock::now() + timeout_});
  }

  void close() { closing_ = true; }
  // Forgets the channel without freeing it: the session frees it.
  void drop_channel() { channel_ = nullptr; }

  // The earliest moment by which the server owes an answer.
  std::optional<SteadyTime> deadline() const {
    if (!failure_.empty()) return std::nullopt;
    std::optional<SteadyTime> at;
    // Until the server's version arrives, the start deadline also counts.
    if (stage_ != Stage::Ready) at = ready_by_;
    for (const auto& [id, p] : pending_)
      if (!at || p.deadline < *at) at = p.deadline;
    return at;
  }

  bool step(SshConnectionOwner& owner) {
    ssh_session s = owner.session();
    // The flag is set by the client's destructor. Failing answers every pending request and frees
    // the channel.
    if (closing_) return fail("канал SFTP закрыт");
    if (!owner.connected()) {
      drop_channel();  // freed by the disconnect, or later with the session
      return fail(owner.closed_error().text);
    }
    // One missed deadline fails the whole channel, not just the late request.
    if (auto due = deadline(); due && std::chrono::steady_clock::now() >= *due) {
      timed_out_ = true;
      return fail("сервер SFTP не ответил вовремя");
    }
    if (!channel_) {
      channel_ = ssh_channel_new(s);
      if (channel_ == nullptr) return fail(lost_reason(owner));
      owner.watch(channel_);
    }
    if (stage_ == Stage::Open) {
      int rc = ssh_channel_open_session(channel_);
      // SSH_AGAIN leaves the stage as it is, and the call is retried on the owner's next step.
      if (rc == SSH_AGAIN) return true;
      if (rc != SSH_OK) return fail(lost_reason(owner));
      stage_ = Stage::Subsystem;
    }
    if (stage_ == Stage::Subsystem) {
      int rc = ssh_channel_request_subsystem(channel_, "sftp");
      if (rc == SSH_AGAIN) return true;
      if (rc != SSH_OK) return fail(lost_reason(owner));
      // The init packet (length 5: the type byte plus the version word 3) must come before every
      // request. Any requests already queued are copied in behind it.
      SecretBuffer first;
      wire::put_u32(first, 5);
      first.push_back(static_cast<char>(FXP_INIT));
      wire::put_u32(first, 3);
      first.append(out_.view().substr(out_at_));
      out_ = std::move(first);
      out_at_ = 0;
      stage_ = Stage::Version;
    }
    while (out_at_ < out_.size()) {
      // Each write is limited to the smallest of the remote window, the bytes left and 32 KiB. A
      // zero window leaves the rest for a later step.
      std::size_t room = std::min<std::size_t>({ssh_channel_window_size(channel_), out_.size() - out_at_, WRITE_PIECE});
      if (room == 0) break;
      int n = ssh_channel_write(channel_, out_.data() + out_at_, static_cast<uint32_t>(room));
      if (n < 0) return fail(lost_reason(owner));
      if (n == 0) break;
      // A partial write leaves `out_at_` in the middle of the buffer, and the rest goes out on a
      // later step.
      out_at_ += static_cast<std::size_t>(n);
    }
    // The buffer is cleared only once it has gone out whole; until then new requests append behind
    // the unsent tail.
    if (out_at_ == out_.size()) {
      out_.clear();  // zeroes what went out
      out_at_ = 0;
    }
    char chunk[32768];
    for (;;) {
      int n = ssh_channel_read_nonblocking(channel_, chunk, sizeof chunk, 0);
      if (n == SSH_ERROR) return fail(lost_reason(owner));
      // 0, or any negative code other than SSH_ERROR, means there is nothing more to read now.
      if (n <= 0) break;
      in_.append(chunk, static_cast<std::size_t>(n));
    }
    // A packet is a four-byte length followed by the type byte and body it counts. With length 9,
    // the type is byte 4, the body is bytes 5 to 12, and 13 bytes are consumed.
    while (in_.size() >= 5) {
      wire::Reader head(in_);
      // At least five bytes are buffered, so the length word is there.
      std::uint32_t len = *head.u32();
      if (len == 0 || len > MAX_PACKET) return fail("sftp: неверный пакет");
      // An incomplete packet stays buffered until the next step.
      if (in_.size() < 4 + len) break;
      std::uint8_t type = static_cast<std::uint8_t>(in_[4]);
      std::string body = in_.substr(5, len - 1);
      in_.erase(0, 4 + len);
      if (stage_ == Stage::Version) {
        // The first packet must be the version; its body is not examined.
        if (type != FXP_VERSION) return fail("sftp: сервер не начал сеанс");
        stage_ = Stage::Ready;
        finish(ready_, expected<void, SshError>());
        continue;
      }
      wire::Reader fields(body);
      auto id = fields.u32();
      auto it = id ? pending_.find(*id) : pending_.end();
      // A reply with no readable id, or one matching no pending request, is dropped.
      if (it == pending_.end()) continue;
      // The handler is taken out and its entry erased before it runs. A handler that queues
      // another request therefore cannot disturb this entry.
      auto handler = std::move(it->second.handler);
      pending_.erase(it);
      handler(Reply{type, std::string(fields.rest())});
    }
    // This check comes after the buffered replies are handed out, so answers that arrived before
    // the end still reach their handlers.
    if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
      return fail("sftp: сервер закрыл канал");
    }
    return true;
  }

  // Why a libssh call failed just now.
  std::string lost_reason(SshConnectionOwner& owner) { return owner.failure().text; }

  // The channel is gone: every waiter gets the reason.
  bool fail(std::string reason) {
    // The start outcome is answered only once, and only while the channel has not reached Ready.
    // In the Version stage the text gets the "sftp: " prefix unless it already has it.
    if (stage_ != Stage::Ready && ready_) {
      if (stage_ == Stage::Version && !reason.starts_with("sftp: ")) reason = "sftp: " + reason;
      // A missed deadline reports Timeout with no text; anything else reports Protocol with the
      // reason.
      SshError e = timed_out_ ? SshError::of(SshError::Kind::Timeout) : SshError::of(SshError::Kind::Protocol, reason);
      finish(ready_, expected<void, SshError>(unexpected(std::move(e))));
      ready_.reset();
    }
    // Stored so that later requests fail at once with the same reason.
    failure_ = std::move(reason);
    for (auto& [id, p] : pending_) p.handler(unexpected(failure_));
    pending_.clear();
    out_.clear();
    out_at_ = 0;
    // A channel dropped beforehand (by a disconnect or abandon) is null here, because the session
    // frees it.
    if (channel_ != nullptr) {
      if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
      ssh_channel_free(channel_);
      channel_ = nullptr;
    }
    return false;
  }

  // Frees a channel that is still held; after a failure or a drop the pointer is already null.
  ~SftpChannel() {
    if (channel_ != nullptr) ssh_channel_free(channel_);
  }

 private:
  // Stages only move forward: Open, Subsystem, Version, Ready.
  enum class Stage { Open, Subsystem, Version, Ready };
  struct Pending {
    ReplyHandler handler;
    SteadyTime deadline;
  };
  OwnerOutcome<expected<void, SshError>> ready_;
  std::chrono::milliseconds timeout_;
  SteadyTime ready_by_;
  ssh_channel channel_ = nullptr;
  Stage stage_ = Stage::Open;
  SecretBuffer out_;
  // Offset of the first byte of `out_` not yet written.
  std::size_t out_at_ = 0;
  // Received bytes not yet parsed into whole packets.
  std::string in_;
  std::uint32_t next_id_ = 1;
  // Each pending request's handler and the time by which its reply is owed, keyed by request id.
  std::map<std::uint32_t, Pending> pending_;
  // Empty while the channel works, and set on any failure.
  std::string failure_;
  bool closing_ = false;
  bool timed_out_ = false;
};

namespace {

class SftpOp : public OwnerOp {
 public:
  explicit SftpOp(std::shared_ptr<SftpChannel> channel) : channel_(std::move(channel)) {}
  bool step(SshConnectionOwner& owner) override { return channel_->step(owner); }
  std::optional<SteadyTime> deadline() const override { return channel_->deadline(); }
  // The channel is dropped first, so the failure that follows does not free what the session
  // frees.
  void abandon() override {
    channel_->drop_channel();
    channel_->fail("соединение закрыто");
  }

 private:
  std::shared_ptr<SftpChannel> channel_;
};

// Sends one request and awaits its reply on the owner thread.
asio::awaitable<expected<Reply, std::string>> ask(SshConnectionOwner& owner, std::shared_ptr<SftpChannel> ch,
                                                  std::uint8_t type, std::string fields) {
  // The lambda runs on the owner thread. The reply handler completes the awaited outcome with
  // either the reply or the channel's failure.
  auto wait = on_owner<expected<Reply, std::string>>(
      owner, [ch, type, fields = std::move(fields)](OwnerOutcome<expected<Reply, std::string>> out) mutable {
        ch->request(type, fields, [out](expected<Reply, std::string> r) { finish(out, std::move(r)); });
      });
  co_return co_await std::move(wait);
}

// A request on one path whose answer is a status: success or the server's
// words.
asio::awaitable<expected<void, std::string>> ask_on_path(SshConnectionOwner& owner, std::shared_ptr<SftpChannel> ch,
                                                         std::uint8_t type, std::string_view path) {
  std::string fields;
  wire::put_string(fields, path);
  auto r = co_await ask(owner, std::move(ch), type, std::move(fields));
  if (!r) co_return unexpected(std::move(r.error()));
  if (auto e = status_error(*r)) co_return unexpected(std::move(*e));
  co_return expected<void, std::string>();
}

}  // namespace

SftpClient::SftpClient(std::shared_ptr<SshConnectionOwner> owner, std::shared_ptr<SftpChannel> channel)
    : owner_(std::move(owner)), channel_(std::move(channel)) {}

SftpClient::~SftpClient() {
  // The posted task holds its own pointer to the channel, so the flag can be set after the client
  // is gone. The next step then fails everything still pending.
  owner_->post([ch = channel_] { ch->close(); });
}

asio::awaitable<expected<std::string, std::string>> SftpClient::realpath(std::string_view path) {
  std::string fields;
  wire::put_string(fields, path);
  auto r = co_await ask(*owner_, channel_, FXP_REALPATH, std::move(fields));
  if (!r) co_return unexpected(std::move(r.error()));
  // Any reply other than a name list becomes its status text.
  if (r->type != FXP_NAME) co_return unexpected(*status_error(*r));
  wire::Reader in(r->body);
  // A name reply starts with a count; only the first name is taken.
  auto count = in.u32();
  auto name = in.string();
  if (!count || *count < 1 || !name) co_return unexpected(std::string("неполный ответ SFTP"));
  co_return std::string(*name);
}

asio::awaitable<expected<std::string, std::string>> SftpClient::open(std::string_view path, std::uint32_t flags,
                                                                    std::optional<std::uint32_t> mode) {
  constexpr std::uint32_t kAttrPermissions = 0x04;
  std::string fields;
  wire::put_string(fields, path);
  wire::put_u32(fields, flags);
  // The attributes are a flag word, followed by the permissions when the flag says so. For
  // example, mode 0600 adds the words 0x04 and 0600 after the open flags.
  wire::put_u32(fields, mode ? kAttrPermissions : 0);
  if (mode) wire::put_u32(fields, *mode);
  auto r = co_await ask(*owner_, channel_, FXP_OPEN, std::move(fields));
  if (!r) co_return unexpected(std::move(r.error()));
  if (r->type != FXP_HANDLE) co_return unexpected(*status_error(*r));
  wire::Reader in(r->body);
  auto handle = in.string();
  if (!handle) co_return unexpected(std::string("неполный ответ SFTP"));
  co_return std::string(*handle);
}

asio::awaitable<expected<void, std::string>> SftpClient::write(const std::string& handle, std::uint64_t offset,
                                                               std::string_view data) {
  // The data may be secret: its copies live in SecretBuffers.
  std::vector<SecretBuffer> pieces;
  // The data goes out in 32 KiB slices. For example, 70000 bytes at offset 0 make requests at 0,
  // 32768 and 65536, with the last one carrying 4464 bytes.
  for (std::size_t at = 0; at < data.size(); at += WRITE_PIECE) {
    SecretBuffer fields;
    wire::put_string(fields, handle);
    std::uint64_t where = offset + at;
    // The 64-bit offset goes out as its high word, then its low word.
    wire::put_u32(fields, static_cast<std::uint32_t>(where >> 32));
    wire::put_u32(fields, static_cast<std::uint32_t>(where));
    wire::put_string(fields, data.substr(at, WRITE_PIECE));
    pieces.push_back(std::move(fields));
  }
  // Empty data sends nothing and succeeds.
  if (pieces.empty()) co_return expected<void, std::string>();
  auto wait = on_owner<expected<void, std::string>>(
      *owner_, [ch = channel_, pieces = std::move(pieces)](OwnerOutcome<expected<void, std::string>> out) mutable {
        // The first failure answers; the last reply answers success.
        struct Tally {
          std::size_t left;
          bool answered = false;
        };
        // All pieces are queued in one owner turn, so they all go out before any reply is read.
        auto tally = std::make_shared<Tally>(Tally{pieces.size()});
        for (auto& fields : pieces) {
          ch->request(FXP_WRITE, fields.view(), [out, tally](expected<Reply, std::string> r) {
            if (tally->answered) return;
            std::optional<std::string> e = r ? status_error(*r) : std::optional<std::string>(r.error());
            // Only a success counts down, so `left` reaches zero only when every piece has
            // succeeded.
            if (!e && --tally->left > 0) return;
            // Once an answer has been given, later replies are ignored.
            tally->answered = true;
            if (e) return finish(out, expected<void, std::string>(unexpected(std::move(*e))));
            finish(out, expected<void, std::string>());
          });
        }
      });
  co_return co_await std::move(wait);
}

asio::awaitable<expected<void, std::string>> SftpClient::remove(std::string_view path) {
  co_return co_await ask_on_path(*owner_, channel_, FXP_REMOVE, path);
}

asio::awaitable<expected<std::optional<std::uint32_t>, std::string>> SftpClient::lstat_mode(std::string_view path) {
  using Answer = expected<std::optional<std::uint32_t>, std::string>;
  std::string fields;
  wire::put_string(fields, path);
  auto r = co_await ask(*owner_, channel_, FXP_LSTAT, std::move(fields));
  if (!r) co_return unexpected(std::move(r.error()));
  if (r->type != FXP_ATTRS) {
    // A missing path is not an error; it gives an empty answer.
    if (status_code(*r) == FX_NO_SUCH_FILE) co_return Answer(std::nullopt);
    // A status OK sent in place of attributes also ends up as an error here.
    co_return unexpected(status_error(*r).value_or("неожиданный ответ SFTP"));
  }
  wire::Reader in(r->body);
  auto flags = in.u32();
  if (!flags) co_return unexpected(std::string("неполный ответ SFTP"));
  // Size (two words) and owner (two words) come before the permissions.
  const int skipped = ((*flags & ATTR_SIZE) ? 2 : 0) + ((*flags & ATTR_UIDGID) ? 2 : 0);
  for (int i = 0; i < skipped; ++i)
    if (!in.u32()) co_return unexpected(std::string("неполный ответ SFTP"));
  // When the server sends no permissions, the answer is 0.
  if (!(*flags & ATTR_PERMISSIONS)) co_return Answer(std::uint32_t{0});
  auto mode = in.u32();
  if (!mode) co_return unexpected(std::string("неполный ответ SFTP"));
  co_return Answer(*mode);
}

asio::awaitable<expected<void, std::string>> SftpClient::close(const std::string& handle) {
  std::string fields;
  wire::put_string(fields, handle);
  auto r = co_await ask(*owner_, channel_, FXP_CLOSE, std::move(fields));
  if (!r) co_return unexpected(std::move(r.error()));
  if (auto e = status_error(*r)) co_return unexpected(std::move(*e));
  co_return expected<void, std::string>();
}

asio::awaitable<expected<std::unique_ptr<SftpClient>, SshError>> open_sftp(SshConnection& connection,
                                                                          std::chrono::milliseconds request_timeout) {
  auto& owner = connection.owner();
  std::shared_ptr<SftpChannel> channel;
  auto wait = on_owner<expected<void, SshError>>(
      owner, [&owner, &channel, request_timeout](OwnerOutcome<expected<void, SshError>> out) {
        channel = std::make_shared<SftpChannel>(std::move(out), request_timeout);
        // The op also holds the channel, so the channel lives as long as the owner keeps the op.
        owner.add(std::make_unique<SftpOp>(channel));
      });
  auto started = co_await std::move(wait);
  if (!started) co_return unexpected(std::move(started.error()));
  // The client gets a shared pointer to the owner, not the reference used above.
  co_return std::make_unique<SftpClient>(connection.owner_ptr(), std::move(channel));
}

}  // namespace twk::desktop
