# cmake -DPAGE_DIR=folder -DOUT=file.cpp -P embed_page.cmake: writes the table of embedded page files.
file(GLOB_RECURSE files RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT files)

function(mime_of path out)
  string(REGEX MATCH "\\.[^./]*$" ext "${path}")
  string(TOLOWER "${ext}" ext)
  set(types
      ".html" "text/html|charset=utf-8" ".js" "text/javascript|charset=utf-8" ".mjs"
      "text/javascript|charset=utf-8" ".css" "text/css|charset=utf-8" ".json" "application/json" ".map"
      "application/json" ".svg" "image/svg+xml" ".png" "image/png" ".jpg" "image/jpeg" ".jpeg" "image/jpeg"
      ".gif" "image/gif" ".webp" "image/webp" ".ico" "image/x-icon" ".woff2" "font/woff2" ".woff" "font/woff"
      ".ttf" "font/ttf" ".otf" "font/otf" ".txt" "text/plain|charset=utf-8" ".wasm" "application/wasm")
  list(FIND types "${ext}" at)
  if(ext AND at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET types ${at} type)
    # A CMake list cannot hold ";": the parameter is written with "|" above.
    string(REPLACE "|" "; " type "${type}")
  else()
    set(type "application/octet-stream")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

set(body "// Generated from ${PAGE_DIR}; do not edit.\n#include \"shell/page_assets.hpp\"\n\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(file IN LISTS files)
  file(READ "${PAGE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of 32 bytes keep the generated file readable by tools.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char file_${index}[] = {\n${bytes}0};\n")
  mime_of("${file}" type)
  string(APPEND table "    {\"/${file}\", \"${type}\", {reinterpret_cast<const char*>(file_${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND body "const vexo::shell::PageAsset assets[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND body "namespace vexo::shell {\n\nstd::span<const PageAsset> embedded_page() { return assets; }\n\n")
string(APPEND body "}  // namespace vexo::shell\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
