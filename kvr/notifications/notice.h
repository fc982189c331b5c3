#pragma once
// The notice model of the notifications plug-in: one notice, the history
// document, the rules every stored document obeys, the reader of the
// history file and the compact JSON form the plug-in writes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "kvr/notifications/errors.h"

namespace kvr::notifications {

using twk::expected;
using twk::unexpected;

enum class NoticeKind { Info, Success, Warning, Error, Operation };
enum class NoticeStatus { Running, Completed, Failed, Cancelled, Interrupted };
enum class NoticeChannel { InApp, External, None };

std::string_view to_text(NoticeKind kind);
std::string_view to_text(NoticeStatus status);
std::string_view to_text(NoticeChannel channel);

struct Repeat {
  std::uint64_t count = 1;
  std::uint64_t last_at = 0;  // milliseconds since 1970-01-01 UTC, the page's clock
  bool operator==(const Repeat&) const = default;
};

struct Notice {
  std::optional<Repeat> repeat;
  std::string id;
  std::string title;
  std::optional<std::string> body;
  NoticeKind kind = NoticeKind::Info;
  NoticeStatus status = NoticeStatus::Completed;
  NoticeChannel channel = NoticeChannel::InApp;
  std::optional<double> progress;
  std::optional<double> duration;
  std::optional<bool> cancellable;
  std::optional<bool> actionable;
  bool read = false;
  bool operator==(const Notice&) const = default;
};

struct Document {
  std::uint32_t version = 1;
  bool dnd = false;
  std::vector<Notice> history;
  bool operator==(const Document&) const = default;
};

struct LoadResult {
  std::uint64_t revision = 0;
  Document document;
};

inline constexpr std::size_t kMaxHistoryBytes = 1'048'576;
inline constexpr std::size_t kMaxNotices = 1000;

// Reads a document from a parsed JSON value: every key of a document, a
// notice and a repeat record is known and of its type, required keys are
// there, null stands for an absent optional field. The error says what is
// wrong (for the shell's invalid-argument text); callers that only report
// "invalidHistory" drop it.
expected<Document, std::string> document_from_json(const twk::json::Value& value);
// Parses the bytes of a history file: exactly one JSON value with JSON white
// space around it, no repeated key, no byte-order mark.
expected<Document, NotifyError> parse_document(std::string_view bytes);

// Nothing, or InvalidHistory at the first broken rule.
expected<void, NotifyError> validate_document(const Document& document);

// history.json as the plug-in's setup reads it: a missing file is the empty
// document; more than kMaxHistoryBytes is InvalidHistory unparsed; a
// folder, FIFO, device or socket in its place (never waited on) is
// StorageUnavailable, as an unreadable file is; notices
// stored as running come back interrupted and unread. Never writes.
expected<Document, NotifyError> load_history_file(const std::filesystem::path& path);

// The compact JSON forms.
void serialize_notices(std::string& out, const std::vector<Notice>& notices);
std::string serialize_document(const Document& document);
std::string serialize_load_result(const LoadResult& result);
twk::json::Value notice_to_json(const Notice& notice);
twk::json::Value document_to_json(const Document& document);
twk::json::Value load_result_to_json(const LoadResult& result);

// True when the text is empty after trimming Unicode White_Space.
bool is_blank(std::string_view text);

}  // namespace kvr::notifications
