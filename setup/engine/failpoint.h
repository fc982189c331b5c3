#pragma once
// Fault injection for the engine's tests. Test builds of the engine define
// KVR_SETUP_FAILPOINTS and get a process-wide counter of the points passed;
// a test arms the n-th point to fail with an error or to end the process on
// the spot, as a crash or a power loss would. The product is built without
// the definition, and every point is then the constant false.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace twk::setup::failpoints {

#ifdef KVR_SETUP_FAILPOINTS
enum class Mode { error, crash };
inline constexpr int kCrashExitCode = 86;
// Passes one point: true when it is armed to fail here; never returns when
// it is armed to crash here (the process ends with kCrashExitCode).
bool hit(std::string_view name);
struct Trigger {
  unsigned n;  // the n-th point passed from now on, from 1
  Mode mode;
};
// Arms the given points (none: disarmed) and resets the count and the log.
void arm(std::vector<Trigger> triggers);
inline void arm(unsigned n, Mode mode) { arm(n == 0 ? std::vector<Trigger>{} : std::vector<Trigger>{{n, mode}}); }
// Names of the points passed since the last arm().
std::vector<std::string> log();
#define KVR_FAILPOINT(name) (::twk::setup::failpoints::hit(name))

// A step between a check and the use of what was checked, where a test acts
// on the files in between (swaps a folder for a link, say). Not counted as a
// point and never failing: the observer is called with the step's name and
// the path it is about to use.
using Observer = std::function<void(std::string_view step, const std::string& path)>;
// Installs the observer (an empty one: none).
void observe_with(Observer observer);
void observe(std::string_view step, const std::string& path);
#define KVR_OBSERVE(step, path) (::twk::setup::failpoints::observe(step, path))
#else
#define KVR_FAILPOINT(name) (static_cast<void>(sizeof(name)), false)
#define KVR_OBSERVE(step, path) (static_cast<void>(sizeof(step)), static_cast<void>(sizeof(path)))
#endif

}  // namespace twk::setup::failpoints
