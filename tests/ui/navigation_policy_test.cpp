// Where the webview may go, and what the system's handler may be given.

#include "ui/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace brelqadin {
namespace {

// The table pins down two rules: without a new window only the app's own scheme with exactly the
// host "localhost" is allowed and everything else is dropped, while with a new window the app's
// own pages are dropped and, among these cases, only well-formed http, https, mailto and tel
// addresses go out. The scheme is matched without regard to case ("BRELQADIN", "HTTP"), but
// "LOCALHOST" is dropped, so the host must match exactly.
TEST(NavigationPolicy, StaysOnTheAppsOwnPagesAndHandsOutOnlySafeAddresses) {
  using V = NavigationVerdict;
  struct Case {
    std::string uri;
    bool new_window;
    V verdict;
  } cases[] = {
      {"brelqadin://localhost/index.html", false, V::allow},
      {"BRELQADIN://localhost/app", false, V::allow},
      {"https://example.org/", false, V::drop},
      {"http://127.0.0.1:8080/", false, V::drop},
      {"file:///etc/passwd", false, V::drop},
      {"about:blank", false, V::drop},
      {"javascript:alert(1)", false, V::drop},
      {"brelqadinx://localhost/", false, V::drop},
      // Only the application's own host: any other is another origin, and must not get the bridge.
      {"brelqadin://localhost", false, V::allow},
      {"brelqadin://localhost?x#y", false, V::allow},
      {"brelqadin://other.example/x", false, V::drop},
      {"brelqadin://localhost.example/", false, V::drop},
      {"brelqadin://localhost@other.example/", false, V::drop},
      {"brelqadin://localhost:8080/", false, V::drop},
      {"brelqadin://LOCALHOST/", false, V::drop},
      {"brelqadin:///index.html", false, V::drop},
      {"brelqadin:localhost/index.html", false, V::drop},
      {"https://example.org/docs", true, V::open_externally},
      {"HTTP://example.org", true, V::open_externally},
      {"mailto:ops@example.org", true, V::open_externally},
      {"tel:+15550100", true, V::open_externally},
      {"brelqadin://localhost/index.html", true, V::drop},
      {"file:///etc/passwd", true, V::drop},
      {"ftp://example.org/", true, V::drop},
      {"javascript:alert(1)", true, V::drop},
      {"smb://host/share", true, V::drop},
      {"https:", true, V::drop},
      {"https:evil", true, V::drop},
      {"https://", true, V::drop},
      {"https://example.org/a b", true, V::drop},
      {"https://example.org/\n--x", true, V::drop},
      {" https://example.org/", true, V::drop},
      {"", true, V::drop},
  };
  // Streaming the URI after each check names the failing case, since the verdict enum alone would
  // not say which row broke.
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.uri, c.new_window), c.verdict) << c.uri;
}

// uri_scheme lower-cases the scheme and returns empty when the text before the first colon is not
// a scheme: it must start with a letter and then hold only letters, digits, "+", "-" or ".". So
// "1abc:" fails on its first character, ":rest" has nothing before the colon, and
// "/path:with-colon" has a "/" before it.
TEST(NavigationPolicy, SchemeFollowsRfc3986) {
  EXPECT_EQ(uri_scheme("Brelqadin://x"), "brelqadin");
  EXPECT_EQ(uri_scheme("a+b-c.d:rest"), "a+b-c.d");
  EXPECT_EQ(uri_scheme("1abc:rest"), "");
  EXPECT_EQ(uri_scheme(":rest"), "");
  EXPECT_EQ(uri_scheme("no-colon"), "");
  EXPECT_EQ(uri_scheme("/path:with-colon"), "");
}

}  // namespace
}  // namespace brelqadin
