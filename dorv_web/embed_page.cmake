# Writes a C++ source that holds the web remote's files as byte arrays.
# Usage: cmake -DOUTPUT=file.cpp -DPAGE_DIR=dir -P embed_page.cmake
# The page's files and the paths they are served at: the page, and what a
# phone needs to put it on its home screen (the manifest and the icons).
set(files index.html style.css remote.js manifest.webmanifest icon.svg icon-192.png icon-512.png
          apple-touch-icon.png)
set(paths "/" "/style.css" "/remote.js" "/manifest.webmanifest" "/icon.svg" "/icon-192.png" "/icon-512.png"
          "/apple-touch-icon.png")
set(types "text/html\; charset=utf-8" "text/css\; charset=utf-8" "text/javascript\; charset=utf-8"
          "application/manifest+json\; charset=utf-8" "image/svg+xml" "image/png" "image/png" "image/png")
set(out "// Generated from dorv_web/page/ by dorv_web/embed_page.cmake; do not edit.\n")
string(APPEND out "#include \"dorv_web/page_assets.h\"\n\n#include <cstring>\n\nnamespace {\n")
set(table "")
string(REPEAT "0x[0-9a-f][0-9a-f]," 24 line_of_bytes)
list(LENGTH files count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET files ${i} file)
  list(GET paths ${i} path)
  list(GET types ${i} type)
  file(READ "${PAGE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # 24 bytes a line (CMake's expressions know no {24}).
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\n" bytes "${bytes}")
  string(APPEND out "const unsigned char asset_${i}[] = {\n${bytes}};\n")
  string(APPEND table "    {\"${path}\", \"${type}\", asset_${i}, ${size}},\n")
endforeach()
string(APPEND out "} // namespace\n\nconst page_asset page_assets[] = {\n${table}};\n")
string(APPEND out "const int page_asset_count = ${count};\n\n")
string(APPEND out "const page_asset *find_page_asset(const char *path) {\n")
string(APPEND out "  for (int i = 0; i < page_asset_count; ++i)\n")
string(APPEND out "    if (std::strcmp(page_assets[i].path, path) == 0) return &page_assets[i];\n")
string(APPEND out "  return nullptr;\n}\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
