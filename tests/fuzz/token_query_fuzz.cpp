// The agent's token check on any request target: never a crash, a target admits only when it carries
// "token=" and the token, and the comparison agrees with plain equality. The input is the target up to
// the first NUL, then the token.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "remote/pair_token_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view target = input.substr(0, nul);
  const std::string_view token = nul == std::string_view::npos ? "0123456789ab" : input.substr(nul + 1);

  BQ_FUZZ_CHECK(brelqadin::equal_in_constant_time(target, token) == (target == token));

  const bool admitted = brelqadin::target_admits_token(target, token);
  if (token.empty()) BQ_FUZZ_CHECK(!admitted);
  if (admitted) BQ_FUZZ_CHECK(target.find("token=" + std::string(token)) != std::string_view::npos);

  // Built targets with a known answer: the token as the first pair of a query after any path without a
  // query of its own is admitted; one byte more or less is not.
  if (!token.empty() && token.find_first_of("&?") == std::string_view::npos &&
      target.find('?') == std::string_view::npos) {
    const std::string path = "/" + std::string(target);
    BQ_FUZZ_CHECK(brelqadin::target_admits_token(path + "?token=" + std::string(token), token));
    BQ_FUZZ_CHECK(brelqadin::target_admits_token(path + "?token=" + std::string(token) + "&x=1", token));
    BQ_FUZZ_CHECK(!brelqadin::target_admits_token(path + "?token=" + std::string(token) + "x", token));
    BQ_FUZZ_CHECK(!brelqadin::target_admits_token(path + "?token=" + std::string(token.substr(1)), token));
    // Only the first "token" pair counts.
    BQ_FUZZ_CHECK(!brelqadin::target_admits_token(
        path + "?token=" + std::string(token) + "x&token=" + std::string(token), token));
  }
  return 0;
}
