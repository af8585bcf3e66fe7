#pragma once
// Shared helpers for tests: temporary directories, running bq_drive, reading answers.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brelqadin::testing {

// A fresh directory under the system temp folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

struct DriveResult {
  std::vector<std::string> lines;  // every output line, in order
  std::string err;                 // standard error (also passed on to the test's own)
  int exit_code = -1;
  bool timed_out = false;  // killed at the time bound
};

// Runs bq_drive with `input` on stdin; `env` entries are set (an empty value unsets the variable). With a
// time bound, a run that outlasts it is killed and reported as timed out.
DriveResult run_drive(const std::string& input, const std::map<std::string, std::string>& env = {},
                      const std::vector<std::string>& extra_args = {},
                      std::chrono::milliseconds time_bound = std::chrono::milliseconds::zero());

// Runs any program (argv[0] an absolute path) the same way: `input` on stdin, stdout split into lines.
DriveResult run_program(const std::vector<std::string>& argv, const std::string& input,
                        const std::map<std::string, std::string>& env = {},
                        std::chrono::milliseconds time_bound = std::chrono::milliseconds::zero());

// A child started with stdin and stdout on pipes (the test's ends, close-on-exec) and stderr on a pipe,
// into a file (created 0600) or left to the test's own.
struct Child {
  int pid = -1;
  int in = -1;   // write end of its stdin
  int out = -1;  // read end of its stdout
  int err = -1;  // read end of its stderr, when piped
};
struct ChildStderr {
  enum Kind { pipe, inherit, file } kind = pipe;
  std::string path;  // for file
};

// Starts argv[0] (an absolute path) with the test's environment, `env` entries set (an empty value unsets
// the variable). Throws when it cannot start.
Child spawn_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const ChildStderr& stderr_to = {});

// From /proc/<pid>/stat: the state letter ('R', 'S', 'Z', ...) and the parent's pid. None once the
// process is gone.
struct ProcessStat {
  char state;
  int parent;
};
std::optional<ProcessStat> read_process_stat(int pid);

// True once `pid` has ended: gone, or a zombie of some other parent. Polls for up to 10 s, since a kill
// is delivered asynchronously, but fails rather than hangs.
bool process_ends_soon(int pid);

// One command line for bq_drive.
std::string drive_line(const std::string& cmd, const std::string& args_json = "{}");

}  // namespace brelqadin::testing
