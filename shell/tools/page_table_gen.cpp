// Build-time tool: turns a folder of built page files into a C++ source that
// holds them as brotli streams in a twk::shell::PageAssets table.
//
//   twk_page_table_gen --dir DIR --out-cpp FILE --out-h FILE --symbol ns::name
//                      [--quality N] [--script-digest GLOB]...
//
// The output is rewritten only when the inputs changed, so an unchanged page
// build costs one read of the files and no recompilation.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "shell/core/glob.h"
#include "shell/core/page_assets.h"

namespace fs = std::filesystem;

namespace {

struct Args {
  fs::path dir, out_cpp, out_h;
  std::string symbol;
  int quality = 11;
  std::vector<std::string> script_digests;
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return static_cast<bool>(in) || in.eof();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Digests of the inline <script> elements of an HTML page (those without a
// src attribute whose type runs as script).
std::vector<std::string> inline_script_digests(const std::string& html) {
  std::vector<std::string> out;
  const std::string l = lower(html);
  std::size_t pos = 0;
  while ((pos = l.find("<script", pos)) != std::string::npos) {
    auto tag_end = l.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string attrs = l.substr(pos + 7, tag_end - pos - 7);
    auto close = l.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = attrs.find(" src") != std::string::npos || attrs.find("\tsrc") != std::string::npos ||
                   attrs.find("\nsrc") != std::string::npos;
    bool data_block = attrs.find("application/json") != std::string::npos ||
                      attrs.find("application/ld+json") != std::string::npos;
    if (!has_src && !data_block) out.push_back(twk::shell::csp_hash_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
    pos = close;
  }
  return out;
}

std::string compress(const std::string& data, int quality, BrotliEncoderMode mode) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

std::string literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  out += '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 120) {
      out += "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      ++col;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
      col += 4;
    }
  }
  out += '"';
  return out;
}


bool write_if_changed(const fs::path& p, const std::string& text) {
  std::string old;
  if (read_file(p, old) && old == text) return true;
  fs::create_directories(p.parent_path());
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

int fail(const std::string& what) {
  std::cerr << "twk_page_table_gen: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (i + 1 >= argc) return fail("missing value for " + k);
    std::string v = argv[++i];
    if (k == "--dir") a.dir = v;
    else if (k == "--out-cpp") a.out_cpp = v;
    else if (k == "--out-h") a.out_h = v;
    else if (k == "--symbol") a.symbol = v;
    else if (k == "--quality") a.quality = std::stoi(v);
    else if (k == "--script-digest") a.script_digests.push_back(v);
    else return fail("unknown argument " + k);
  }
  auto sep = a.symbol.rfind("::");
  if (a.dir.empty() || a.out_cpp.empty() || a.out_h.empty() || sep == std::string::npos || sep == 0)
    return fail("usage: --dir DIR --out-cpp FILE --out-h FILE --symbol ns::name");
  const std::string ns = a.symbol.substr(0, sep), fn = a.symbol.substr(sep + 2);
  if (!fs::is_directory(a.dir)) return fail("not a folder: " + a.dir.string());

  std::map<std::string, std::string> files;  // key -> content, sorted bytewise
  for (const auto& e : fs::recursive_directory_iterator(a.dir)) {
    if (!e.is_regular_file()) continue;
    std::string content;
    if (!read_file(e.path(), content)) return fail("cannot read " + e.path().string());
    files["/" + fs::relative(e.path(), a.dir).generic_string()] = std::move(content);
  }

  // Fingerprint of everything the output depends on, this tool included.
  std::string self;
  if (!read_file("/proc/self/exe", self) && !read_file(argv[0], self)) return fail("cannot read the tool itself");
  std::string fp_input = twk::sha256_hex(self) + "\n" + a.symbol + "\n" + std::to_string(a.quality) + "\n";
  for (const auto& g : a.script_digests) fp_input += "digest " + g + "\n";
  for (const auto& [k, v] : files) fp_input += k + "\n" + twk::sha256_hex(v) + "\n";
  const std::string fingerprint = "// page table " + twk::sha256_hex(fp_input) + "\n";
  std::string existing;
  if (read_file(a.out_cpp, existing) && existing.starts_with(fingerprint) && fs::exists(a.out_h)) return 0;

  std::set<std::string> global;
  std::map<std::string, std::vector<std::string>> pages;
  std::map<std::string, std::size_t> blob_of_content;  // content hash -> blob index
  std::vector<std::string> blobs;
  std::vector<std::pair<std::string, std::size_t>> entries;
  for (const auto& [key, content] : files) {
    for (const auto& g : a.script_digests)
      if (twk::shell::glob_match(g, key)) global.insert(twk::shell::csp_hash_source(content));
    if (key.ends_with(".html") || key.ends_with(".htm")) pages[key] = inline_script_digests(content);
    auto h = twk::sha256_hex(content);
    auto it = blob_of_content.find(h);
    if (it == blob_of_content.end()) {
      bool font = key.ends_with(".woff2") || key.ends_with(".woff") || key.ends_with(".ttf");
      bool text = key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css") || key.ends_with(".txt") ||
                  key.ends_with(".svg") || key.ends_with(".json");
      std::string blob = compress(content, a.quality, font ? BROTLI_MODE_FONT : text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC);
      if (blob.empty()) return fail("brotli failed for " + key);
      it = blob_of_content.emplace(h, blobs.size()).first;
      blobs.push_back(std::move(blob));
    }
    entries.emplace_back(key, it->second);
  }

  std::string header_name = a.out_h.filename().string();
  std::ostringstream cpp;
  cpp << fingerprint << "// Generated by twk_page_table_gen; do not edit.\n#include \"" << header_name << "\"\n\nnamespace {\n";
  for (std::size_t i = 0; i < blobs.size(); ++i)
    cpp << "constexpr char kBlob" << i << "[] =\n    " << literal(blobs[i]) << ";\n";
  cpp << "constexpr twk::shell::PageEntry kEntries[] = {\n";
  for (const auto& [key, b] : entries)
    cpp << "    {" << literal(key) << ", {kBlob" << b << ", " << blobs[b].size() << "}},\n";
  cpp << "    {}};\n";
  cpp << "constexpr std::string_view kGlobal[] = {\n";
  for (const auto& d : global) cpp << "    " << literal(d) << ",\n";
  cpp << "    {}};\n";
  std::size_t n = 0;
  for (const auto& [page, list] : pages) {
    cpp << "constexpr std::string_view kPage" << n++ << "[] = {\n";
    for (const auto& d : list) cpp << "    " << literal(d) << ",\n";
    cpp << "    {}};\n";
  }
  cpp << "constexpr twk::shell::PageDigestList kPages[] = {\n";
  n = 0;
  for (const auto& [page, list] : pages)
    cpp << "    {" << literal(page) << ", std::span<const std::string_view>(kPage" << n++ << ", " << list.size() << ")},\n";
  cpp << "    {}};\n}  // namespace\n\nnamespace " << ns << " {\nconst twk::shell::PageAssets& " << fn << "() {\n"
      << "  static constexpr twk::shell::PageAssets table(std::span<const twk::shell::PageEntry>(kEntries, " << entries.size()
      << "), std::span<const std::string_view>(kGlobal, " << global.size()
      << "), std::span<const twk::shell::PageDigestList>(kPages, " << pages.size() << "));\n  return table;\n}\n}  // namespace " << ns << "\n";

  std::ostringstream h;
  h << "#pragma once\n// Generated by twk_page_table_gen; do not edit.\n#include \"shell/core/page_assets.h\"\n\nnamespace " << ns
    << " {\n// The page files of " << a.dir.filename().string() << ", compiled in.\nconst twk::shell::PageAssets& " << fn
    << "();\n}  // namespace " << ns << "\n";

  if (!write_if_changed(a.out_h, h.str()) || !write_if_changed(a.out_cpp, cpp.str()))
    return fail("cannot write " + a.out_cpp.string());
  return 0;
}
