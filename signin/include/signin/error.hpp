#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace signin {

// The engine's single error type. Its display text is what the host hands to the page.
struct Error {
  // An OAuth error as the provider or the redirect reported it (e.g. "invalid_grant").
  struct Provider {
    std::string error;
    std::optional<std::string> description;
  };
  struct Network {
    std::string message;
  };
  struct UnexpectedResponse {
    std::string message;
  };
  struct InvalidIdToken {
    std::string message;
  };
  struct Cancelled {};
  struct TimedOut {};
  // Failures on this machine: randomness, browser, loopback socket.
  struct Local {
    std::string message;
  };
  struct Store {
    std::string message;
  };

  using Kind = std::variant<Provider, Network, UnexpectedResponse, InvalidIdToken, Cancelled,
                            TimedOut, Local, Store>;
  Kind kind;

  std::string display() const;

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  // The provider's error code, when this is an Error::Provider.
  const std::string* provider_code() const;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error: `return fail(Error::Network{"..."});`
template <class K>
std::unexpected<Error> fail(K kind) {
  return std::unexpected(Error{Error::Kind{std::move(kind)}});
}

}  // namespace signin
