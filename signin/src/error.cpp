/*
 * Turns an Error's variant kind into user-facing text by visiting each alternative with its own
 * lambda, and exposes the provider's error code when the kind is Provider.
 */
#include "signin/error.hpp"

namespace signin {

namespace {
// Merges several lambdas into one callable whose overloads std::visit picks by alternative type;
// the deduction guide below lets it be built straight from lambdas.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string Error::display() const {
  return std::visit(
      Overloaded{
          [](const Provider& e) {
            // Shows the provider's code, with ": description" appended when one was given, e.g.
            // "invalid_grant: expired".
            return e.description ? e.error + ": " + *e.description : e.error;
          },
          [](const Network& e) { return "Network error: " + e.message; },
          [](const UnexpectedResponse& e) {
            return "Unexpected response from the auth server: " + e.message;
          },
          [](const InvalidIdToken& e) { return "Invalid identity token: " + e.message; },
          [](const Cancelled&) { return std::string("Sign-in was cancelled."); },
          [](const TimedOut&) { return std::string("Sign-in timed out."); },
          [](const Local& e) { return e.message; },
          [](const Store& e) { return "Token store error: " + e.message; },
      },
      kind);
}

// Returns a pointer into this Error, or null for any other kind; it is valid only while the Error
// is neither changed nor destroyed.
const std::string* Error::provider_code() const {
  const auto* provider = std::get_if<Provider>(&kind);
  return provider ? &provider->error : nullptr;
}

}  // namespace signin
