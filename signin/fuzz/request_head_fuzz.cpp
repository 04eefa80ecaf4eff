// Fuzzes the loopback receiver's request-head parser with arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "signin/request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view head(reinterpret_cast<const char*>(data), size);
  auto request = signin::parse_callback_request(head, "http://127.0.0.1:49152");
  if (request.kind == signin::CallbackRequest::Kind::Callback) {
    if (!request.url || request.url->path() != "/callback") std::abort();
  } else if (request.url || request.has_code) {
    std::abort();
  }
  // Replacing invalid UTF-8 leaves nothing to replace.
  std::string text = signin::utf8_lossy(head);
  if (signin::utf8_lossy(text) != text) std::abort();
  return 0;
}
