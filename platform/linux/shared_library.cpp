#include "platform/shared_library.h"

#include <dlfcn.h>

namespace twk::platform {

expected<std::unique_ptr<SharedLibrary>, std::string> SharedLibrary::open(const std::string& name) {
  // Local: its symbols never stand in for another library's.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return unexpected("библиотека " + name + " не загружена: " + (why ? why : "неизвестная ошибка"));
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

// A library once loaded stays: functions of it may still be referenced
// from callbacks it registered (its own threads, exit handlers).
SharedLibrary::~SharedLibrary() = default;

void* SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  return ::dlsym(handle_, name);
}

}  // namespace twk::platform
