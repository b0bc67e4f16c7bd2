# Writes a C++ source that embeds every file below DIST with .incbin and lists
# them with their paths and content types.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no page files in ${DIST}: build the page first")
endif()

set(asm "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  get_filename_component(ext ${f} LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(type "application/octet-stream")
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".ico")
    set(type "image/x-icon")
  elseif(ext STREQUAL ".json")
    set(type "application/json")
  elseif(ext STREQUAL ".woff2")
    set(type "font/woff2")
  endif()
  file(SIZE ${DIST}/${f} size)
  file(MD5 ${DIST}/${f} digest)
  string(APPEND asm
    "    \".global tarnwick_page_${i}\\n\"\n"
    "    \"tarnwick_page_${i}:\\n\"\n"
    "    \".incbin \\\"${DIST}/${f}\\\"\\n\"\n"
    "    \".byte 0\\n\"\n")
  string(APPEND table "  {\"/${f}\", \"${type}\", tarnwick_page_${i}, ${size}},  // ${digest}\n")
  math(EXPR i "${i} + 1")
endforeach()

set(decls "")
math(EXPR last "${i} - 1")
foreach(n RANGE ${last})
  string(APPEND decls "extern \"C\" const char tarnwick_page_${n}[];\n")
endforeach()

file(WRITE ${OUT}.tmp
"// Generated from frontend/dist; do not edit.
#include \"host/page_files.hpp\"

__asm__(\"    .section .rodata\\n\"
    \"    .balign 16\\n\"
${asm}    \"    .previous\\n\");

${decls}
namespace tarnwick::page {
namespace {
const PageFile kFiles[] = {
${table}};
}  // namespace

std::span<const PageFile> files() { return kFiles; }
}  // namespace tarnwick::page
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
