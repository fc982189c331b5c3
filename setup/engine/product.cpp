/*
 * Reads the catalog's product record, its payload files and one run's options from parsed JSON
 * values into plain structs. Each reader lists its fields as a name, a required flag and a closure
 * built by `into` that converts one member and stores it straight into the struct being filled.
 * read_fields hands the list to a RecordReader, converts each present member in list order, and
 * only then reports the first absent required field. parse_product and parse_options parse the
 * text with duplicate members kept, as the readers' contract asks, before reading it.
 */
#include "setup/engine/product.h"

namespace twk::setup {
namespace {

using json::ParseError;
using json::RecordReader;
using json::Value;

// Only a JSON string passes; a number or a boolean is a type error and is never turned into text.
expected<std::string, ParseError> as_text(const Value& v) {
  if (const std::string* s = v.get_string()) return *s;
  return unexpected(json::type_error(v, "a string"));
}

expected<bool, ParseError> as_bool(const Value& v) {
  if (auto b = v.get_bool()) return *b;
  return unexpected(json::type_error(v, "a boolean"));
}

// Only a value the parser typed as Uint passes; any other number type is a type error.
expected<std::uint64_t, ParseError> as_u64(const Value& v) {
  if (v.type() == json::Type::Uint) return *v.get_uint64();
  return unexpected(json::type_error(v, "u64"));
}

// The first item that is not a string ends the read with that item's error; no partial list is
// returned.
expected<std::vector<std::string>, ParseError> as_texts(const Value& v) {
  if (!v.is_array()) return unexpected(json::type_error(v, "a sequence"));
  std::vector<std::string> out;
  for (const Value& item : v.items()) {
    auto text = as_text(item);
    if (!text) return unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// Each item must be a Uint no greater than 255. [0,255,1] gives three bytes, [256] gives a value
// error, and a string item gives a type error, because the type is tested first.
expected<std::vector<std::uint8_t>, ParseError> as_bytes(const Value& v) {
  if (!v.is_array()) return unexpected(json::type_error(v, "a sequence"));
  std::vector<std::uint8_t> out;
  for (const Value& item : v.items()) {
    if (item.type() != json::Type::Uint) return unexpected(json::type_error(item, "u8"));
    if (*item.get_uint64() > 255) return unexpected(json::value_error(item, "", "u8"));
    out.push_back(static_cast<std::uint8_t>(*item.get_uint64()));
  }
  return out;
}

// Reads the fields in declaration order into their targets: a present member
// must have the field's type, an absent required one is an error. Type
// errors are reported before missing fields, as a reader that walks the
// members does.
struct Field {
  std::string_view name;
  bool required;
  // The closure writes into a struct captured by reference, so a Field list must be used before
  // that struct goes out of scope, as each reader in this file does.
  std::function<expected<void, ParseError>(const Value&)> take;
};

expected<void, ParseError> read_fields(const RecordReader& record, const std::vector<Field>& fields) {
  // The record's own check runs before any member is converted, and its error is returned
  // unchanged.
  if (auto ok = record.check(); !ok) return ok;
  for (const Field& f : fields) {
    if (const Value* v = record.optional(f.name)) {
      if (auto ok = f.take(*v); !ok) return ok;
    }
  }
  for (const Field& f : fields) {
    if (f.required && record.optional(f.name) == nullptr) {
      // required() is called only to get the reader's own missing-member error for the first
      // absent required field, in list order.
      auto missing = record.required(f.name);
      return unexpected(missing.error());
    }
  }
  return {};
}

template <class T, class Reader>
std::function<expected<void, ParseError>(const Value&)> into(T& target, Reader reader) {
  // The target is assigned only after a successful conversion, so a failing member leaves the
  // struct's preset value untouched.
  return [&target, reader](const Value& v) -> expected<void, ParseError> {
    auto value = reader(v);
    if (!value) return unexpected(value.error());
    target = std::move(*value);
    return {};
  };
}

std::vector<std::string_view> names(const std::vector<Field>& fields) {
  std::vector<std::string_view> out;
  for (const Field& f : fields) out.push_back(f.name);
  return out;
}

json::ParseOptions keep_all() {
  json::ParseOptions options;
  options.duplicates = json::Duplicates::KeepAll;
  return options;
}

}  // namespace

std::string default_style() { return "wispbrand"; }

expected<PayloadFile, ParseError> read_payload_file(const Value& v) {
  PayloadFile file;
  const std::vector<Field> fields{
      {"path", true, into(file.path, as_text)},
      {"size", true, into(file.size, as_u64)},
      {"offset", true, into(file.offset, as_u64)},
      {"sha256", true, into(file.sha256, as_text)},
  };
  const RecordReader record(v, names(fields), "struct PayloadFile");
  if (auto ok = read_fields(record, fields); !ok) return unexpected(ok.error());
  return file;
}

expected<Product, ParseError> read_product(const Value& v) {
  Product p;
  // Preset because "style" is optional: a record without it keeps the default style.
  p.style = default_style();
  // Reads a list of payload files; the first item that read_payload_file rejects fails the whole
  // list with that item's error.
  auto files = [](const Value& list) -> expected<std::vector<PayloadFile>, ParseError> {
    if (!list.is_array()) return unexpected(json::type_error(list, "a sequence"));
    std::vector<PayloadFile> out;
    for (const Value& item : list.items()) {
      auto f = read_payload_file(item);
      if (!f) return unexpected(f.error());
      out.push_back(std::move(*f));
    }
    return out;
  };
  const std::vector<Field> fields{
      {"id", true, into(p.id, as_text)},
      {"name", true, into(p.name, as_text)},
      {"version", true, into(p.version, as_text)},
      {"exe", true, into(p.exe, as_text)},
      {"folder", true, into(p.folder, as_text)},
      {"appId", true, into(p.appId, as_text)},
      {"icon", false, into(p.icon, as_bytes)},
      {"extraDataFolders", false, into(p.extraDataFolders, as_texts)},
      {"style", false, into(p.style, as_text)},
      {"palette", true, into(p.palette, as_text)},
      {"theme", true, into(p.theme, as_text)},
      {"payloadSha256", true, into(p.payloadSha256, as_text)},
      {"uninstallerSha256", true, into(p.uninstallerSha256, as_text)},
      {"files", true, into(p.files, files)},
  };
  const RecordReader record(v, names(fields), "struct Product");
  if (auto ok = read_fields(record, fields); !ok) return unexpected(ok.error());
  return p;
}

expected<Options, ParseError> read_options(const Value& v) {
  Options o;
  // Only removeData may be absent, and it then stays false.
  const std::vector<Field> fields{
      {"desktop", true, into(o.desktop, as_bool)},
      {"startMenu", true, into(o.startMenu, as_bool)},
      {"removeData", false, into(o.removeData, as_bool)},
  };
  const RecordReader record(v, names(fields), "struct Options");
  if (auto ok = read_fields(record, fields); !ok) return unexpected(ok.error());
  return o;
}

expected<Product, ParseError> parse_product(std::string_view text) {
  // A text that does not parse fails here, before any field is looked at.
  auto doc = json::parse(text, keep_all());
  if (!doc) return unexpected(doc.error());
  return read_product(*doc);
}

expected<Options, ParseError> parse_options(std::string_view text) {
  auto doc = json::parse(text, keep_all());
  if (!doc) return unexpected(doc.error());
  return read_options(*doc);
}

}  // namespace twk::setup
