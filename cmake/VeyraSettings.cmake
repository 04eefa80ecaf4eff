# Reads config/<VEYRA_PROFILE>.json and generates veyra/settings.hpp with the deployment values.
# Targets get the header through the interface library veyra_settings.
set(_settings_file "${CMAKE_SOURCE_DIR}/config/${VEYRA_PROFILE}.json")
if(NOT EXISTS "${_settings_file}")
  message(FATAL_ERROR "settings profile not found: ${_settings_file}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_settings_file}")
file(READ "${_settings_file}" _settings_json)

set(_settings_keys productName version description packageName bundleIdentifier oidcIssuer
    oidcClientId apiResource apiBaseUrl webAppBaseUrl webViewHardwareAcceleration)
set(_settings_body "")
foreach(key IN LISTS _settings_keys)
  string(JSON _value ERROR_VARIABLE _err GET "${_settings_json}" ${key})
  if(_err)
    message(FATAL_ERROR "settings profile ${VEYRA_PROFILE}: missing '${key}'")
  endif()
  string(SUBSTRING "${key}" 0 1 _first)
  string(SUBSTRING "${key}" 1 -1 _rest)
  string(TOUPPER "${_first}" _first)
  # Raw string literals keep the value byte for byte; the delimiter cannot occur in a URL.
  string(APPEND _settings_body "inline constexpr std::string_view k${_first}${_rest} = R\"veyra(${_value})veyra\";\n")
endforeach()

# How the web view draws (host/gtk/gtk_shell.cpp): one of WebKit's three policies.
string(JSON _acceleration GET "${_settings_json}" webViewHardwareAcceleration)
if(NOT _acceleration MATCHES "^(always|never|on-demand)$")
  message(FATAL_ERROR "settings profile ${VEYRA_PROFILE}: webViewHardwareAcceleration must be "
                      "\"always\", \"never\" or \"on-demand\", not \"${_acceleration}\"")
endif()

set(VEYRA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${VEYRA_GENERATED_DIR}/veyra/settings.hpp" CONTENT
"// Generated from config/${VEYRA_PROFILE}.json; do not edit.
#pragma once
#include <string_view>

namespace veyra::settings {
inline constexpr std::string_view kProfile = \"${VEYRA_PROFILE}\";
${_settings_body}}  // namespace veyra::settings
" @ONLY)

add_library(veyra_settings INTERFACE)
target_include_directories(veyra_settings INTERFACE "${VEYRA_GENERATED_DIR}")
