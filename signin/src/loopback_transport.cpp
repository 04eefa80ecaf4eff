#include "signin/loopback_transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "signin/request_head.hpp"
#include "signin/system_browser.hpp"

namespace signin {

namespace {
using SteadyClock = std::chrono::steady_clock;

// Owns a file descriptor.
class Fd {
 public:
  // Takes ownership of fd. A negative value is held but never closed, and copying is disabled so
  // the descriptor is closed only once.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Returns the strerror text for the given errno value.
std::string system_error(int error) { return std::strerror(error); }

constexpr std::string_view kForeignCallback =
    "This response does not belong to the sign-in in progress.";

// Holds each {slot} once. fill replaces only the first occurrence of a slot.
constexpr char kPageTemplate[] = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="robots" content="noindex">
<meta name="color-scheme" content="light">
<title>{title}</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; background: #f6f7f9;
         font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
         color: #1c2127; }
  .card { box-sizing: border-box; width: 420px; max-width: calc(100vw - 2rem); padding: 2.25rem 2rem;
          text-align: center; background: #fff; border-radius: 6px;
          box-shadow: 0 0 0 1px rgba(17, 20, 24, 0.15); }
  .brand { font-size: 0.75rem; font-weight: 700; text-transform: uppercase; letter-spacing: 0.08em;
           color: #5f6b7c; margin-bottom: 1.25rem; }
  .icon { width: 48px; height: 48px; border-radius: 50%; margin: 0 auto 1rem; display: flex;
          align-items: center; justify-content: center; background: {icon_bg}; }
  .icon svg { width: 24px; height: 24px; fill: none; stroke: {icon_stroke}; stroke-width: 2.5;
              stroke-linecap: round; stroke-linejoin: round; }
  h1 { font-size: 1.25rem; margin: 0 0 0.75rem; }
  p { color: #5f6b7c; line-height: 1.5; margin: 0 0 0.75rem; }
  p.detail { font-size: 0.85rem; color: #738091; word-break: break-word; }
  .portal { border-top: 1px solid #e5e8eb; margin-top: 1.25rem; padding-top: 1rem; }
  .portal a { color: #215db0; text-decoration: none; }
  .portal a:hover { text-decoration: underline; }
</style>
</head>
<body>
<main class="card">
<div class="brand">{brand}</div>
<div class="icon"><svg viewBox="0 0 24 24" aria-hidden="true"><path d="{icon_path}"/></svg></div>
<h1>{heading}</h1>
{body}
</main>
</body>
</html>
)";

// A slot that is not present leaves text unchanged.
std::string fill(std::string text, std::string_view slot, std::string_view value) {
  size_t at = text.find(slot);
  if (at != std::string::npos) text.replace(at, slot.size(), value);
  return text;
}

// Reads until the head is complete, the peer stops sending, more than kHeadLimit bytes have
// arrived, or the connection's 5 s are up. Polls in short slices so cancellation is seen.
std::optional<std::string> read_head(int connection, const CancelFlag& cancel) {
  // Returns the bytes received even when the peer closes early or the buffer grows past
  // kHeadLimit. The buffer can overshoot by at most one chunk. nullopt means the connection limit
  // passed, cancellation was seen, or poll or recv failed.
  std::string buffer;
  auto limit = SteadyClock::now() + LoopbackTransport::kConnectionLimit;
  char chunk[LoopbackTransport::kReadChunk];
  while (buffer.size() <= LoopbackTransport::kHeadLimit) {
    if (buffer.find("\r\n\r\n") != std::string::npos) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - SteadyClock::now());
    if (left.count() <= 0 || cancel->load()) return std::nullopt;
    pollfd pfd{connection, POLLIN, 0};
    // Each wait lasts at most 50 ms, or less when the deadline is nearer.
    int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    // A timed-out slice or an EINTR loops back to re-check the deadline and the cancel flag.
    if (ready <= 0) continue;
    ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    // The peer closed, so whatever has arrived is returned for parsing.
    if (n == 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return buffer;
}
}  // namespace

// Replaces the five characters that matter in text and in quoted attributes. reserve is only a
// lower bound, since each escape grows the output.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void respond(int connection, int status, std::string_view content_type, std::string_view body) {
  // Any status other than 200 or 404 is labelled "Bad Request".
  std::string_view reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                       "\r\nContent-Type: " + std::string(content_type) +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                       std::string(body);
  size_t sent = 0;
  while (sent < answer.size()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Any error or zero-byte send ends the
    // write silently.
    ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// A SystemBrowser is the default launcher until with_browser replaces it.
LoopbackTransport::LoopbackTransport(std::string app_name, std::string portal_url)
    : app_name_(std::move(app_name)),
      portal_url_(std::move(portal_url)),
      browser_(std::make_unique<SystemBrowser>()) {}

// Each with_ setter returns *this, so calls can be chained.
LoopbackTransport& LoopbackTransport::with_return_hook(ReturnHook hook) {
  return_hook_ = std::move(hook);
  return *this;
}

LoopbackTransport& LoopbackTransport::with_browser(std::unique_ptr<BrowserLauncher> browser) {
  browser_ = std::move(browser);
  return *this;
}

LoopbackTransport& LoopbackTransport::with_deadline(std::chrono::milliseconds deadline) {
  deadline_ = deadline;
  return *this;
}

// The success flag picks the colours, a check or cross icon path, and the heading. The app name is
// escaped once and reused. body is filled last, so its text is never searched for other slots.
std::string LoopbackTransport::page(bool success, std::string_view body) const {
  std::string app = escape_html(app_name_);
  std::string html = kPageTemplate;
  html = fill(html, "{title}", app + (success ? " — signed in" : " — sign-in failed"));
  html = fill(html, "{icon_bg}", success ? "#e8f5ee" : "#fbeae5");
  html = fill(html, "{icon_stroke}", success ? "#238551" : "#ac2f33");
  html = fill(html, "{brand}", app);
  html = fill(html, "{icon_path}", success ? "M20 6 9 17l-5-5" : "M18 6 6 18M6 6l12 12");
  html = fill(html, "{heading}", success ? "You're signed in" : "Sign-in didn't complete");
  return fill(html, "{body}", body);
}

// Trailing slashes are stripped and exactly one is added back, so a portal URL ending in "//"
// becomes one ending in "/". The result is escaped for the href attribute.
std::string LoopbackTransport::success_html() const {
  std::string_view portal(portal_url_);
  while (!portal.empty() && portal.back() == '/') portal.remove_suffix(1);
  std::string body = "<p>You can close this tab and return to " + escape_html(app_name_) +
                     ".</p>\n<div class=\"portal\"><a href=\"" +
                     escape_html(std::string(portal) + "/") +
                     "\">Manage your Veyra account &rarr;</a></div>";
  return page(true, body);
}

// The message may come from the provider or the flow, so it is escaped before insertion.
std::string LoopbackTransport::error_html(std::string_view message) const {
  std::string body = "<p>You can close this tab and try again in " + escape_html(app_name_) +
                     ".</p>\n<p class=\"detail\">" + escape_html(message) + "</p>";
  return page(false, body);
}

// Returns the result unchanged. The hook sees successes and every failure except Cancelled.
Result<void> LoopbackTransport::finish(Result<void> result) const {
  bool cancelled = !result && result.error().is<Error::Cancelled>();
  if (return_hook_ && !cancelled) return_hook_(result);
  return result;
}

Result<void> LoopbackTransport::run(AuthorizationFlow& flow, const CancelFlag& cancel) {
  // Cancellation before any socket is opened returns without calling finish.
  if (cancel->load()) return fail(Error::Cancelled{});

  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) {
    return fail(Error::Local{"could not bind a loopback port: " + system_error(errno)});
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname reads the chosen port back for the redirect
  // URI.
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return fail(Error::Local{"could not bind a loopback port: " + system_error(errno)});
  }
  // A non-blocking listener makes accept4 return EAGAIN instead of blocking, so the loop can check
  // the deadline and the cancel flag between sleeps.
  int flags = ::fcntl(listener.get(), F_GETFL, 0);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(Error::Local{"could not poll the loopback port: " + system_error(errno)});
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(Error::Local{"loopback port unknown: " + system_error(errno)});
  }
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // Failures to build the URL or open the browser return directly, not through finish, so the
  // return hook is not called for them.
  auto url = flow.authorize_url(base + "/callback");
  if (!url) return std::unexpected(url.error());
  auto opened = browser_->open(*url);
  if (!opened) return std::unexpected(opened.error());

  // The deadline counts from after the browser was opened.
  auto deadline = SteadyClock::now() + deadline_;
  if (cancel->load()) return finish(fail(Error::Cancelled{}));
  while (true) {
    if (SteadyClock::now() >= deadline) return finish(fail(Error::TimedOut{}));
    int connection = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Transient accept errors sleep for kPollInterval and retry. Any other error ends the
      // sign-in with a Local error.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        std::this_thread::sleep_for(kPollInterval);
      } else {
        return finish(fail(Error::Local{system_error(errno)}));
      }
    } else {
      // Fd closes the connection when this branch ends, after serve has written its response.
      Fd owned(connection);
      Result<void> result;
      // KeepWaiting responses leave the loop running for the next connection.
      if (serve(owned.get(), base, flow, cancel, result) == Served::Done) {
        return finish(std::move(result));
      }
    }
    if (cancel->load()) return finish(fail(Error::Cancelled{}));
  }
}

LoopbackTransport::Served LoopbackTransport::serve(int connection, const std::string& base,
                                                   AuthorizationFlow& flow,
                                                   const CancelFlag& cancel,
                                                   Result<void>& result) const {
  constexpr std::string_view kPlain = "text/plain; charset=utf-8";
  constexpr std::string_view kHtml = "text/html; charset=utf-8";
  // Accepted sockets start blocking; writes get the 5 s limit, reads poll against it.
  timeval limit{static_cast<time_t>(kConnectionLimit.count()), 0};
  (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  // An incomplete or failed head read gets a plain 400, and the wait continues.
  auto head = read_head(connection, cancel);
  if (!head) {
    respond(connection, 400, kPlain, "Bad request");
    return Served::KeepWaiting;
  }
  // Unparseable requests get 400 and other paths get 404. Neither ends the sign-in.
  CallbackRequest request = parse_callback_request(*head, base);
  if (request.kind == CallbackRequest::Kind::BadRequest) {
    respond(connection, 400, kPlain, "Bad request");
    return Served::KeepWaiting;
  }
  if (request.kind == CallbackRequest::Kind::NotFound) {
    respond(connection, 404, kPlain, "Not found");
    return Served::KeepWaiting;
  }

  // Only a redirect that carries this sign-in's state may end it, with a code or an error: any
  // other local process can reach the port, so anything else is refused and the wait goes on.
  if (!request.state || !flow.expects_state(*request.state)) {
    respond(connection, 400, kHtml, error_html(kForeignCallback));
    return Served::KeepWaiting;
  }
  // A code with no error goes to flow.complete with the full callback URL. Success or failure, the
  // result ends the wait, and the page reflects it.
  if (!request.error && request.has_code) {
    result = flow.complete(*request.url);
    if (result) {
      respond(connection, 200, kHtml, success_html());
    } else {
      respond(connection, 400, kHtml, error_html(result.error().display()));
    }
    return Served::Done;
  }
  // error_description is preferred over error, which is preferred over a fixed message. For
  // example, "?state=s&error=access_denied" shows "access_denied" and ends with a Provider error.
  std::string message = request.error_description ? *request.error_description
                        : request.error           ? *request.error
                                                  : "No authorization code was returned.";
  respond(connection, 400, kHtml, error_html(message));
  result = fail(Error::Provider{"authorization_failed", message});
  return Served::Done;
}

}  // namespace signin
