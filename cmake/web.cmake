# The sequence chart and the workbench's web page (server, API, embedded page).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The chart's drawing lives in the engine's library beside chart.cpp, so that
# `-chart` and the page share it.
target_sources(workbench_core PRIVATE
  workbench/chart/chart_builder.cpp
  workbench/chart/svg_text.cpp
)

set(PROTOLAB_WEB_ASSETS index.html app.css app.js)
set(PROTOLAB_WEB_ASSET_DIR ${CMAKE_CURRENT_SOURCE_DIR}/workbench/web/assets)
list(TRANSFORM PROTOLAB_WEB_ASSETS PREPEND ${PROTOLAB_WEB_ASSET_DIR}/ OUTPUT_VARIABLE asset_paths)
string(JOIN "," asset_names ${PROTOLAB_WEB_ASSETS})  # a ";" list would split the command
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/web_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/web_assets.cpp
          -DASSET_DIR=${PROTOLAB_WEB_ASSET_DIR} -DASSETS=${asset_names}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${asset_paths} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Embedding the workbench page"
  VERBATIM
)

add_library(protolab_web STATIC
  workbench/web/api.cpp
  workbench/web/api_json.cpp
  workbench/web/crypto_pad.cpp
  workbench/web/event_hub.cpp
  workbench/web/request_guard.cpp
  workbench/web/web_server.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/web_assets.cpp
)
target_link_libraries(protolab_web PUBLIC workbench_core PkgConfig::HTTPLIB)

# protolab-proxy serves the page (-ui-port).
target_link_libraries(protolab-proxy PRIVATE protolab_web)
