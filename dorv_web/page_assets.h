// The files of the web remote (dorv_web/page/), embedded into the program at
// build time by dorv_web/embed_page.cmake.
#pragma once

#include <cstddef>

struct page_asset {
  const char *path;         // the URL path it is served at ("/" for index.html)
  const char *content_type; // with its charset
  const unsigned char *data;
  size_t size;
};

extern const page_asset page_assets[];
extern const int page_asset_count;

// The asset served at path, or null.
const page_asset *find_page_asset(const char *path);
