#include "apps/desktop/servers/agent_version.h"

#include <exception>
#include <utility>

#include "apps/desktop/core/app_runtime.h"
#include "apps/desktop/installer/agent_upload.h"

namespace twk::desktop {

asio::awaitable<json::Value> agent_latest_version_command(std::shared_ptr<Runtime> runtime, UpdateClient client) {
  // A named job: g++ 12 destroys a lambda temporary of a co_await expression twice.
  auto fetch = [client] { return agent_latest_version(client); };
  std::optional<std::string> version;
  try {
    // A job the pool dropped has no answer either.
    version = (co_await runtime->run_blocking(std::move(fetch))).value_or(std::nullopt);
  } catch (const std::exception&) {
  }
  if (!version) co_return json::Value();
  co_return json::Value(std::move(*version));
}

TaskOperation start_agent_latest_version(shell::CommandRequest& r) {
  auto runtime = r.state<AppRuntime>();
  if (!runtime) return unexpected(runtime.error());
  return [](std::shared_ptr<Runtime> rt) -> asio::awaitable<Answer> {
    co_return co_await agent_latest_version_command(std::move(rt));
  }((*runtime)->runtime);
}

}  // namespace twk::desktop
