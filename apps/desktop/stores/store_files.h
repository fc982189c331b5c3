#pragma once
// Helpers shared by the stores that keep JSON files in the data folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace twk::desktop {

// A JSON string, or the reader's type error.
expected<std::string, json::ParseError> read_json_string(const json::Value& v);
// A non-negative integer without fraction or exponent, at most `max`;
// `type_name` (u16, u32, u64) names the expected type in errors.
expected<std::uint64_t, json::ParseError> read_json_unsigned(const json::Value& v, std::uint64_t max,
                                                             std::string_view type_name);

// A declared field of a record that must be present and of that type.
expected<std::string, json::ParseError> required_string(const json::RecordReader& record, std::string_view field);
expected<std::uint64_t, json::ParseError> required_unsigned(const json::RecordReader& record, std::string_view field,
                                                            std::uint64_t max, std::string_view type_name);

// The start-up read of a store's file, of at most `limit` bytes. Missing:
// nothing there. Failed: the system refused the read (`text` is its
// reason). Unusable: what is there cannot be the store's document, so it
// takes the store's set-aside path: a folder, FIFO, device or socket (never
// waited on), more than `limit` bytes, bytes that are not UTF-8 (`text` is
// the reason). Text: the file's text.
struct StoreFileRead {
  enum class Kind { Missing, Failed, Unusable, Text };
  Kind kind = Kind::Missing;
  std::string text;
};
StoreFileRead read_store_file(const std::filesystem::path& path, std::size_t limit);

// Moves an unparsable file aside and returns how its new place reads in the
// diagnostic line: Some("<path>") with backslashes and quotes escaped, or
// None when the file could not be moved.
std::string set_aside_for_report(const std::filesystem::path& path);

// Writes one diagnostic line to the error stream in a single write.
void report_line(std::string_view line);

}  // namespace twk::desktop
