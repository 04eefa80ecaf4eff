#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace signin::detail {

// Reads a text member of a JSON object. Absent (or null, when optional) leaves `out` empty; a
// required member that is absent, or a member of another type, fails with a message in `error`.
inline bool read_text_field(const nlohmann::json& object, const char* name, bool required,
                            std::optional<std::string>& out, std::string& error) {
  auto it = object.find(name);
  if (it == object.end() || (!required && it->is_null())) {
    if (required) error = std::string("missing field `") + name + "`";
    return !required;
  }
  if (!it->is_string()) {
    error =
        std::string("invalid type for `") + name + "`: expected a string, found " + it->type_name();
    return false;
  }
  out = it->get<std::string>();
  return true;
}

}  // namespace signin::detail
