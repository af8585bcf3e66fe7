/*
 * Decides from a URI's scheme and authority whether the webview may load it. Navigation in the
 * window must target the application's own scheme and host exactly. New-window requests go to the
 * system only for http, https, mailto and tel addresses.
 */
#include "ui/navigation_policy.hpp"

#include <algorithm>
#include <cctype>

namespace brelqadin {

std::string app_page_uri(std::string_view page) {
  return std::string(kAppScheme) + "://" + std::string(kAppHost) + "/" + std::string(page);
}

std::string uri_scheme(std::string_view uri) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    // The first character must be a letter; later ones may also be digits, "+", "-" or ".". So
    // "HTTPS:" gives "https", and "1x:" gives empty.
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

bool is_app_uri(std::string_view uri) {
  if (uri_scheme(uri) != kAppScheme) return false;
  // The authority, up to the path, query or fragment, is the application's host exactly: a user part or a
  // port would make it another origin.
  const std::string_view rest = uri.substr(kAppScheme.size() + 1);
  if (rest.substr(0, 2) != "//") return false;
  const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  return authority == kAppHost;
}

bool is_external_address(std::string_view uri) {
  const std::string scheme = uri_scheme(uri);
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return false;
  // Something must follow the colon. For http and https, "://" must follow the scheme with at
  // least one character after it.
  if (uri.size() <= scheme.size() + 1) return false;
  if ((scheme == "http" || scheme == "https") &&
      (uri.substr(scheme.size(), 3) != "://" || uri.size() <= scheme.size() + 3))
    return false;
  return std::none_of(uri.begin(), uri.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7F;
  });
}

NavigationVerdict decide_navigation(std::string_view uri, bool new_window) {
  if (new_window)
    return is_external_address(uri) ? NavigationVerdict::open_externally : NavigationVerdict::drop;
  return is_app_uri(uri) ? NavigationVerdict::allow : NavigationVerdict::drop;
}

}  // namespace brelqadin
