#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "signin/error.hpp"

namespace signin {

using Form = std::vector<std::pair<std::string, std::string>>;

// The engine's HTTP client: one pool of reusable libcurl handles shared by every thread, a 30 s
// limit per request, error statuses delivered as responses, bodies capped at 256 KiB while read.
// Thread-safe; `cancel_all` ends every running request within about a second and fails every
// later one at once.
class HttpClient {
 public:
  static constexpr size_t kMaxBody = 262'144;
  static constexpr long kTimeoutMs = 30'000;

  explicit HttpClient(std::string user_agent);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Result<nlohmann::json> get_json(const std::string& url) const;
  Result<nlohmann::json> post_form(const std::string& url, const Form& form) const;
  Result<void> post_form_no_body(const std::string& url, const Form& form) const;
  // For shutting down: running and later requests end with Error::Cancelled.
  void cancel_all();

  // Maps a non-2xx answer to an error: the OAuth error of a JSON body, else "HTTP <status>".
  static Error error_from_body(long status, std::string_view body);

  // A received answer: the status and either the whole body or why it could not be read.
  struct Response {
    long status = 0;
    std::optional<std::string> body;
    std::string body_error;
  };

 private:
  struct Pool;
  Result<Response> perform(const std::string& url, const std::string* form_body) const;
  static Result<std::string> read_body(const Response& response);
  static Result<nlohmann::json> read_json(const Response& response);

  std::string user_agent_;
  std::unique_ptr<Pool> pool_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace signin
