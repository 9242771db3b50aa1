# The web remote's page: each file of page/, the URL path it is served at and
# its content type, three entries a file. The one list of the page's files:
# dorv_web/CMakeLists.txt rebuilds from them, embed_page.cmake embeds them.
set(page_assets
    index.html /           "text/html\; charset=utf-8"
    style.css  /style.css  "text/css\; charset=utf-8"
    remote.js  /remote.js  "text/javascript\; charset=utf-8"
    # What a phone needs to put the page on its home screen.
    manifest.webmanifest /manifest.webmanifest "application/manifest+json\; charset=utf-8"
    icon.svg             /icon.svg             "image/svg+xml"
    icon-192.png         /icon-192.png         "image/png"
    icon-512.png         /icon-512.png         "image/png"
    apple-touch-icon.png /apple-touch-icon.png "image/png")

# page_asset_files: the files' names, in the same order.
set(page_asset_files "")
list(LENGTH page_assets page_asset_entries)
math(EXPR page_asset_last "${page_asset_entries} - 1")
foreach(page_asset_at RANGE 0 ${page_asset_last} 3)
  list(GET page_assets ${page_asset_at} page_asset_file)
  list(APPEND page_asset_files ${page_asset_file})
endforeach()
