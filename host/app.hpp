#pragma once
// Builds, configures and runs the application.

#include <span>

#include "asset_entry.hpp"

namespace veyra::app {

struct Options {
  /// Lets WebDriver control the web view. Set only by the test executable; the shipped entry
  /// takes no arguments and reads no environment variables of its own.
  bool automation = false;
};

/// Exit status 101 when the application context cannot be built (no /index.html in the table,
/// no usable data directory, no display); otherwise the event loop's status.
inline constexpr int kContextFailureStatus = 101;

/// Runs the application on the calling (main) thread until its event loop ends.
int run(const Options& options, std::span<const assets::AssetEntry> page);

}  // namespace veyra::app
