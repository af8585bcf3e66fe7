#include "core/settings_store.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

LoadedSettings load_settings(const Result<fs::path>& path) {
  if (!path) return {};
  // Non-blocking, so a FIFO or device there cannot hold up the start; only a regular file is read.
  const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Unusable only when something is there (a socket, a file we may not read), not when nothing is.
    struct stat there {};
    return {Config{}, ::lstat(path->c_str(), &there) == 0};
  }
  std::string text;
  struct stat st {};
  bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[16384];
  while (readable) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      readable = false;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!readable) return {Config{}, true};
  auto c = parse_config_text(text);
  if (!c) return {Config{}, true};
  return {std::move(*c), false};
}

Status keep_unusable_settings(const fs::path& path, std::string_view prefix) {
  const fs::path aside = path.string() + ".unreadable";
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return Ok{};  // gone meanwhile: nothing left to lose
    return fail("cannot keep the unreadable settings file as " + aside.string() + ": " +
                os_error_text(errno));
  }
  // It may hold secrets; a symlink is left as it is (its mode is not its own).
  struct stat st {};
  if (::lstat(aside.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))
    ::chmod(aside.c_str(), 0600);
  std::fprintf(stderr, "%ssettings file %s could not be read at start-up; moved it to %s before saving\n",
               std::string(prefix).c_str(), path.c_str(), aside.c_str());
  std::fflush(stderr);
  return Ok{};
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
