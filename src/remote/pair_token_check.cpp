#include "remote/pair_token_check.hpp"

namespace brelqadin {
namespace {

// The path and query of a request target; empty for a target in authority or asterisk form.
std::string_view path_and_query(std::string_view target) {
  if (target.empty() || target.front() == '/') return target;
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto rest = target.substr(scheme_end + 3);
  const auto start = rest.find_first_of("/?");
  return start == std::string_view::npos ? std::string_view() : rest.substr(start);
}

}  // namespace

bool equal_in_constant_time(std::string_view given, std::string_view secret) {
  unsigned diff = given.size() == secret.size() ? 0u : 1u;
  if (secret.empty()) return given.empty();
  for (std::size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(secret[i % secret.size()]);
  return diff == 0;
}

bool target_admits_token(std::string_view target, std::string_view token) {
  // Without a token nothing is admitted, not even an empty value.
  if (token.empty()) return false;
  const auto pq = path_and_query(target);
  const auto mark = pq.find('?');
  if (mark == std::string_view::npos) return false;
  auto query = pq.substr(mark + 1);
  query = query.substr(0, query.find('?'));
  for (;;) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    if (pair.substr(0, eq) == "token") return equal_in_constant_time(pair.substr(eq + 1), token);
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace brelqadin
