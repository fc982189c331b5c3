// What every program's pages may call, declared in one table each: the
// desktop program (its commands, its plug-ins' operations and the shell's
// operations its pages use), the setup program, and every operation the
// shell itself serves. Each joins cleanly, every grant made from it has a
// handler behind it, and a join with a name twice, a caller that is none of
// the program's windows or a shell operation the shell does not serve is
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "apps/desktop/app/app_context.h"
#include "setup/app/commands.h"
#include "shell/core/command_table.h"

namespace twk {
namespace {

using shell::CommandEntry;
using shell::Declarations;
using shell::PluginOperations;

// A program's declarations with their storage, so that a case can add to them.
struct Program {
  std::string name;
  std::vector<std::string_view> windows;
  std::vector<CommandEntry> commands;
  std::vector<PluginOperations> plugins;

  Declarations declarations() const { return {windows, commands, plugins}; }
};

Program copy_of(std::string name, const Declarations& d) {
  return {std::move(name), {d.windows.begin(), d.windows.end()}, {d.commands.begin(), d.commands.end()},
          {d.plugins.begin(), d.plugins.end()}};
}

// Every operation the shell serves, declared for one window "main".
Program shell_program() {
  static const std::vector<std::string> keys = shell::shell_operations();
  static const std::vector<std::pair<std::string, std::vector<CommandEntry>>> modules = [] {
    std::vector<std::pair<std::string, std::vector<CommandEntry>>> out;
    for (const std::string& key : keys) {
      const std::string module = key.substr(0, key.find('|'));
      const std::string_view op = std::string_view(key).substr(key.find('|') + 1);
      if (out.empty() || out.back().first != module) out.push_back({module, {}});
      out.back().second.push_back(shell::shell_operation(op, shell::Callers("main")));
    }
    return out;
  }();
  static const std::string_view kMain[] = {"main"};
  Program p{"shell", {std::begin(kMain), std::end(kMain)}, {}, {}};
  for (const auto& [module, ops] : modules) p.plugins.push_back({module, ops});
  return p;
}

std::vector<Program> programs() {
  return {copy_of("desktop", desktop::app_declarations()), copy_of("setup", setup::setup_declarations()),
          shell_program()};
}

TEST(Declarations, EveryProgramJoinsAndEveryGrantHasAHandler) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    const Declarations declared = program.declarations();
    auto checked = shell::check_declarations(declared);
    EXPECT_TRUE(checked) << checked.error();

    shell::AccessTable access;
    shell::grant_declarations(access, declared);
    EXPECT_GT(access.size(), 0u);
    for (std::string_view key : access.keys()) {
      const CommandEntry* entry = nullptr;
      std::string_view plugin;
      if (key.starts_with("plugin:")) {
        const auto bar = key.find('|');
        plugin = key.substr(7, bar - 7);
        for (const PluginOperations& p : program.plugins)
          if (p.plugin == plugin)
            for (const CommandEntry& op : p.operations)
              if (op.name == key.substr(bar + 1)) entry = &op;
        if (entry != nullptr && entry->mode == shell::RunMode::Shell) {
          EXPECT_TRUE(shell::serves_shell_operation(plugin, entry->name)) << key;
        }
      } else {
        for (const CommandEntry& c : program.commands)
          if (c.name == key) entry = &c;
      }
      ASSERT_NE(entry, nullptr) << key << " is granted but declared nowhere";
      EXPECT_TRUE(entry->served()) << key << " is granted but has no handler";
      EXPECT_TRUE(entry->granted()) << key;
    }
  }
}

// Adds one entry to a program: to its commands, or to one plug-in's
// operations (a new plug-in of that name when it has none).
void add(Program& p, std::string_view plugin, CommandEntry entry) {
  static std::list<std::vector<CommandEntry>> kept;  // the changed plug-ins' operations
  if (plugin.empty()) return p.commands.push_back(entry);
  for (PluginOperations& declared : p.plugins) {
    if (declared.plugin != plugin) continue;
    kept.emplace_back(declared.operations.begin(), declared.operations.end());
    kept.back().push_back(entry);
    declared.operations = kept.back();
    return;
  }
  kept.push_back({entry});
  p.plugins.push_back({plugin, kept.back()});
}

TEST(Declarations, JoinRefusesNamesTwiceUnknownCallersAndUnservedShellOperations) {
  constexpr auto kDirect = shell::RunMode::Direct;
  const shell::Callers main("main");
  struct Case {
    std::string what;
    std::function<void(Program&)> change;
    std::function<std::string(const Program&)> refusal;
  };
  const Case cases[] = {
      {"a command twice",
       [&](Program& p) {
         if (p.commands.empty()) add(p, "", shell::unbuilt_command("again", kDirect, main));
         add(p, "", shell::unbuilt_command(p.commands.front().name, kDirect, main));
       },
       [](const Program& p) { return "команда «" + std::string(p.commands.front().name) + "» задана дважды"; }},
      {"a plug-in operation twice",
       [&](Program& p) { add(p, p.plugins.front().plugin, p.plugins.front().operations.front()); },
       [](const Program& p) {
         return "команда «plugin:" + std::string(p.plugins.front().plugin) + "|" +
                std::string(p.plugins.front().operations.front().name) + "» задана дважды";
       }},
      {"a command from a window the program does not have",
       [&](Program& p) { add(p, "", shell::unbuilt_command("from_nowhere", kDirect, shell::Callers("settings"))); },
       [](const Program&) {
         return std::string("команда «from_nowhere» зовётся из окна «settings», которого у программы нет");
       }},
      // The desktop program's server windows are "server-*", never "server*".
      {"an operation for a window family the program does not have",
       [&](Program& p) { add(p, "extra", shell::unbuilt_command("op", kDirect, main | shell::Callers("server*"))); },
       [](const Program&) {
         return std::string("команда «plugin:extra|op» зовётся из окна «server*», которого у программы нет");
       }},
      {"a shell operation the shell does not serve",
       [&](Program& p) { add(p, "window", shell::shell_operation("is_closable", main)); },
       [](const Program&) { return std::string("оболочка не обслуживает «plugin:window|is_closable»"); }},
      {"a shell module's operation with a body of the program's",
       [&](Program& p) { add(p, "menu", shell::unbuilt_command("new", kDirect, main)); },
       [](const Program&) { return std::string("оболочка не обслуживает «plugin:menu|new»"); }},
  };
  for (const Program& original : programs()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(original.name + ": " + c.what);
      Program p = original;
      c.change(p);
      auto checked = shell::check_declarations(p.declarations());
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.refusal(p));
    }
  }
}

}  // namespace
}  // namespace twk
