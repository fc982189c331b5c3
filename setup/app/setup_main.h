#pragma once
// The setup program's start: the command line, the catalog, then the
// silent run or the window.
#include <string>
#include <string_view>
#include <vector>

#include "setup/engine/product.h"
#include "shell/core/page_assets.h"

namespace twk::setup {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitContextFailed = 101;

// Everything main does, given its arguments (without the program path), the
// catalog text and the page table; returns the exit code, or never returns
// on the window road.
int setup_main(const std::vector<std::string>& args, std::string_view catalog, const shell::PageAssets& pages);

// The window road: builds the context, the shell and runs its loop.
[[noreturn]] void run_window_app(Product product, bool remove, bool passive, bool restart,
                                 const shell::PageAssets& pages);

}  // namespace twk::setup
