/*
 * Reading helpers shared by the JSON stores. They cover a bounded start-up read sorted into four
 * outcomes, typed field readers that turn a missing or mistyped field into a ParseError, and the
 * diagnostic path for a broken file, which is moved aside and described on stderr. A store calls
 * read_store_file, then its parser built on required_string and required_unsigned, and on failure
 * set_aside_for_report followed by report_line.
 */
#include "apps/desktop/stores/store_files.h"

#include <cstdint>
#include <cstdio>

#include "base/files.h"

namespace twk::desktop {

StoreFileRead read_store_file(const std::filesystem::path& path, std::size_t limit) {
  using Kind = StoreFileRead::Kind;
  // One byte over the limit is asked for, so a file of exactly `limit` bytes passes while limit +
  // 1 is caught below; SIZE_MAX is passed unchanged because adding one would wrap to 0.
  auto text = read_file_bounded(path, limit == SIZE_MAX ? limit : limit + 1);
  if (!text) {
    if (text.error().not_found()) return {Kind::Missing, {}};
    // Only an Io failure is a refused read; every other file error, such as a non-regular file or
    // bytes that are not UTF-8, is Unusable.
    if (text.error().kind == FileError::Kind::Io) return {Kind::Failed, text.error().message()};
    return {Kind::Unusable, text.error().message()};
  }
  // With the 8 MiB limit the reason reads "больше 8388608 байт".
  if (text->size() > limit) return {Kind::Unusable, "больше " + std::to_string(limit) + " байт"};
  return {Kind::Text, std::move(*text)};
}

expected<std::string, json::ParseError> read_json_string(const json::Value& v) {
  if (const std::string* s = v.get_string()) return *s;
  return unexpected(json::type_error(v, "a string"));
}

expected<std::uint64_t, json::ParseError> read_json_unsigned(const json::Value& v, std::uint64_t max,
                                                             std::string_view type_name) {
  // The integer check comes first, so 1.5 is a type error; a negative that get_uint64 cannot give,
  // or a value over `max`, is a value error.
  if (!v.is_integer()) return unexpected(json::type_error(v, type_name));
  const auto value = v.get_uint64();
  if (!value || *value > max) return unexpected(json::value_error(v, "", type_name));
  return *value;
}

expected<std::string, json::ParseError> required_string(const json::RecordReader& record, std::string_view field) {
  auto v = record.required(field);
  if (!v) return unexpected(v.error());
  return read_json_string(*v);
}

expected<std::uint64_t, json::ParseError> required_unsigned(const json::RecordReader& record, std::string_view field,
                                                            std::uint64_t max, std::string_view type_name) {
  auto v = record.required(field);
  if (!v) return unexpected(v.error());
  return read_json_unsigned(*v, max, type_name);
}

std::string set_aside_for_report(const std::filesystem::path& path) {
  const auto moved = set_aside_broken_file(path);
  // When the move fails the file stays at its path and the line says None.
  if (!moved) return "None";
  std::string out = "Some(\"";
  // Escapes backslash, quote, newline, CR and tab; every other byte is copied unchanged, so
  // non-ASCII names stay UTF-8.
  for (char c : moved->string()) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += "\")";
  return out;
}

void report_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  // The text and its newline go out in one fwrite call.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace twk::desktop
