#pragma once
// The catalog's product record, one file of the payload, and the user's
// choices for one run, with their strict readers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include "base/json.h"
#include "base/result.h"

namespace twk::setup {

struct PayloadFile {
  std::string path;  // relative, "/" between components
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

struct Product {
  std::string id;
  std::string name;
  std::string version;
  std::string exe;
  std::string folder;
  std::string appId;
  std::vector<std::uint8_t> icon;
  std::vector<std::string> extraDataFolders;
  std::string style;
  std::string palette;
  std::string theme;
  std::string payloadSha256;
  std::string uninstallerSha256;
  std::vector<PayloadFile> files;
};

struct Options {
  bool desktop = false;
  bool startMenu = false;
  bool removeData = false;
};

std::string default_style();

// Each reads one record from a parsed value: an object (members in any
// order, other members skipped, a repeat an error) or the positional array.
// A document meant for these readers is parsed with Duplicates::KeepAll.
expected<PayloadFile, json::ParseError> read_payload_file(const json::Value& v);
expected<Product, json::ParseError> read_product(const json::Value& v);
expected<Options, json::ParseError> read_options(const json::Value& v);

// Parses a whole text as one record.
expected<Product, json::ParseError> parse_product(std::string_view text);
expected<Options, json::ParseError> parse_options(std::string_view text);

}  // namespace twk::setup
