#pragma once
// A system library opened when it is first needed rather than at the
// program's start: a library that pulls in a long chain of others (the
// HTTPS client) costs the start its loading time and its memory while the
// first screen does not use it.
#include <memory>
#include <string>

#include "base/result.h"

namespace twk::platform {

class SharedLibrary {
 public:
  // Opens the library by its versioned name ("libcurl.so.4"), as the
  // system's loader finds it. The failure says which library and why.
  static expected<std::unique_ptr<SharedLibrary>, std::string> open(const std::string& name);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of one of its functions; nothing when it has none by that
  // name.
  void* symbol(const char* name) const;
  // The same, typed: `fn<decltype(&curl_easy_init)>("curl_easy_init")`.
  template <class F>
  F fn(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace twk::platform
