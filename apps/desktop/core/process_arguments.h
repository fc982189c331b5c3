#pragma once
#include <string>
#include <vector>

namespace twk::desktop {

// This process's arguments, without the program itself.
std::vector<std::string> process_arguments();

}  // namespace twk::desktop
