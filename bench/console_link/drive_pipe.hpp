#pragma once
// A bq_drive process of the benchmarks: started with its own data directory and settings file, spoken to
// one JSON line at a time through its standard input and output.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

class DrivePipe {
 public:
  // Starts `drive` (with `args`) in a fresh data directory that holds `config_json` as its settings file;
  // its standard error goes to `err_path`.
  DrivePipe(const std::string& drive, const std::vector<std::string>& args, const std::string& config_json,
            const std::string& err_path) {
    char tmpl[] = "/tmp/bq_console_link_XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    dir_ = tmpl;
    std::ofstream(dir_ / "config.json") << config_json;

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);

    std::vector<std::string> env_text{"BRELQADIN_DATA_DIR=" + dir_.string()};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("BRELQADIN_DATA_DIR=")) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{drive};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, drive.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) die("spawn");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }

  DrivePipe(const DrivePipe&) = delete;
  DrivePipe& operator=(const DrivePipe&) = delete;

  ~DrivePipe() {
    ::close(in_);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  pid_t pid() const { return pid_; }

  void send(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(in_, line.data() + done, line.size() - done);
      if (n <= 0) die("write to bq_drive");
      done += static_cast<std::size_t>(n);
    }
  }

  // The next line on standard output, without its line feed; an event line is skipped unless asked for.
  std::string line(bool events = false) {
    for (;;) {
      for (;;) {
        // A long line is looked through once, not again with each piece of it that comes.
        const auto nl = buf_.find('\n', std::max(pos_, scanned_));
        if (nl != std::string::npos) {
          std::string l = buf_.substr(pos_, nl - pos_);
          pos_ = nl + 1;
          scanned_ = pos_;
          if (events || !l.starts_with("{\"event\":")) return l;
          continue;
        }
        scanned_ = buf_.size();
        break;
      }
      buf_.erase(0, pos_);
      scanned_ -= pos_;
      pos_ = 0;
      // A process that stopped answering ends the run rather than hanging it.
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) die("an answer from bq_drive within 60 s");
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) die("bq_drive ended");
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  [[noreturn]] static void die(const char* what) {
    std::fprintf(stderr, "bq_console_link_probe: %s failed\n", what);
    std::exit(1);
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t scanned_ = 0;  // buf_ holds no line feed before this
};

}  // namespace bench
