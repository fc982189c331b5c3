/*
 * Validates a program's command declarations, turns them into window grants and dispatches each
 * page call to its table entry. check_declarations refuses inputs the other two would mishandle:
 * grant silently skips an unparseable remote pattern, and dispatch_command takes the last of
 * several entries sharing a name. Dispatch asks the entry's start function for its body first,
 * then applies the caller check through admits. It then runs, hands off or rejects the body
 * according to its RunMode.
 */
#include "shell/core/command_table.h"

#include <utility>

#include "shell/core/glob.h"
#include "shell/core/url.h"

namespace twk::shell {

namespace {

// Label glob first. The program's own pages (by its scheme) always pass; others pass only if
// remote_pages, parsed on every call, matches, and an unparseable pattern refuses.
bool admits_one(const WindowCaller& caller, std::string_view label, const Url& page, std::string_view own_scheme) {
  if (!glob_match(caller.window, label)) return false;
  if (is_own_page(page, own_scheme)) return true;
  if (caller.remote_pages.empty()) return false;
  auto pattern = UrlPattern::parse(caller.remote_pages);
  return pattern && pattern->matches(page);
}

// ("window", "close") gives "plugin:window|close".
std::string plugin_key(std::string_view plugin, std::string_view op) {
  return "plugin:" + std::string(plugin) + "|" + std::string(op);
}

// The name an entry has for the pages.
std::string key_of(const PluginOperations* plugin, const CommandEntry& entry) {
  return plugin ? plugin_key(plugin->plugin, entry.name) : std::string(entry.name);
}

expected<void, std::string> check_callers(std::span<const std::string_view> windows, const PluginOperations* plugin,
                                          std::span<const CommandEntry> entries) {
  for (const CommandEntry& entry : entries)
    for (const WindowCaller& caller : entry.callers.items()) {
      bool known = false;
      // Exact string comparison: a glob caller such as "server-*" passes only if the windows list
      // holds that same glob.
      for (std::string_view window : windows) known = known || window == caller.window;
      if (!known)
        return unexpected("команда «" + key_of(plugin, entry) + "» зовётся из окна «" + std::string(caller.window) +
                          "», которого у программы нет");
      // Refusing unparseable patterns here lets grant and admits_one treat a failed parse as no
      // remote access.
      if (!caller.remote_pages.empty() && !UrlPattern::parse(caller.remote_pages))
        return unexpected("команда «" + key_of(plugin, entry) + "»: адрес «" + std::string(caller.remote_pages) +
                          "» не образец адресов");
    }
  return {};
}

void grant(AccessTable& access, const std::string& key, const CommandEntry& entry) {
  // DispatcherOnly entries and entries without callers add no grant.
  if (!entry.granted()) return;
  for (const WindowCaller& caller : entry.callers.items()) {
    // Each caller gets an own-pages grant; one with remote_pages gets a second grant for those
    // addresses in the same window.
    access.allow(key, CommandGrant::own({std::string(caller.window)}));
    if (caller.remote_pages.empty()) continue;
    if (auto pattern = UrlPattern::parse(caller.remote_pages))
      access.allow(key, CommandGrant::remote_pages(std::move(*pattern), {std::string(caller.window)}));
  }
}

}  // namespace

bool admits(const Callers& callers, const CommandRequest& request) {
  // A page address that does not parse is refused.
  auto page = Url::parse(request.url());
  if (!page) return false;
  const std::string& scheme = request.app().config().scheme;
  for (const WindowCaller& caller : callers.items())
    if (admits_one(caller, request.label(), *page, scheme)) return true;
  return false;
}

bool dispatch_command(std::span<const CommandEntry> table, CommandRequest& request, const Dispatch& dispatch) {
  const CommandEntry* entry = nullptr;
  // No break: with duplicate names the last entry wins.
  for (const auto& e : table)
    if (e.name == request.name()) entry = &e;
  // False leaves the call to the shell's command-not-found answer; Shell entries are served
  // elsewhere.
  if (entry == nullptr || !entry->served() || entry->mode == RunMode::Shell) return false;

  // Arguments first: a malformed call is the shell's argument error from any window.
  auto refused = [&] {
    // GrantsOnly relies on the window grants and never refuses here; a set Refusal replaces the
    // shell's not-allowed text.
    if (entry->check == CallerCheck::GrantsOnly || admits(entry->callers, request)) return false;
    if (dispatch.refuse) request.reject(dispatch.refuse(request.label()));
    else request.reject(not_allowed(request.key()));
    return true;
  };
  switch (entry->mode) {
    case RunMode::Task: {
      // The start function reads arguments before the caller check, so a bad call from a refused
      // window still gets the argument error; on refusal the awaitable is dropped unrun.
      auto operation = entry->task(request);
      if (!operation) request.reject(operation.error());
      else if (refused()) {
      } else if (!dispatch.run_task) request.reject(not_implemented(request.key()));
      else dispatch.run_task(request, std::move(*operation));
      return true;
    }
    case RunMode::Direct: {
      auto run = entry->direct(request);
      if (!run) request.reject(run.error());
      else if (!refused()) {
        // Runs synchronously; its error value becomes the rejection as given.
        auto answer = (*run)();
        if (answer) request.resolve(std::move(*answer));
        else request.reject(std::move(answer.error()));
      }
      return true;
    }
    case RunMode::Responder: {
      auto run = entry->responder(request);
      if (!run) request.reject(run.error());
      else if (!refused()) (*run)(request.responder());
      return true;
    }
    case RunMode::Shell:
      break;
  }
  return false;
}

CommandHandler plugin_operations(PluginOperations declared, Dispatch dispatch) {
  // The plug-in's refusal overrides the program's. The handler copies the span, not the table, so
  // the operations array must outlive it.
  if (declared.refuse) dispatch.refuse = declared.refuse;
  return [declared, dispatch](CommandRequest& request) {
    return dispatch_command(declared.operations, request, dispatch);
  };
}

// Compares every pair; reports the name from the earliest pair.
std::optional<std::string_view> duplicate_name(std::span<const CommandEntry> table) {
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t j = i + 1; j < table.size(); ++j)
      if (table[i].name == table[j].name) return table[i].name;
  return std::nullopt;
}

expected<std::vector<CommandEntry>, std::string> join_commands(
    std::initializer_list<std::span<const CommandEntry>> parts) {
  std::vector<CommandEntry> table;
  // Parts are appended in order; a name repeated across parts is refused like one repeated within
  // a part.
  for (auto part : parts) table.insert(table.end(), part.begin(), part.end());
  if (auto twice = duplicate_name(table)) return unexpected("команда «" + std::string(*twice) + "» задана дважды");
  return table;
}

expected<void, std::string> check_declarations(const Declarations& declared) {
  if (auto twice = duplicate_name(declared.commands))
    return unexpected("команда «" + std::string(*twice) + "» задана дважды");
  // Checks stop at the first problem, whose message is returned.
  if (auto checked = check_callers(declared.windows, nullptr, declared.commands); !checked) return checked;
  for (const CommandEntry& entry : declared.commands)
    if (entry.mode == RunMode::Shell)
      return unexpected("команда «" + std::string(entry.name) + "» не операция модуля оболочки");
  for (std::size_t i = 0; i < declared.plugins.size(); ++i) {
    const PluginOperations& plugin = declared.plugins[i];
    for (std::size_t j = i + 1; j < declared.plugins.size(); ++j)
      if (declared.plugins[j].plugin == plugin.plugin)
        return unexpected("плагин «" + std::string(plugin.plugin) + "» задан дважды");
    if (auto twice = duplicate_name(plugin.operations))
      return unexpected("команда «" + plugin_key(plugin.plugin, *twice) + "» задана дважды");
    if (auto checked = check_callers(declared.windows, &plugin, plugin.operations); !checked) return checked;
    // A shell module's operations must be RunMode::Shell and served by the shell; other plug-ins
    // may not use RunMode::Shell.
    const bool shell_module = is_shell_module(plugin.plugin);
    for (const CommandEntry& op : plugin.operations) {
      if (shell_module && (op.mode != RunMode::Shell || !serves_shell_operation(plugin.plugin, op.name)))
        return unexpected("оболочка не обслуживает «" + plugin_key(plugin.plugin, op.name) + "»");
      if (!shell_module && op.mode == RunMode::Shell)
        return unexpected("«" + std::string(plugin.plugin) + "» не модуль оболочки («" +
                          plugin_key(plugin.plugin, op.name) + "»)");
    }
  }
  return {};
}

void grant_declarations(AccessTable& access, const Declarations& declared) {
  // Program commands get grants only when the access table checks them; plug-in and shell
  // operations always do.
  if (access.checks_app_commands())
    for (const CommandEntry& entry : declared.commands) grant(access, std::string(entry.name), entry);
  for (const PluginOperations& plugin : declared.plugins)
    for (const CommandEntry& op : plugin.operations) grant(access, plugin_key(plugin.plugin, op.name), op);
}

}  // namespace twk::shell
