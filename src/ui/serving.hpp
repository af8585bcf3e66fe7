#pragma once
// The serving rule of the page files: request path -> stored file (with fall-backs to the page) ->
// decompressed bytes and content type. Used by the window shell and by the test page host alike.

#include <string>
#include <string_view>

#include "ui/page_asset.hpp"

namespace brelqadin {

struct ServedFile {
  std::string key;           // the stored file answered, e.g. "/index.html"
  std::string body;          // decompressed bytes
  std::string content_type;  // a bare MIME type
};

// The stored file that answers a request path; every path that names no stored file gets the page.
std::string resolve_page_key(const AssetTable& assets, std::string_view request_path);

ServedFile serve_page(const AssetTable& assets, std::string_view request_path);

// Content type by the file name's extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view key);

// %XX sequences decoded to bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);


}  // namespace brelqadin
