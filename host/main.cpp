// Process entry. The shipped executable takes no arguments and reads no environment variables
// of its own; the test executable (VEYRA_AUTOMATION_ENTRY) is the same program with WebDriver
// automation allowed, and ignores the arguments WebDriver passes.

#include "app.hpp"

#ifndef VEYRA_PAGE_TABLE
#error "VEYRA_PAGE_TABLE names the embedded asset table"
#endif

namespace veyra::assets {
std::span<const AssetEntry> VEYRA_PAGE_TABLE();
}

int main() {
  veyra::app::Options options;
#ifdef VEYRA_AUTOMATION_ENTRY
  options.automation = true;
#endif
  return veyra::app::run(options, veyra::assets::VEYRA_PAGE_TABLE());
}
