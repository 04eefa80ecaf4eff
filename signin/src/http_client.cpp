/*
 * Performs HTTP GETs and form POSTs with libcurl and turns replies into JSON or Errors. perform
 * borrows a pooled easy handle and sets a timeout, the allowed protocols, a body cap and a cancel
 * callback. It returns the status plus either a body or a body error. read_json and
 * error_from_body then interpret status and content, mapping OAuth-style "error" objects to
 * Provider errors. cancel_all sets one flag that aborts running transfers and refuses new ones for
 * the client's lifetime.
 */
#include "signin/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "signin/url.hpp"

namespace signin {

namespace {
struct CurlCleanup {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlCleanup>;

struct SlistCleanup {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, SlistCleanup>;

// call_once runs libcurl's global setup exactly once, before any handle exists, even if several
// clients are constructed concurrently.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Collects the body up to the cap; one byte more aborts the transfer.
struct BodySink {
  std::string data;
  bool overflow = false;
};

// Returning fewer bytes than offered makes libcurl abort with CURLE_WRITE_ERROR; overflow records
// that the cap, not the server, caused it.
size_t write_body(char* ptr, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t n = size * count;
  if (sink->data.size() + n > HttpClient::kMaxBody) {
    sink->overflow = true;
    return 0;
  }
  sink->data.append(ptr, n);
  return n;
}

// Called by libcurl while a transfer runs (about once a second when idle); non-zero aborts it.
int check_cancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // The flag is never cleared, so once cancel_all runs every later transfer aborts too.
  return static_cast<const std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}
}  // namespace

// Idle easy handles; each keeps its own connection cache, so reusing them reuses connections.
struct HttpClient::Pool {
  std::mutex mutex;  // guards idle
  std::vector<CurlEasy> idle;

  // A reset clears the previous transfer's options, including callbacks that point at a dead sink,
  // while keeping the handle's connection cache.
  CurlEasy take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CurlEasy handle = std::move(idle.back());
        idle.pop_back();
        curl_easy_reset(handle.get());
        return handle;
      }
    }
    // This can be null if libcurl cannot allocate a handle; perform checks for that.
    return CurlEasy(curl_easy_init());
  }
  void give_back(CurlEasy handle) {
    std::lock_guard lock(mutex);
    // At most 8 idle handles are kept; any extra one is freed by CurlEasy's deleter when the
    // parameter goes out of scope.
    if (idle.size() < 8) idle.push_back(std::move(handle));
  }
};

HttpClient::HttpClient(std::string user_agent)
    : user_agent_(std::move(user_agent)), pool_(std::make_unique<Pool>()) {
  global_init();
}

HttpClient::~HttpClient() = default;

void HttpClient::cancel_all() { cancelled_.store(true); }

Result<HttpClient::Response> HttpClient::perform(const std::string& url,
                                                 const std::string* form_body) const {
  if (cancelled_.load()) return fail(Error::Cancelled{});
  CurlEasy handle = pool_->take();
  if (!handle) return fail(Error::Network{"could not create an HTTP handle"});
  CURL* h = handle.get();
  BodySink sink;
  // Zero-filled so that an empty first byte means libcurl wrote nothing, and curl_easy_strerror is
  // used instead.
  char error_text[CURL_ERROR_SIZE] = {0};
  CurlSlist headers;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  // Stops libcurl from using signals for timeouts, which matters when transfers run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // An empty string accepts every encoding libcurl supports and decodes it, so kMaxBody applies to
  // the decoded bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // The progress callback below only runs while NOPROGRESS is off.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_cancelled);
  // The const_cast is needed because perform is const and libcurl takes void*; the callback only
  // loads the flag.
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancelled_));
  if (form_body) {
    // headers owns the list until perform returns, since libcurl reads it during the transfer.
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, form_body->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(form_body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  Response response;
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(Error::Cancelled{});
  // The status stays 0 when no response line arrived, which the branches below rely on.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (rc == CURLE_OK) {
    response.body = std::move(sink.data);
  } else if (sink.overflow) {
    response.body_error = "response body exceeds " + std::to_string(kMaxBody) + " bytes";
  } else if (response.status != 0 && rc == CURLE_WRITE_ERROR) {
    response.body_error = error_text[0] ? error_text : curl_easy_strerror(rc);
  } else {
    // No response at all (DNS, connect, TLS, time limit), or the body broke off mid-way.
    std::string message = error_text[0] ? error_text : curl_easy_strerror(rc);
    // With no status there is nothing to return, so this becomes a Network error; otherwise the
    // status is kept with a body error, e.g. a 200 whose body broke off mid-way.
    if (response.status == 0) {
      pool_->give_back(std::move(handle));
      return fail(Error::Network{message});
    }
    response.body_error = message;
  }
  pool_->give_back(std::move(handle));
  return response;
}

Result<std::string> HttpClient::read_body(const Response& response) {
  // A body that could not be read surfaces as a Network error carrying perform's message.
  if (!response.body) return fail(Error::Network{response.body_error});
  return *response.body;
}

Result<nlohmann::json> HttpClient::read_json(const Response& response) {
  auto body = read_body(response);
  if (!body) return std::unexpected(body.error());
  // Non-2xx statuses become Errors from the body before any JSON check, so an HTML error page on a
  // 503 still gives "HTTP 503".
  if (response.status < 200 || response.status > 299) {
    return std::unexpected(error_from_body(response.status, *body));
  }
  // With exceptions off, bad input returns a discarded value instead of throwing.
  auto value = nlohmann::json::parse(*body, nullptr, false);
  if (value.is_discarded()) {
    // Re-parse with exceptions only to obtain the parser's message.
    std::string message = "syntax error";
    try {
      auto reparsed = nlohmann::json::parse(*body);
      (void)reparsed;
    } catch (const nlohmann::json::exception& e) {
      message = e.what();
    }
    return fail(Error::UnexpectedResponse{"HTTP " + std::to_string(response.status) +
                                          ": unparseable JSON: " + message});
  }
  return value;
}

Result<nlohmann::json> HttpClient::get_json(const std::string& url) const {
  auto response = perform(url, nullptr);
  if (!response) return std::unexpected(response.error());
  return read_json(*response);
}

Result<nlohmann::json> HttpClient::post_form(const std::string& url, const Form& form) const {
  std::string body = form_body(form);
  auto response = perform(url, &body);
  if (!response) return std::unexpected(response.error());
  return read_json(*response);
}

Result<void> HttpClient::post_form_no_body(const std::string& url, const Form& form) const {
  std::string body = form_body(form);
  auto response = perform(url, &body);
  if (!response) return std::unexpected(response.error());
  // Any 2xx status succeeds, whatever the body holds.
  if (response->status >= 200 && response->status <= 299) return {};
  // An unreadable body counts as empty.
  return std::unexpected(error_from_body(response->status, response->body.value_or("")));
}

// Only an object with a string "error" member becomes a Provider error.
// {"error":"invalid_grant","error_description":"expired"} gives both code and description.
// {"error":5} or a non-JSON body gives "HTTP <status>".
Error HttpClient::error_from_body(long status, std::string_view body) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_discarded() && value.is_object()) {
    auto error = value.find("error");
    if (error != value.end() && error->is_string()) {
      Error::Provider provider{error->get<std::string>(), std::nullopt};
      auto description = value.find("error_description");
      if (description != value.end() && description->is_string()) {
        provider.description = description->get<std::string>();
      }
      return Error{std::move(provider)};
    }
  }
  return Error{Error::UnexpectedResponse{"HTTP " + std::to_string(status)}};
}

}  // namespace signin
