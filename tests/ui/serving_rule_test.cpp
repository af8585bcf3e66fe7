// The serving rule of the page files, against the asset table the build stores in the program.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "ui/page_asset.hpp"
#include "ui/serving.hpp"

namespace brelqadin {
namespace {

// Reads the source-tree copy of a page file under BQ_SOURCE_DIR, so a body can be checked byte for
// byte against the file the key names.
std::string page_file(const std::string& rel) {
  return testing::read_file(std::string(BQ_SOURCE_DIR) + "/src/ui/page/" + rel);
}

struct ServeCase {
  std::string path;
  std::string key;  // the stored file answered
  std::string type;
};

// Lets gtest name each parameterised case by its path instead of printing the struct's raw bytes.
void PrintTo(const ServeCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class ServingRule : public ::testing::TestWithParam<ServeCase> {};

// A fresh table is made from the embedded assets for each case; the key's leading "/" is stripped
// to find its source file, so "/app.js" must serve exactly src/ui/page/app.js.
TEST_P(ServingRule, AnswersTheStoredFileAsStored) {
  const auto& c = GetParam();
  const AssetTable assets = make_asset_table(embedded_page_assets());
  const ServedFile f = serve_page(assets, c.path);
  EXPECT_EQ(f.key, c.key);
  EXPECT_EQ(f.content_type, c.type);
  EXPECT_EQ(f.body, page_file(c.key.substr(1)));
}

// Escapes are decoded before lookup ("%2F" becomes a separator, "%61" becomes "a"), and repeated
// or trailing slashes and "." segments collapse. Paths with "..", a decoded NUL, a byte that is
// not UTF-8, the wrong case, or a folder with no index all fall back to /index.html.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServingRule,
    ::testing::Values(
        ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
        ServeCase{"/index.html", "/index.html", "text/html"}, ServeCase{"/index", "/index.html", "text/html"},
        ServeCase{"/app.js", "/app.js", "text/javascript"}, ServeCase{"/app", "/index.html", "text/html"},
        ServeCase{"/reports", "/index.html", "text/html"},
        ServeCase{"/ASSETS/brelq-icon.svg", "/index.html", "text/html"},
        ServeCase{"/assets/brelq-icon.svg", "/assets/brelq-icon.svg", "image/svg+xml"},
        ServeCase{"/assets/brelqadin-icon.svg", "/assets/brelqadin-icon.svg", "image/svg+xml"},
        ServeCase{"/assets/brelq-icon.svg/", "/assets/brelq-icon.svg", "image/svg+xml"},
        ServeCase{"/assets/brelq-icon.svg//", "/assets/brelq-icon.svg", "image/svg+xml"},
        ServeCase{"/assets%2Fbrelq-icon.svg", "/assets/brelq-icon.svg", "image/svg+xml"},
        ServeCase{"/%61pp.js", "/app.js", "text/javascript"},
        ServeCase{"//assets//brelq-icon.svg", "/assets/brelq-icon.svg", "image/svg+xml"},
        ServeCase{"/./app.js", "/app.js", "text/javascript"},
        ServeCase{"/assets/../app.js", "/index.html", "text/html"},
        ServeCase{"/app.js%00", "/index.html", "text/html"}, ServeCase{"/%FF", "/index.html", "text/html"},
        ServeCase{"/assets", "/index.html", "text/html"}));

// The fall-backs in order: the key, the key + ".html", the key + "/index.html", then the page.
TEST(ServingRuleFallbacks, TriesHtmlThenFolderIndexThenThePage) {
  std::vector<std::string> bodies;
  // Brotli-compresses the text at quality 5 in text mode. n goes in as the buffer's capacity and
  // comes back as the bytes written, so the resize trims the slack. The table thus holds
  // compressed bytes, and the plain-text body checks below show that serve_page decompresses them.
  auto pack = [&](const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &n, out.data());
    out.resize(n);
    return out;
  };
  // "/docs.html" and "/docs/index.html" both exist, so the order of the fall-backs decides what
  // "/docs" gets. The two non-ASCII keys are matched by the escaped paths "/r%C3%A9sum%C3%A9" and
  // "/%E9".
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"/index.html", pack("page")},
      {"/guide.html", pack("guide")},
      {"/docs/index.html", pack("docs")},
      {"/docs.html", pack("docs page")},
      {"/data.bin", pack("bin")},
      {"/r\xC3\xA9sum\xC3\xA9.html", pack("cv")},
      {"/\xEF\xBF\xBD.html", pack("replaced")},
  };
  AssetTable t;
  for (const auto& [k, v] : files) t.emplace(k, v);

  struct Case {
    std::string path, body, type;
  } cases[] = {
      {"/guide", "guide", "text/html"},
      {"/docs", "docs page", "text/html"},  // "/docs.html" comes before "/docs/index.html"
      {"/docs/", "docs page", "text/html"},
      {"/docs/index", "docs", "text/html"},
      {"/data.bin", "bin", "application/octet-stream"},
      {"/r%C3%A9sum%C3%A9", "cv", "text/html"},
      {"/%E9", "replaced", "text/html"},  // a byte that is not UTF-8 becomes U+FFFD
      {"/nothing/here", "page", "text/html"},
  };
  // The content type follows the served key's extension: "/data.bin" gets
  // application/octet-stream, and "/nothing/here", with no match of any kind, gets the page as
  // text/html.
  for (const auto& c : cases) {
    const ServedFile f = serve_page(t, c.path);
    EXPECT_EQ(f.body, c.body) << c.path;
    EXPECT_EQ(f.content_type, c.type) << c.path;
  }
}

// A "%" followed by two hex digits of either case becomes one byte, and any other "%" is kept
// literally. So "%%41" keeps the first "%" and decodes "%41", giving "%A"; "+" stays "+" and is
// not a space.
TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"%41%62", "Ab"}, {"%2f%2F", "//"}, {"100%", "100%"}, {"%4", "%4"},
      {"%zz", "%zz"},   {"%%41", "%A"},   {"a+b", "a+b"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brelqadin
