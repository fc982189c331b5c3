/*
 * Writes and reads freedesktop desktop entries. desktop_entry_text refuses any value that is not
 * UTF-8 or holds a control character, then escapes each value as a string; Exec= values are first
 * quoted as an argument and then escaped again as a string. desktop_entry_program undoes those
 * layers in reverse: it takes Exec= from the "[Desktop Entry]" group, undoes the string escapes,
 * then the quoting and the doubled "%", giving the first argument.
 */
#include "setup/engine/linux/desktop_entry.h"

#include "base/text.h"

namespace twk::setup {
namespace {

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080-U+009F are C2 80 - C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// is_valid_utf8 runs first, so a byte after 0xC2 is a continuation byte of at least 0x80, and
// has_control's test for at most 0x9F picks out exactly U+0080 to U+009F.
bool usable(std::string_view s) { return is_valid_utf8(s) && !has_control(s); }

// Undoes the string escapes: \s \n \t \r \\.
std::string unescape_string(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    const char n = v[++i];
    switch (n) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      // An unknown escape keeps both characters, so "\;" stays "\;".
      default:
        out.push_back('\\');
        out.push_back(n);
    }
  }
  return out;
}

}  // namespace

std::string desktop_string_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') out += "\\\\";
    else if (c == ' ' && i == 0) out += "\\s";  // a leading space would be taken for padding
    else out.push_back(c);
  }
  return out;
}

std::string desktop_exec_quoted(std::string_view arg) {
  // Always quoted: inside the quotes " ` $ \ take a backslash; "%" is
  // doubled so that it is no field code.
  std::string out = "\"";
  for (char c : arg) {
    // Example: /opt/a b/$x becomes "/opt/a b/\$x"; desktop_string_value then doubles the
    // backslash, so the file holds Exec="/opt/a b/\\$x".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::optional<std::string> desktop_entry_text(const DesktopShortcut& s) {
  if (!usable(s.name) || !usable(s.program) || !usable(s.directory) || !usable(s.icon) || !usable(s.categories) ||
      !usable(s.uninstaller) || !usable(s.window_class) || s.name.empty() || s.program.empty())
    return std::nullopt;
  // No Comment: the tooltip would only repeat the name.
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\nName=" + desktop_string_value(s.name) +
                     "\nExec=" + desktop_string_value(desktop_exec_quoted(s.program)) +
                     "\nPath=" + desktop_string_value(s.directory);
  if (!s.icon.empty()) text += "\nIcon=" + desktop_string_value(s.icon);
  text += "\nTerminal=false";
  if (!s.categories.empty()) text += "\nCategories=" + s.categories;
  if (!s.window_class.empty()) text += "\nStartupWMClass=" + desktop_string_value(s.window_class);
  // Actions= and the action group below share one condition, so the key never names a group that
  // is missing.
  if (!s.uninstaller.empty()) text += "\nActions=uninstall;";
  text += "\n";
  if (!s.uninstaller.empty()) {
    text += "\n[Desktop Action uninstall]\nName=" + desktop_string_value("Uninstall " + s.name) +
            "\nName[ru]=" + desktop_string_value("Удалить " + s.name) +
            "\nExec=" + desktop_string_value(desktop_exec_quoted(s.uninstaller)) + "\n";
  }
  return text;
}

std::optional<std::string> desktop_entry_program(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  bool in_group = false;
  std::optional<std::string> exec;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only keys of the "[Desktop Entry]" group count: the Exec= of "[Desktop Action uninstall]"
      // is ignored.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The key is trimmed, so "Exec = x" counts, while a localized key such as "Exec[de]" does not
    // match.
    if (trim_ascii(line.substr(0, eq)) != "Exec") continue;
    if (exec) return std::nullopt;  // a repeated key: which one counts is unclear
    exec = unescape_string(trim_ascii(line.substr(eq + 1)));
  }
  if (!exec || exec->empty()) return std::nullopt;
  std::string program;
  const std::string& e = *exec;
  std::size_t i = 0;
  // Tracing the entry written above: unescape_string turns "/opt/a b/\\$x" into "/opt/a b/\$x",
  // and the quoted loop, taking each backslash's next character as is, gives /opt/a b/$x.
  // Unquoted, the program ends at the first space or tab.
  if (e[0] == '"') {
    for (i = 1; i < e.size() && e[i] != '"'; ++i) {
      if (e[i] == '\\' && i + 1 < e.size()) ++i;
      program.push_back(e[i]);
    }
    if (i >= e.size()) return std::nullopt;  // no closing quote
  } else {
    for (; i < e.size() && e[i] != ' ' && e[i] != '\t'; ++i) program.push_back(e[i]);
  }
  std::string out;
  // Undoes the doubling of "%": "50%%" gives "50%", while a single "%" is kept.
  for (std::size_t k = 0; k < program.size(); ++k) {
    out.push_back(program[k]);
    if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
  }
  return out;
}

}  // namespace twk::setup
