/*
 * Decodes the base64url payload of an ID token into a Payload, returning either the Payload or an
 * error string in one variant. iss must be a string. sub, email and name go through a shared
 * text-field reader, and aud and exp use local readers that each set error and return false on a
 * bad type. The readers run in a fixed order, and the first one to fail supplies the message.
 */
#include "signin/jwt_payload.hpp"

#include <nlohmann/json.hpp>

#include "json_fields.hpp"
#include "signin/base64url.hpp"

namespace signin::jwt {

namespace {
using nlohmann::json;

// Absent or null aud leaves out untouched. A string becomes a single audience and an array becomes
// a list. Every element of the array must be a string; an empty array gives an empty list.
bool read_audience(const json& object, Audience& out, std::string& error) {
  auto it = object.find("aud");
  if (it == object.end() || it->is_null()) return true;
  if (it->is_string()) {
    out.value = it->get<std::string>();
    return true;
  }
  if (it->is_array()) {
    std::vector<std::string> list;
    for (const auto& element : *it) {
      if (!element.is_string()) {
        error = "invalid `aud`: every element must be a string";
        return false;
      }
      list.push_back(element.get<std::string>());
    }
    out.value = std::move(list);
    return true;
  }
  error = std::string("invalid type for `aud`: expected a string, a list or null, found ") +
          it->type_name();
  return false;
}

// Accepts signed integers, and unsigned integers up to INT64_MAX. nlohmann stores non-negative
// integers as unsigned, so a usual positive exp takes the second branch. Floating-point values and
// out-of-range values are rejected.
bool read_expiry(const json& object, std::optional<std::int64_t>& out, std::string& error) {
  auto it = object.find("exp");
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<std::int64_t>();
    return true;
  }
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= uint64_t(INT64_MAX)) {
    out = static_cast<std::int64_t>(it->get<std::uint64_t>());
    return true;
  }
  error = std::string("invalid type for `exp`: expected a 64-bit integer, found ") +
          it->type_name();
  return false;
}
}  // namespace

// Compares exactly. If value holds neither a string nor a list, as when aud was absent, no client
// id matches.
bool Audience::contains(std::string_view client_id) const {
  if (const auto* one = std::get_if<std::string>(&value)) return *one == client_id;
  if (const auto* many = std::get_if<std::vector<std::string>>(&value)) {
    for (const auto& entry : *many) {
      if (entry == client_id) return true;
    }
  }
  return false;
}

std::variant<Payload, std::string> decode_payload(std::string_view encoded) {
  std::string error;
  auto bytes = base64url::decode(encoded, error);
  if (!bytes) return "undecodable payload: " + error;

  // Parsing with exceptions disabled yields a discarded value on malformed JSON instead of
  // throwing.
  auto object = json::parse(*bytes, nullptr, false);
  if (object.is_discarded()) return std::string("unparseable payload: not valid JSON");
  if (!object.is_object()) {
    return std::string("unparseable payload: expected an object, found ") + object.type_name();
  }
  Payload payload;
  auto iss = object.find("iss");
  if (iss == object.end()) return std::string("unparseable payload: missing field `iss`");
  if (!iss->is_string()) {
    return std::string("unparseable payload: invalid type for `iss`: expected a string, found ") +
           iss->type_name();
  }
  payload.iss = iss->get<std::string>();
  // The || chain short-circuits, so later fields are not read after a failure, and error holds
  // only the first failure's message.
  if (!detail::read_text_field(object, "sub", false, payload.sub, error) ||
      !detail::read_text_field(object, "email", false, payload.email, error) ||
      !detail::read_text_field(object, "name", false, payload.name, error) ||
      !read_audience(object, payload.aud, error) || !read_expiry(object, payload.exp, error)) {
    return "unparseable payload: " + error;
  }
  return payload;
}

}  // namespace signin::jwt
