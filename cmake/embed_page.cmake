# Builds the page with Vite and embeds frontend/dist into the executable, so
# the program never reads a page file from disk at run time.
set(PAGE_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(PAGE_DIST ${PAGE_DIR}/dist)
set(PAGE_CPP ${CMAKE_BINARY_DIR}/generated/page_files.cpp)

file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS
  ${PAGE_DIR}/src/* ${PAGE_DIR}/public/*)
list(APPEND page_inputs ${PAGE_DIR}/index.html ${PAGE_DIR}/vite.config.ts
  ${PAGE_DIR}/package.json ${PAGE_DIR}/package-lock.json)

if(TARNWICK_BUILD_PAGE)
  find_program(NPM npm REQUIRED)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/page.stamp
    COMMAND ${NPM} run --silent build -- --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/page.stamp
    WORKING_DIRECTORY ${PAGE_DIR}
    DEPENDS ${page_inputs}
    COMMENT "Building the page")
else()
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/page.stamp
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/page.stamp)
endif()

add_custom_command(
  OUTPUT ${PAGE_CPP}
  COMMAND ${CMAKE_COMMAND} -DDIST=${PAGE_DIST} -DOUT=${PAGE_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/generate_page_files.cmake
  DEPENDS ${CMAKE_BINARY_DIR}/page.stamp ${CMAKE_SOURCE_DIR}/cmake/generate_page_files.cmake
  COMMENT "Embedding the page")

add_library(tarnwick_page STATIC ${PAGE_CPP})
target_include_directories(tarnwick_page PUBLIC ${CMAKE_SOURCE_DIR}/src)
