#pragma once
// Where the webview may go: navigation stays on the application's own pages; a request for a new window is
// handed to the system's handler for http, https, mailto and tel addresses and dropped otherwise.

#include <string>
#include <string_view>

namespace brelqadin {

inline constexpr std::string_view kAppScheme = "brelqadin";
inline constexpr std::string_view kAppHost = "localhost";

// "brelqadin://localhost/" followed by the page path.
std::string app_page_uri(std::string_view page);

// The URI's scheme in lower case, or empty when it has none.
std::string uri_scheme(std::string_view uri);

// A page of the application itself: its scheme and its own host.
bool is_app_uri(std::string_view uri);

// An address the system's handler may open: http, https, mailto or tel, without blanks or control
// characters, with something after the scheme.
bool is_external_address(std::string_view uri);

enum class NavigationVerdict { allow, open_externally, drop };

NavigationVerdict decide_navigation(std::string_view uri, bool new_window);

}  // namespace brelqadin
