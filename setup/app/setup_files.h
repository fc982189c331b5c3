#pragma once
// Where a run finds "payload.bin" and "Uninstall.exe": beside the setup
// program, or, for a setup program that travels alone (the self-update
// downloads the program file only), in a trailer at the end of its own file,
// written out for the run into a private scratch folder. The run holds a
// lock on the folder's ".lock" while it lives; the next run removes scratch
// folders that no live run holds (one that was killed).
//
// Trailer: the payload's bytes, the uninstaller's bytes, then 51 bytes of
// text "KVRBNDL1 <payload size, 20 digits> <uninstaller size, 20 digits>\n".
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/unique_fd.h"
#include "setup/engine/error.h"

namespace twk::setup {

inline constexpr std::string_view kBundleMagic = "KVRBNDL1";
inline constexpr std::size_t kBundleTrailerSize = 51;

class SetupFiles {
 public:
  // The folder that holds both files for the engine.
  const std::filesystem::path& dir() const { return dir_; }
  SetupFiles(SetupFiles&& other) noexcept;
  SetupFiles& operator=(SetupFiles&&) = delete;
  ~SetupFiles();  // removes the scratch folder, if one was made

  // The files beside `program` when "payload.bin" is there; else the
  // program's trailer written out; else the program's folder as it is (the
  // engine then finds the payload missing). filesUnavailable when the
  // trailer cannot be written out; payloadInvalid when it is malformed.
  static Result<SetupFiles> locate(const std::filesystem::path& program);

 private:
  SetupFiles(std::filesystem::path dir, bool scratch) : dir_(std::move(dir)), scratch_(scratch) {}
  std::filesystem::path dir_;
  bool scratch_ = false;
  UniqueFd lock_;  // held on the scratch folder's lock file
};

}  // namespace twk::setup
