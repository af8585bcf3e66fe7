/*
 * Maps a request path to a stored page file and serves it decompressed. The path loses one
 * trailing slash, is percent-decoded, made UTF-8 and normalised into a key. The key is tried as
 * is, with ".html" added, and as a folder's index; anything unmatched falls back to the main page.
 * The content type follows the chosen key's extension.
 */
#include "ui/serving.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/utf8.hpp"
#include "ui/brotli.hpp"

namespace brelqadin {
namespace {

constexpr std::string_view kPage = "/index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "/" plus the path's non-empty parts joined by "/" ("." parts dropped).
std::string key_from_parts(std::string_view path) {
  std::string key;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    // Empty parts from doubled slashes and "." parts are dropped, so "a//./b" gives "/a/b". Other
    // parts, ".." included, are kept as they are.
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    pos = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The check i + 2 < size requires both digits to be present, so "%2F" decodes to "/" while a
    // trailing "%4" stays literal.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".json", "application/json"}, {".png", "image/png"},
      {".woff2", "font/woff2"},
  };
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // Only the text from the last dot of the last path part counts, and matching is case-sensitive.
  // So "a.tar.js" is text/javascript, and "A.HTML" is application/octet-stream.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    for (const auto& [ext, type] : kTypes)
      if (name.substr(dot) == ext) return type;
  }
  return "application/octet-stream";
}

std::string resolve_page_key(const AssetTable& assets, std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  const std::string decoded = utf8_lossy(percent_decode(request_path));
  std::string_view path = decoded;
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.remove_prefix(1);

  const std::string key = key_from_parts(path);
  // For example, "/about" tries "/about", "/about.html" and "/about/index.html", in that order.
  for (std::string candidate : {key, key + ".html", key + "/index.html"})
    if (assets.count(candidate)) return candidate;
  return std::string(kPage);
}

ServedFile serve_page(const AssetTable& assets, std::string_view request_path) {
  ServedFile f;
  f.key = resolve_page_key(assets, request_path);
  f.content_type = content_type_for(f.key);
  // resolve_page_key falls back to the page even when the page is not stored, so this lookup can
  // miss and leave the body empty.
  if (auto it = assets.find(f.key); it != assets.end()) {
    auto body = brotli_decompress(it->second);
    if (!body) {
      // The bodies are fixed by the build; a corrupt one is a fault of the program itself.
      std::fprintf(stderr, "stored page file %s is corrupt: %s\n", f.key.c_str(), body.error().c_str());
      std::abort();
    }
    f.body = std::move(*body);
  }
  return f;
}

}  // namespace brelqadin
