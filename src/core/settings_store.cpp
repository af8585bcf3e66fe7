#include "core/settings_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/secure_random.hpp"
#include "core/unique_fd.hpp"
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

namespace {

// A save writes its text to a file of its own and renames that over config.json. The file has no name
// while it is written (O_TMPFILE) where the file system allows it, and it holds an exclusive lock for as
// long as it exists, so that a start tells the debris of a killed save from a save still running.
constexpr std::string_view kSavePrefix = ".config.json.";
constexpr std::size_t kSaveSuffixSize = 6;

bool is_save_name(std::string_view name) {
  if (name.size() != kSavePrefix.size() + kSaveSuffixSize || !name.starts_with(kSavePrefix)) return false;
  for (const char ch : name.substr(kSavePrefix.size()))
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) return false;
  return true;
}

std::string new_save_name() {
  static constexpr std::string_view kChars = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char bytes[kSaveSuffixSize] = {};
  // Only uniqueness matters: O_EXCL and link refuse a name that exists, and the caller draws again.
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<unsigned> counter{0};
    const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + counter.fetch_add(7919);
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string name(kSavePrefix);
  for (const unsigned char b : bytes) name.push_back(kChars[b % kChars.size()]);
  return name;
}

Status write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  return Ok{};
}

bool lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

// A written, flushed and locked save file and its name in the data directory.
struct SaveFile {
  UniqueFd fd;
  std::string name;
};

// Without a name while it is written, then linked under a fresh save name. Absent when this file system
// (or a missing /proc) cannot do that; the named way is tried then.
std::optional<Result<SaveFile>> save_file_unnamed(int dir, std::string_view text) {
  UniqueFd fd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return Result<SaveFile>(fail(os_error_text(errno)));
  }
  if (!lock_exclusive(fd.get())) return std::nullopt;
  if (auto written = write_all(fd.get(), text); !written) return Result<SaveFile>(fail(written.error()));
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = new_save_name();
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return Result<SaveFile>(SaveFile{std::move(fd), std::move(name)});
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Named from the start. A start may remove it in the moment before it is locked: then it is made again.
Result<SaveFile> save_file_named(int dir, std::string_view text) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = new_save_name();
    UniqueFd fd(::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return fail(os_error_text(errno));
    }
    struct stat st {};
    if (!lock_exclusive(fd.get()) || ::fstat(fd.get(), &st) != 0) {
      const int err = errno;
      ::unlinkat(dir, name.c_str(), 0);
      return fail(os_error_text(err));
    }
    if (st.st_nlink == 0) continue;
    if (auto written = write_all(fd.get(), text); !written) {
      ::unlinkat(dir, name.c_str(), 0);
      return fail(written.error());
    }
    return SaveFile{std::move(fd), std::move(name)};
  }
  return fail("no free name for the settings file's temporary copy");
}

}  // namespace

Status save_config(const Config& c) {
  auto path = config_path();
  if (!path) return fail(path.error());
  const std::string text = config_file_text(c);
  UniqueFd dir(::open(path->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_error_text(errno));
  auto unnamed = save_file_unnamed(dir.get(), text);
  auto file = unnamed ? std::move(*unnamed) : save_file_named(dir.get(), text);
  if (!file) return fail(file.error());
  const std::string target = path->filename().string();
  if (::renameat(dir.get(), file->name.c_str(), dir.get(), target.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir.get(), file->name.c_str(), 0);
    return fail(os_error_text(err));
  }
  // The rename lives in the directory: without this a power cut may bring back the previous file.
  // A file system that cannot sync a directory (EINVAL) has nothing more to do.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return fail(os_error_text(errno));
  return Ok{};
}

void remove_abandoned_saves(const Result<fs::path>& path) {
  if (!path) return;
  const int dir = ::open(path->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_save_name(entry->d_name)) continue;
    UniqueFd fd(::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // Locked: a save in progress, in this process or another one sharing the directory.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Unlink only the file that was judged, not whatever took its name meanwhile.
    struct stat named {};
    if (::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
      ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(listing);
}

std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

std::string new_pair_token() {
  unsigned char bytes[6];
  if (!fill_secure_random(bytes)) std::abort();  // no secure randomness: nothing safe to fall back to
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
