#include "core/settings_store.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "json/reader.hpp"

namespace brelqadin {

namespace fs = std::filesystem;

std::string os_error_text(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

namespace {

bool valid_utf8(std::string_view s) {
  auto n = json::parse(json::quoted(s));
  return n.has_value();
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// mkdir -p with 0700 for every directory it creates.
void make_dirs(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return;
  if (p.has_parent_path() && p.parent_path() != p) make_dirs(p.parent_path());
  ::mkdir(p.c_str(), 0700);
}

}  // namespace

Result<fs::path> data_dir() {
  if (const char* d = env("BRELQADIN_DATA_DIR"); d && valid_utf8(d)) {
    fs::path p(d);
    make_dirs(p);
    return p;
  }
  fs::path base;
  if (const char* x = env("XDG_DATA_HOME"); x && x[0] == '/') {
    base = x;
  } else if (const char* h = env("HOME"); h && h[0] == '/') {
    base = fs::path(h) / ".local" / "share";
  }
  if (!base.empty()) {
    fs::path p = base / "brelqadin";
    make_dirs(p);
    return p;
  }
  // Temp-folder fallback: a shared place, so the directory must be ours and not a symlink.
  const char* tmp = env("TMPDIR");
  fs::path p = fs::path(tmp && tmp[0] == '/' ? tmp : "/tmp") / "brelqadin";
  ::mkdir(p.c_str(), 0700);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail("data directory " + p.string() + " is not a directory owned by this user");
  return p;
}

Result<fs::path> config_path() {
  auto d = data_dir();
  if (!d) return fail(d.error());
  return *d / "config.json";
}

Result<Config> parse_config_text(std::string_view text) {
  auto n = json::parse(text);
  if (!n) return fail(n.error());
  return read_config(*n);
}

Config load_config(const Result<fs::path>& path) {
  if (!path) return Config{};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return Config{};
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Config{};
  auto c = parse_config_text(buf.str());
  return c ? *c : Config{};
}

std::string config_file_text(const Config& c) { return json::to_text(c, /*pretty=*/true); }

Status save_config(const Config& c) {
  auto path = config_path();
  if (!path) return fail(path.error());
  const std::string text = config_file_text(c);
  std::string tmpl = (path->parent_path() / ".config.json.XXXXXX").string();
  const int fd = ::mkstemp(tmpl.data());  // mode 0600
  if (fd < 0) return fail(os_error_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      return fail(os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return fail(os_error_text(err));
  }
  if (::rename(tmpl.c_str(), path->c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return fail(os_error_text(err));
  }
  return Ok{};
}

std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

std::string new_pair_token() {
  unsigned char bytes[6];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no secure randomness: nothing safe to fall back to
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xf]);
  }
  return token;
}

void apply_startup_fixups(Config& c) {
  if (c.agent_pair_token.empty()) c.agent_pair_token = new_pair_token();
  if (c.agent_listen_addr.empty()) c.agent_listen_addr = std::string(kDefaultListenAddr);
  if (c.agent_listen_port == 0) c.agent_listen_port = kDefaultListenPort;
}

}  // namespace brelqadin
