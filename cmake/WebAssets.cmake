# The dashboard's files (src/web/assets/) and Debian's Chart.js, compiled
# into zolma_core as one generated source, so the program serves its pages
# with no outside host and no files beside it.
find_file(ZOLMA_CHART_JS chart.min.js
  PATHS /usr/share/javascript/chart.js NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZOLMA_CHART_JS)
  message(FATAL_ERROR "Chart.js for the dashboard's plots is missing: install libjs-chart.js (scripts/deps.sh run)")
endif()
file(GLOB ZOLMA_WEB_FILES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/web/assets/*.html
  ${CMAKE_SOURCE_DIR}/src/web/assets/*.js
  ${CMAKE_SOURCE_DIR}/src/web/assets/*.css
  ${CMAKE_SOURCE_DIR}/src/web/assets/*.svg)
set(ZOLMA_WEB_ASSET_ARGS "/chart.min.js=${ZOLMA_CHART_JS}")
foreach(f ${ZOLMA_WEB_FILES})
  get_filename_component(n ${f} NAME)
  list(APPEND ZOLMA_WEB_ASSET_ARGS "/${n}=${f}")
endforeach()
set(ZOLMA_WEB_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/web_assets_data.cpp)
add_custom_command(OUTPUT ${ZOLMA_WEB_ASSETS_CPP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/embed_web_assets.py
          ${ZOLMA_WEB_ASSETS_CPP} ${ZOLMA_WEB_ASSET_ARGS}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/embed_web_assets.py ${ZOLMA_WEB_FILES} ${ZOLMA_CHART_JS}
  COMMENT "Compiling in the dashboard's files")
target_sources(zolma_core PRIVATE ${ZOLMA_WEB_ASSETS_CPP})
