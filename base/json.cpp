/*
 * Holds a JSON value as a variant with typed accessors, parses text into such values, and writes
 * them back out. The parser is recursive descent over a string view; it records a begin and end
 * line/column span on each value and keeps the first error in one ParseError. Its limits (nesting
 * depth and the duplicate-key policy, chosen per depth or fixed) come from ParseOptions. Three
 * writers share one routine and differ only in key order and white space. RecordReader and the
 * error builders turn a parsed value into the same style of positioned messages the parser
 * produces.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <unordered_map>

#include "base/text.h"

namespace twk::json {

// ---------------------------------------------------------------- Value

Type Value::type() const { return static_cast<Type>(v_.index()); }

std::optional<bool> Value::get_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

// A Uint converts only up to INT64_MAX; a larger one yields nothing rather than a negative number.
std::optional<std::int64_t> Value::get_int64() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

// A negative Int yields nothing.
std::optional<std::uint64_t> Value::get_uint64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

// Integers widen to double, which can round those above 2^53.
std::optional<double> Value::get_double() const {
  switch (type()) {
    case Type::Int: return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Uint: return static_cast<double>(std::get<std::uint64_t>(v_));
    case Type::Float: return std::get<double>(v_);
    default: return std::nullopt;
  }
}

const std::string* Value::get_string() const { return std::get_if<std::string>(&v_); }

// These accessors use std::get and throw std::bad_variant_access on a value of another type.
bool Value::as_bool() const { return std::get<bool>(v_); }
const std::string& Value::as_string() const { return std::get<std::string>(v_); }
std::string& Value::as_string() { return std::get<std::string>(v_); }
const Array& Value::items() const { return std::get<Array>(v_); }
Array& Value::items() { return std::get<Array>(v_); }
const Object& Value::members() const { return std::get<Object>(v_); }
Object& Value::members() { return std::get<Object>(v_); }

// Scans from the back so that, in an object kept with repeated keys, the last occurrence wins. A
// value that is not an object has no members and yields null.
const Value* Value::find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&v_);
  if (!object) return nullptr;
  for (auto it = object->rbegin(); it != object->rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

// Throws unless the value is an object. An existing member of that key (the last, if repeated)
// keeps its place and takes the new value; otherwise the member is appended.
Value& Value::set(std::string key, Value v) {
  Object& object = members();
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->first == key) return it->second = std::move(v);
  }
  return object.emplace_back(std::move(key), std::move(v)).second;
}

Value& Value::push(Value v) { return items().emplace_back(std::move(v)); }

// Int 5 equals Uint 5, while Int -1 equals no Uint; every other pairing compares the variants, so
// a Float never equals an integer of the same size.
bool Value::operator==(const Value& o) const {
  if (is_integer() && o.is_integer() && type() != o.type()) {
    const Value& signed_one = type() == Type::Int ? *this : o;
    const Value& unsigned_one = type() == Type::Int ? o : *this;
    const std::int64_t i = std::get<std::int64_t>(signed_one.v_);
    return i >= 0 && static_cast<std::uint64_t>(i) == std::get<std::uint64_t>(unsigned_one.v_);
  }
  return v_ == o.v_;
}

// ---------------------------------------------------------------- reader

std::string ParseError::text() const {
  if (!pos.known()) return message;
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Picks one to four bytes by code point range; for example 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Appends s with the escapes the writers use (and the messages quote keys with).
void escape_into(std::string& out, std::string_view s) {
  // run marks the start of the stretch not yet copied, so plain bytes, those from 0x80 up
  // included, are appended in bulk.
  std::size_t run = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, k - run);
    run = k + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex_digit(c >> 4);
        out += hex_digit(c);
    }
  }
  out.append(s, run);
}

// Length of the well-formed UTF-8 sequence that starts s, or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len || byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return len;
}

// Objects up to this size find repeated keys by a linear scan; larger ones
// get a hash index so that hostile input stays linear.
constexpr std::size_t kIndexedFrom = 16;

// i_ is the read offset into s_. line_ and line_start_ track positions for errors and spans.
// fail() stores the first error in error_, and every step returns false as soon as one fails.
class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options) : s_(text), options_(options) {}

  expected<Value, ParseError> run() {
    if (s_.starts_with("\xEF\xBB\xBF")) return unexpected(ParseError{"unexpected byte-order mark", {1, 1}});
    Value v;
    if (!value(v, 0)) return unexpected(std::move(error_));
    skip_space();
    if (i_ != s_.size()) return unexpected(ParseError{"trailing characters", at(i_)});
    return v;
  }

 private:
  // Line breaks occur only in white space, so every offset the parser looks
  // at lies on the current line.
  Position at(std::size_t offset) const {
    // Columns count from 1: offset 10 on a line starting at offset 7 is column 4.
    return {line_, static_cast<std::uint32_t>(offset - line_start_ + 1)};
  }

  // Always returns false so that callers can return its result directly.
  bool fail(std::string message, std::size_t offset) {
    error_ = ParseError{std::move(message), at(offset)};
    return false;
  }

  bool eof() const { return i_ == s_.size(); }

  // Only space, tab, CR and LF count as white space; each LF starts a new line.
  void skip_space() {
    for (; i_ < s_.size(); ++i_) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
    }
  }

  bool value(Value& out, std::size_t depth) {
    skip_space();
    if (eof()) return fail("EOF while parsing a value", i_);
    // Taken after the white space, so a value's span starts at its first character.
    const Position begin = at(i_);
    switch (s_[i_]) {
      case 'n':
        if (!literal("null")) return false;
        out = Value(nullptr);
        break;
      case 't':
        if (!literal("true")) return false;
        out = Value(true);
        break;
      case 'f':
        if (!literal("false")) return false;
        out = Value(false);
        break;
      case '"': {
        std::string text;
        if (!string(text)) {
          ::explicit_bzero(text.data(), text.capacity());
          return false;
        }
        out = Value(std::move(text));
        break;
      }
      case '[':
        if (!array(out, depth)) return false;
        break;
      case '{':
        if (!object(out, depth)) return false;
        break;
      default:
        // A number must start with '-' or a digit; a leading '+' or '.' is "expected value".
        if (s_[i_] != '-' && !is_digit(s_[i_])) return fail("expected value", i_);
        if (!number(out)) return false;
    }
    // The end position is one past the value's last character.
    out.set_span(begin, at(i_));
    return true;
  }

  // Matches character by character, so input that stops at "nul" reports EOF, and "nulx" reports
  // an error at the 'x'.
  bool literal(std::string_view word) {
    for (const char c : word) {
      if (eof()) return fail("EOF while parsing a value", i_);
      if (s_[i_] != c) return fail("expected ident", i_);
      ++i_;
    }
    return true;
  }

  // depth counts the containers around this one: with max_depth 1 a top-level container is
  // accepted but any container inside it fails, and 0 refuses every container. Consumes the
  // opening bracket and the white space after it.
  bool enter(std::size_t depth) {
    if (depth >= options_.max_depth) return fail("recursion limit exceeded", i_);
    ++i_;
    skip_space();
    return true;
  }

  bool array(Value& out, std::size_t depth) {
    if (!enter(depth)) return false;
    Array items;
    if (eof()) return fail("EOF while parsing a list", i_);
    if (s_[i_] != ']') {
      for (;;) {
        Value item;
        if (!value(item, depth + 1)) return false;
        items.push_back(std::move(item));
        skip_space();
        if (eof()) return fail("EOF while parsing a list", i_);
        if (s_[i_] == ']') break;
        if (s_[i_] != ',') return fail("expected `,` or `]`", i_);
        ++i_;
        skip_space();
        // A closing bracket right after a comma is refused.
        if (!eof() && s_[i_] == ']') return fail("trailing comma", i_);
      }
    }
    // Consumes the closing bracket.
    ++i_;
    out = Value(std::move(items));
    return true;
  }

  bool object(Value& out, std::size_t depth) {
    if (!enter(depth)) return false;
    // When the duplicates_at callback is set, it chooses the policy for this nesting depth;
    // otherwise the fixed policy applies.
    const Duplicates policy = options_.duplicates_at ? options_.duplicates_at(depth) : options_.duplicates;
    Object members;
    std::unordered_map<std::string, std::size_t> index;  // filled once the object is large
    const auto lookup = [&](const std::string& key) -> std::optional<std::size_t> {
      if (members.size() < kIndexedFrom) {
        for (std::size_t k = 0; k < members.size(); ++k) {
          if (members[k].first == key) return k;
        }
        return std::nullopt;
      }
      if (index.empty()) {
        for (std::size_t k = 0; k < members.size(); ++k) index.emplace(members[k].first, k);
      }
      const auto it = index.find(key);
      return it == index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    };

    if (eof()) return fail("EOF while parsing an object", i_);
    if (s_[i_] != '}') {
      for (;;) {
        if (eof()) return fail("EOF while parsing an object", i_);
        if (s_[i_] != '"') return fail("key must be a string", i_);
        // Remembered so that a duplicate-key error points at the key's opening quote.
        const std::size_t key_at = i_;
        std::string key;
        if (!string(key)) return false;
        std::optional<std::size_t> earlier;
        // Under KeepAll no lookup is made, so members may hold repeated keys; Value::find then
        // returns the last one.
        if (policy != Duplicates::KeepAll) {
          earlier = lookup(key);
          if (earlier && policy == Duplicates::Error) {
            std::string message = "duplicate key `";
            escape_into(message, key);
            return fail(message + "`", key_at);
          }
        }
        skip_space();
        if (eof()) return fail("EOF while parsing an object", i_);
        if (s_[i_] != ':') return fail("expected `:`", i_);
        ++i_;
        Value item;
        if (!value(item, depth + 1)) return false;
        // Under any other policy, a repeated key keeps its first position and takes the later
        // value.
        if (earlier) {
          members[*earlier].second = std::move(item);
        } else {
          // Only needed once the index exists; before that, the linear scan sees the new member.
          if (!index.empty()) index.emplace(key, members.size());
          members.emplace_back(std::move(key), std::move(item));
        }
        skip_space();
        if (eof()) return fail("EOF while parsing an object", i_);
        if (s_[i_] == '}') break;
        if (s_[i_] != ',') return fail("expected `,` or `}`", i_);
        ++i_;
        skip_space();
        if (!eof() && s_[i_] == '}') return fail("trailing comma", i_);
      }
    }
    ++i_;
    out = Value(std::move(members));
    return true;
  }

  bool string(std::string& out) {
    ++i_;  // the opening quote
    // Strings may be secrets (passwords in a command's arguments): sized
    // once for the whole raw text, which no unescaping makes longer, so the
    // buffer never grows and leaves no copy behind.
    out.reserve(raw_string_length());
    for (;;) {
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.append(s_, run, i_ - run);
      if (eof()) return fail("EOF while parsing a string", i_);
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // Raw control characters are not allowed inside a string; they must be escaped.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", i_);
      if (c >= 0x80) {
        // Multi-byte UTF-8 is copied whole after validation; the substring is not empty because
        // eof() was false.
        const std::size_t len = utf8_sequence(s_.substr(i_));
        if (len == 0) return fail("invalid unicode code point", i_);
        out.append(s_, i_, len);
        i_ += len;
        continue;
      }
      if (!escape(out)) return false;
    }
  }

  // The length of the raw string text from here to its closing quote (or
  // the end of the input).
  std::size_t raw_string_length() const {
    std::size_t k = i_;
    while (k < s_.size() && s_[k] != '"') k += s_[k] == '\\' ? 2 : 1;
    // The min covers a trailing backslash that stepped k past the end.
    return std::min(k, s_.size()) - i_;
  }

  bool escape(std::string& out) {
    // The backslash's offset is where surrogate errors point; an unknown escape letter is reported
    // at the letter itself.
    const std::size_t backslash = i_++;
    if (eof()) return fail("EOF while parsing a string", i_);
    switch (s_[i_++]) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape", i_ - 1);
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // A low surrogate is valid only right after a high one.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape", backslash);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (const char c : {'\\', 'u'}) {
        if (eof()) return fail("EOF while parsing a string", i_);
        if (s_[i_] != c) return fail("lone leading surrogate in hex escape", backslash);
        ++i_;
      }
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", backslash);
      // The pair combines into one code point; for example D83D then DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // Accumulates four hex digits into cp, which callers pass in as 0.
  bool hex4(std::uint32_t& cp) {
    for (int k = 0; k < 4; ++k, ++i_) {
      if (eof()) return fail("EOF while parsing a string", i_);
      const int d = hex_value(s_[i_]);
      if (d < 0) return fail("invalid escape", i_);
      cp = cp * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // Skips one or more digits; false (with the error set) when there is none.
  bool digits() {
    if (eof()) return fail("EOF while parsing a value", i_);
    if (!is_digit(s_[i_])) return fail("invalid number", i_);
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    return true;
  }

  // Follows the JSON grammar: an optional minus, then 0 alone or digits that do not start with 0,
  // then an optional fraction and an optional exponent. "01" is refused at the second digit.
  bool number(Value& out) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    const std::size_t int_begin = i_;
    if (!eof() && s_[i_] == '0') {
      ++i_;
      if (!eof() && is_digit(s_[i_])) return fail("invalid number", i_);
    } else if (!digits()) {
      return false;
    }
    const std::size_t int_end = i_;
    std::size_t frac_begin = i_, frac_end = i_;
    bool fraction = false;
    if (!eof() && s_[i_] == '.') {
      fraction = true;
      frac_begin = ++i_;
      if (!digits()) return false;
      frac_end = i_;
    }
    std::int64_t exponent = 0;
    if (!eof() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      fraction = true;
      ++i_;
      const bool exp_negative = !eof() && s_[i_] == '-';
      if (!eof() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
      const std::size_t exp_begin = i_;
      if (!digits()) return false;
      // Accumulation stops once the exponent reaches 10^9, so a very long exponent cannot
      // overflow. The value only classifies an out-of-range literal below.
      for (std::size_t k = exp_begin; k < i_ && exponent < 1'000'000'000; ++k) exponent = exponent * 10 + (s_[k] - '0');
      if (exp_negative) exponent = -exponent;
    }

    if (!fraction) {
      std::uint64_t magnitude = 0;
      const char* first = s_.data() + int_begin;
      const char* last = s_.data() + int_end;
      if (std::from_chars(first, last, magnitude).ec == std::errc{}) {
        if (!negative) {
          // Every non-negative integer literal is stored as Uint, even a small one such as 5.
          out = Value(magnitude);
          return true;
        }
        constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        // Magnitudes up to 2^63 fit an Int. "-0" (magnitude 0) and larger magnitudes, like
        // integers that do not fit 64 bits, fall through to double parsing.
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          out = Value(static_cast<std::int64_t>(0 - magnitude));  // two's complement wrap, exact for -2^63
          return true;
        }
      }
      // "-0" and integers beyond 64 bits are read as fractions.
    }

    double d = 0;
    // Parses the whole literal, sign included.
    const auto result = std::from_chars(s_.data() + start, s_.data() + i_, d);
    if (result.ec == std::errc::result_out_of_range || std::isinf(d)) {
      // Too large is an error; too small is a zero of the literal's sign.
      // The value lies in [10^(m-1), 10^m) with m as computed here.
      std::int64_t magnitude = exponent;
      // m is the exponent plus the count of integer digits, or the exponent minus the leading
      // zeros of the fraction. For "1e400", m = 401, which is an error. For "0.0001e-400", m =
      // -400 - 3 = -403, which becomes zero.
      if (s_[int_begin] != '0') {
        magnitude += static_cast<std::int64_t>(int_end - int_begin);
      } else {
        const std::size_t nonzero = s_.find_first_not_of('0', frac_begin);
        magnitude -= static_cast<std::int64_t>(std::min(nonzero, frac_end) - frac_begin);
      }
      if (magnitude > 0) return fail("number out of range", start);
      // An underflow keeps the literal's sign, so "-1e-400" reads as -0.0.
      d = negative ? -0.0 : 0.0;
    }
    out = Value(d);
    return true;
  }

  // s_ is only a view: the parsed text must outlive the parser. options_ is a reference to the
  // caller's options.
  std::string_view s_;
  const ParseOptions& options_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  ParseError error_;
};

// ---------------------------------------------------------------- writers

void write_string(std::string& out, std::string_view s) {
  out += '"';
  escape_into(out, s);
  out += '"';
}

// The shortest digits that read back to the same double, laid out as plain
// decimals while the decimal point stays within 16 digits of the first
// significant one and 5 places after the point, in exponent form otherwise:
// 50.0, 0.001, 1e21, 1.5e-7.
void write_float(std::string& out, double d) {
  // NaN and infinities have no JSON form and are written as null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  // to_chars without a precision gives the shortest digits that read back to the same double.
  const auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));  // [-]D[.DDD]e±XX
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  // e > 1 means the scientific form has a point; the digits after it are appended without it.
  if (e > 1) digits.append(sci.substr(2, e - 2));
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int len = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // the value is 0.DIGITS × 10^point
  // For example, 123.45 gives digits "12345" and exponent 2, so point is 3 and the middle branch
  // writes "123.45".
  if (point >= len && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - len), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

enum class Layout { Compact, Sorted, Pretty };

// Scalars are written directly. Compact and Sorted add no white space, while Pretty puts each
// element on its own line, indented two spaces deeper per level. Empty containers stay "[]" and
// "{}".
void write_value(std::string& out, const Value& v, Layout layout, std::size_t indent) {
  switch (v.type()) {
    case Type::Null: out += "null"; return;
    case Type::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Type::Int: out += std::to_string(*v.get_int64()); return;
    case Type::Uint: out += std::to_string(*v.get_uint64()); return;
    case Type::Float: write_float(out, *v.get_double()); return;
    case Type::String: write_string(out, v.as_string()); return;
    case Type::Array:
    case Type::Object: break;
  }
  const bool pretty = layout == Layout::Pretty;
  const auto new_line = [&](std::size_t level) {
    if (!pretty) return;
    out += '\n';
    out.append(level, ' ');
  };
  if (v.is_array()) {
    const Array& items = v.items();
    out += '[';
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (k) out += ',';
      new_line(indent + 2);
      write_value(out, items[k], layout, indent + 2);
    }
    if (!items.empty()) new_line(indent);
    out += ']';
    return;
  }
  // Sorting pointers orders the output without touching the value. stable_sort compares keys
  // bytewise and keeps repeated keys in their stored order.
  std::vector<const Member*> members;
  members.reserve(v.members().size());
  for (const Member& m : v.members()) members.push_back(&m);
  if (layout == Layout::Sorted) {
    std::stable_sort(members.begin(), members.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
  }
  out += '{';
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k) out += ',';
    new_line(indent + 2);
    write_string(out, members[k]->first);
    out += pretty ? ": " : ":";
    write_value(out, members[k]->second, layout, indent + 2);
  }
  if (!members.empty()) new_line(indent);
  out += '}';
}

std::string write(const Value& v, Layout layout) {
  std::string out;
  write_value(out, v, layout, 0);
  return out;
}

// The value as the reader's messages name it: integer `5`, string "abc", map.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Int:
    case Type::Uint: return "integer `" + write(v, Layout::Compact) + "`";
    case Type::Float: return "floating point `" + write(v, Layout::Compact) + "`";
    case Type::String: return "string " + write(v, Layout::Compact);
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return {};
}

// The position of a container's closing bracket, or none.
Position closing_bracket(const Value& record) {
  // A container's end lies one past its closing bracket on the same line, so one column back is
  // the bracket itself.
  const Position end = record.end();
  return end.known() ? Position{end.line, end.column - 1} : Position{};
}

}  // namespace

// Each call uses a fresh Parser, so no state carries over between parses.
expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
  return Parser(text, options).run();
}

std::string write_compact(const Value& v) { return write(v, Layout::Compact); }
std::string write_sorted(const Value& v) { return write(v, Layout::Sorted); }
std::string write_pretty(const Value& v) { return write(v, Layout::Pretty); }

// The error points at the start of the offending value.
ParseError type_error(const Value& v, std::string_view expected_what) {
  return ParseError{"invalid type: " + describe(v) + ", expected " + std::string(expected_what), v.begin()};
}

// An empty what falls back to the description of the value itself.
ParseError value_error(const Value& v, std::string_view what, std::string_view expected_what) {
  return ParseError{"invalid value: " + (what.empty() ? describe(v) : std::string(what)) + ", expected " +
                        std::string(expected_what),
                    v.begin()};
}

// ---------------------------------------------------------------- records

RecordReader::RecordReader(const Value& record, std::vector<std::string_view> fields, std::string_view expecting)
    : record_(record), fields_(std::move(fields)), expecting_(expecting) {}

namespace {

// The noun agrees with the count: "1 element" but "3 elements".
ParseError invalid_length(std::size_t got, std::size_t fields, std::string_view expecting, Position pos) {
  return ParseError{"invalid length " + std::to_string(got) + ", expected " + std::string(expecting) + " with " +
                        std::to_string(fields) + (fields == 1 ? " element" : " elements"),
                    pos};
}

}  // namespace

// For an object, unlisted keys are ignored, and a listed field that appears twice is an error at
// its second value. For an array, extra items are an error at the first extra one; too few are
// left for required() to report. Any other type is a type error.
expected<void, ParseError> RecordReader::check() const {
  if (record_.is_object()) {
    std::vector<bool> seen(fields_.size());
    for (const Member& m : record_.members()) {
      const auto it = std::find(fields_.begin(), fields_.end(), m.first);
      if (it == fields_.end()) continue;
      const auto k = static_cast<std::size_t>(it - fields_.begin());
      if (seen[k]) return unexpected(ParseError{"duplicate field `" + m.first + "`", m.second.begin()});
      seen[k] = true;
    }
    return {};
  }
  if (record_.is_array()) {
    const Array& items = record_.items();
    if (items.size() > fields_.size()) {
      // items has more entries than fields_, so index fields_.size() exists.
      return unexpected(invalid_length(items.size(), fields_.size(), expecting_, items[fields_.size()].begin()));
    }
    return {};
  }
  return unexpected(type_error(record_, expecting_));
}

// A missing field is reported at the record's closing bracket. For an array this is an invalid
// length; for example, 2 items against 3 fields gives "invalid length 2 ... with 3 elements".
expected<std::reference_wrapper<const Value>, ParseError> RecordReader::required(std::string_view field) const {
  if (const Value* v = optional(field)) return std::cref(*v);
  if (record_.is_array()) {
    return unexpected(invalid_length(record_.items().size(), fields_.size(), expecting_, closing_bracket(record_)));
  }
  if (!record_.is_object()) return unexpected(type_error(record_, expecting_));
  return unexpected(ParseError{"missing field `" + std::string(field) + "`", closing_bracket(record_)});
}

// For an object, this returns the first member with the name, unlike Value::find, which returns
// the last; check() refuses such repeats. For an array, the field's place in fields_ selects the
// item.
const Value* RecordReader::optional(std::string_view field) const {
  if (record_.is_object()) {
    for (const Member& m : record_.members()) {
      if (m.first == field) return &m.second;
    }
    return nullptr;
  }
  if (record_.is_array()) {
    const auto k = static_cast<std::size_t>(std::find(fields_.begin(), fields_.end(), field) - fields_.begin());
    const Array& items = record_.items();
    // A field missing from fields_ gives k equal to fields_.size(), so it finds nothing even when
    // the array is longer.
    return k < items.size() && k < fields_.size() ? &items[k] : nullptr;
  }
  return nullptr;
}

}  // namespace twk::json
