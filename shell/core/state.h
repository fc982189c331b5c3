#pragma once
// Managed state: one shared value per type, registered once (the first
// registration wins) and found by type from any thread.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "base/result.h"
#include "shell/core/error.h"

namespace twk::shell {

std::string type_name(const std::type_info& t);
ShellError state_not_managed(const std::type_info& t);

class StateRegistry {
 public:
  // False (and `value` discarded) when the type is already registered.
  template <class T>
  bool manage(T value) {
    return put(typeid(T), [&] { return std::make_shared<T>(std::move(value)); });
  }
  template <class T, class... A>
  bool emplace(A&&... args) {
    return put(typeid(T), [&] { return std::make_shared<T>(std::forward<A>(args)...); });
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::shared_lock l(m_);
    auto it = map_.find(typeid(T));
    return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  expected<std::shared_ptr<T>, ShellError> get() const {
    if (auto p = try_get<T>()) return p;
    return unexpected(state_not_managed(typeid(T)));
  }

 private:
  template <class Make>
  bool put(std::type_index t, Make make) {
    std::unique_lock l(m_);
    if (map_.contains(t)) return false;
    map_.emplace(t, make());
    return true;
  }
  mutable std::shared_mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

}  // namespace twk::shell
