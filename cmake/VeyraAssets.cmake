# Embedded asset tables: every file of a directory, Brotli-compressed into a generated C++ source.
#
# veyra_add_asset_table(<target> DIR <dir> FUNCTION <qualified name> [DEPENDS <files>...])
#   Builds a static library <target> that defines
#     std::span<const veyra::assets::AssetEntry> <qualified name>();
#   listing every file under <dir> by its absolute path ("/index.html", "/assets/x.js").
#   The table is regenerated whenever a DEPENDS file changes (e.g. the stamp of the page build).
#   The generator is the host tool veyra_asset_pack (host/tools/asset_pack.cpp).
function(veyra_add_asset_table target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION" "DEPENDS" ${ARGN})
  if(NOT ARG_DIR OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "veyra_add_asset_table: DIR and FUNCTION are required")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp")
  if(NOT ARG_DEPENDS)
    # A fixed directory in the source tree: track its files directly.
    file(GLOB_RECURSE ARG_DEPENDS CONFIGURE_DEPENDS "${ARG_DIR}/*")
  endif()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND veyra_asset_pack "${ARG_DIR}" "${out}" "${ARG_FUNCTION}"
    DEPENDS veyra_asset_pack ${ARG_DEPENDS}
    COMMENT "Packing ${ARG_DIR} into ${target}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC veyra_asset_format)
endfunction()

# Builds the page with Vite into <out_dir> and sets <stamp_var> to a stamp file that changes
# whenever the page was rebuilt. Each build directory gets its own output directory, so
# parallel builds of different configurations never share files.
function(veyra_add_ui_build out_dir stamp_var)
  file(GLOB_RECURSE _ui_inputs CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/ui/*" "${CMAKE_SOURCE_DIR}/assets/*" "${CMAKE_SOURCE_DIR}/tools/*.ts")
  list(FILTER _ui_inputs EXCLUDE REGEX "\\.test\\.tsx?$")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp")
  find_program(NPX_EXECUTABLE npx REQUIRED)
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -E env VEYRA_PROFILE=${VEYRA_PROFILE}
            ${NPX_EXECUTABLE} vite build --outDir "${out_dir}" --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    DEPENDS ${_ui_inputs} "${CMAKE_SOURCE_DIR}/package.json" "${CMAKE_SOURCE_DIR}/vite.config.ts"
            "${CMAKE_SOURCE_DIR}/config/${VEYRA_PROFILE}.json"
    COMMENT "Building the page into ${out_dir}"
    USES_TERMINAL
    VERBATIM)
  set(${stamp_var} "${stamp}" PARENT_SCOPE)
endfunction()
