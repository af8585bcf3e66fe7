// Test-only command driver: the real start-up without a window, one JSON command per stdin line.
//
//   in:  {"cmd": NAME, "args": {...}}            (optional "bytes": true sends a raw-bytes payload)
//   out: {"ok": ANSWER} | {"err": "TEXT"} | {"event": NAME, "payload": V}
//
// Each line is dispatched only after the previous answer is written, unless --concurrent is given;
// then a line {"barrier": true} waits for all answers so far.
// At end of input it waits for every answer and exits.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "core/app.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

std::mutex out_mutex;

void write_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class LineEvents final : public brelqadin::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    write_line("{\"event\":" + brelqadin::json::quoted(name) +
               ",\"payload\":" + brelqadin::json::dump(payload) + "}");
  }
};

struct Pending {
  std::mutex m;
  std::condition_variable cv;
  int outstanding = 0;

  void add() {
    std::lock_guard lock(m);
    ++outstanding;
  }
  void done() {
    std::lock_guard lock(m);
    --outstanding;
    cv.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return outstanding == 0; });
  }
};

void answer(const brelqadin::Answer& a) {
  if (a.ok)
    write_line("{\"ok\":" + a.text + "}");
  else
    write_line("{\"err\":" + brelqadin::json::quoted(a.text) + "}");
}

}  // namespace

int main(int argc, char** argv) {
  bool concurrent = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--concurrent") == 0) concurrent = true;

  auto core = brelqadin::setup_app(std::make_shared<LineEvents>());
  Pending pending;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = brelqadin::json::parse(line);
    // {"barrier": true} waits for every outstanding answer (useful with --concurrent).
    if (parsed && parsed->find("barrier")) {
      pending.wait_all();
      continue;
    }
    const brelqadin::json::Node* cmd = parsed ? parsed->find("cmd") : nullptr;
    if (!cmd || !cmd->is_string()) {
      answer(brelqadin::answer_error("bad input line: expected {\"cmd\": NAME, \"args\": {...}}"));
      continue;
    }
    brelqadin::PageCall call;
    call.command = cmd->s;
    const auto* args = parsed->find("args");
    call.payload = args ? brelqadin::json::node_text(*args) : "{}";
    const auto* bytes = parsed->find("bytes");
    call.raw_bytes = bytes && bytes->kind == brelqadin::json::Node::Kind::boolean && bytes->b;
    pending.add();
    call.reply = [&pending](brelqadin::Answer a) {
      answer(a);
      pending.done();
    };
    const std::string name = call.command;
    if (!core->dispatcher.invoke(std::move(call))) {
      answer(brelqadin::answer_error(brelqadin::command_not_found(name)));
      pending.done();
    }
    if (!concurrent) pending.wait_all();
  }
  pending.wait_all();
  std::fflush(stdout);
  std::quick_exit(0);
}
