#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "signin/error.hpp"
#include "signin/flow.hpp"

namespace signin {

// Opens a URL with the user's default handler, never through a shell. On Linux: every entry of
// $BROWSER in turn (colon-separated; "%s" stands for the URL, else the URL is appended, as
// xdg-open does), then xdg-open, then gio open.
class SystemBrowser final : public BrowserLauncher {
 public:
  // How long a launcher may take to fail before it counts as started.
  static constexpr std::chrono::milliseconds kStartGrace{500};

  Result<void> open(const std::string& url) override;

  // The argument lists tried for `url`, in order, given the value of $BROWSER (may be null).
  static std::vector<std::vector<std::string>> candidates(const char* browser_env,
                                                          const std::string& url);
};

}  // namespace signin
