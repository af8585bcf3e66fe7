// Test-only page host: the real start-up without a window, the stored page files served over HTTP on
// 127.0.0.1, and the page's bridge calls carried to the real dispatcher, so the unchanged page files run
// in a headless browser. Never part of the shipped program.
//
// Prints its base address ("http://127.0.0.1:PORT/") as the first line on stdout and runs until signalled.
//
//   GET  /__bridge.js   the bridge script (a test adds it to the page as an init script)
//   POST /__bridge      one bridge call: {"cmd", "args", "raw"} -> {"ok","value"} | {"ok","error"}
//   GET  /__events      native events as a server-sent event stream
//   GET  /__log         the bridge calls carried so far: [{"cmd", "args", "raw"}, ...]
//   POST /__emit        {"event": NAME, "payload": V}: emit an event as the native side does
//   POST /__confirm     "true" or "false": the answer to the next confirmation questions (default true)
//   GET  anything else  the page files by the program's serving rule

#include <boost/asio.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "ui/bridge_router.hpp"
#include "ui/bridge_script.hpp"
#include "ui/manifest.hpp"
#include "ui/serving.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

// Native events fan out to every open event stream.
class StreamEvents final : public brelqadin::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    const std::string data = "{\"event\":" + brelqadin::json::quoted(name) +
                             ",\"payload\":" + brelqadin::json::dump(payload) + "}";
    std::lock_guard lock(m_);
    for (auto& ch : streams_) ch->try_send(boost::system::error_code{}, data);
  }
  void add(const std::shared_ptr<Channel>& ch) {
    std::lock_guard lock(m_);
    streams_.push_back(ch);
  }
  void remove(const std::shared_ptr<Channel>& ch) {
    std::lock_guard lock(m_);
    streams_.remove(ch);
  }

 private:
  std::mutex m_;
  std::list<std::shared_ptr<Channel>> streams_;
};

// The window of a browser tab: the operations answer as a real window would, without moving anything.
class TabWindow final : public brelqadin::WindowHost {
 public:
  bool confirm_answer = true;

  void run(brelqadin::HostRequest r, std::function<void(brelqadin::Answer)> reply) override {
    using brelqadin::HostOp;
    switch (r.op) {
      case HostOp::maximize:
        maximized_ = true;
        break;
      case HostOp::unmaximize:
        maximized_ = false;
        break;
      case HostOp::is_maximized:
        return reply(brelqadin::answer_json(maximized_ ? "true" : "false"));
      case HostOp::confirm:
        return reply(brelqadin::answer_json(confirm_answer ? "true" : "false"));
      case HostOp::message:
      case HostOp::open_file:  // a tab has no file chooser: answered as cancelled
      case HostOp::save_file:
      case HostOp::minimize:
      case HostOp::close:
      case HostOp::start_dragging:
      case HostOp::open:  // logged, never opened
        break;
    }
    reply(brelqadin::answer_null());
  }

 private:
  bool maximized_ = false;
};

struct Request {
  std::string method, target, body;
  bool keep_alive = true;
};

struct Host {
  brelqadin::AppManifest manifest;
  std::shared_ptr<StreamEvents> events;
  std::shared_ptr<brelqadin::AppCore> core;
  TabWindow window;
  std::unique_ptr<brelqadin::BridgeRouter> router;
  nlohmann::json log = nlohmann::json::array();
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string response(std::string_view status, std::string_view type, const std::string& body,
                     bool keep_alive) {
  std::string r = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
                  "\r\nContent-Length: " + std::to_string(body.size()) +
                  (keep_alive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
  return r + body;
}

// Reads one request; an empty method means the peer closed or sent something unusable.
asio::awaitable<Request> read_request(tcp::socket& s, std::string& buf) {
  Request req;
  auto [ec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(buf, kMaxHead), "\r\n\r\n",
                                                 asio::as_tuple(asio::use_awaitable));
  if (ec) co_return req;
  const std::string head = buf.substr(0, n);
  buf.erase(0, n);

  const std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) co_return req;
  std::size_t length = 0;
  for (std::size_t pos = line_end + 2; pos < head.size();) {
    const std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    const std::string field = head.substr(pos, end - pos);
    pos = end + 2;
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(field.substr(0, colon));
    std::string value = field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (name == "content-length") length = std::strtoull(value.c_str(), nullptr, 10);
    if (name == "connection" && lower(value) == "close") req.keep_alive = false;
  }
  if (length > kMaxBody) co_return req;
  if (buf.size() < length) {
    auto [ec2, m] = co_await asio::async_read(s, asio::dynamic_buffer(buf, kMaxBody + kMaxHead),
                                              asio::transfer_exactly(length - buf.size()),
                                              asio::as_tuple(asio::use_awaitable));
    (void)m;
    if (ec2) co_return req;
  }
  req.body = buf.substr(0, length);
  buf.erase(0, length);
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  co_return req;
}

asio::awaitable<std::string> carry_bridge_call(Host& host, const std::string& body) {
  auto msg = brelqadin::parse_bridge_message(body);
  if (!msg) co_return brelqadin::reply_envelope(brelqadin::answer_error(msg.error()));
  nlohmann::json args = nullptr;
  if (auto parsed = brelqadin::json::parse(msg->args); parsed && !msg->raw)
    args = brelqadin::json::to_value(*parsed);
  host.log.push_back({{"cmd", msg->cmd}, {"args", args}, {"raw", msg->raw}});

  auto ch = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  host.router->handle(std::move(*msg), [ch](brelqadin::Answer a) {
    ch->try_send(boost::system::error_code{}, brelqadin::reply_envelope(a));
  });
  co_return co_await ch->async_receive(asio::use_awaitable);
}

asio::awaitable<void> stream_events(Host& host, tcp::socket& s) {
  auto ch = std::make_shared<Channel>(co_await asio::this_coro::executor, 1024);
  host.events->add(ch);
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: "
      "keep-alive\r\n\r\n"
      ": stream open\n\n";
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
  (void)n;
  while (!ec) {
    auto [rec, data] = co_await ch->async_receive(asio::as_tuple(asio::use_awaitable));
    if (rec) break;
    const std::string frame = "data: " + data + "\n\n";
    std::tie(ec, n) = co_await asio::async_write(s, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
  }
  host.events->remove(ch);
}

asio::awaitable<void> serve_connection(Host& host, tcp::socket s) {
  s.set_option(tcp::no_delay(true));
  std::string buf;
  for (;;) {
    Request req = co_await read_request(s, buf);
    if (req.method.empty()) co_return;
    std::string path = req.target.substr(0, req.target.find_first_of("?#"));

    std::string out;
    if (req.method == "POST" && path == "/__bridge") {
      out =
          response("200 OK", "application/json", co_await carry_bridge_call(host, req.body), req.keep_alive);
    } else if (req.method == "GET" && path == "/__events") {
      co_await stream_events(host, s);
      co_return;
    } else if (req.method == "GET" && path == "/__bridge.js") {
      out = response("200 OK", "text/javascript",
                     brelqadin::bridge_script(brelqadin::http_transport("/__bridge", "/__events")),
                     req.keep_alive);
    } else if (req.method == "GET" && path == "/__log") {
      out = response("200 OK", "application/json", brelqadin::json::dump(host.log), req.keep_alive);
    } else if (req.method == "POST" && path == "/__emit") {
      auto v = brelqadin::json::parse_value(req.body);
      if (v && v->is_object() && v->contains("event") && (*v)["event"].is_string()) {
        host.events->emit((*v)["event"].get<std::string>(), v->value("payload", nlohmann::json()));
        out = response("204 No Content", "text/plain", "", req.keep_alive);
      } else {
        out = response("400 Bad Request", "text/plain", "expected {\"event\": NAME, \"payload\": V}",
                       req.keep_alive);
      }
    } else if (req.method == "POST" && path == "/__confirm") {
      host.window.confirm_answer = req.body != "false";
      out = response("204 No Content", "text/plain", "", req.keep_alive);
    } else if (req.method == "GET") {
      const auto f = brelqadin::serve_page(host.manifest.assets, path);
      out = response("200 OK", f.content_type, f.body, req.keep_alive);
    } else {
      out = response("405 Method Not Allowed", "text/plain", "", false);
      req.keep_alive = false;
    }
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec || !req.keep_alive) co_return;
  }
}

asio::awaitable<void> accept_loop(Host& host, tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), serve_connection(host, std::move(s)), asio::detached);
  }
}

}  // namespace

int main() {
  auto manifest = brelqadin::build_manifest_on_thread(brelqadin::embedded_page_assets());
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().c_str());
    return 1;
  }
  Host host;
  host.manifest = std::move(*manifest);
  host.events = std::make_shared<StreamEvents>();
  host.core = brelqadin::setup_app(host.events);
  host.router = std::make_unique<brelqadin::BridgeRouter>(
      host.manifest.grant, host.manifest.windows.front().label, host.core->dispatcher, host.window);

  // The HTTP side runs on this thread; command answers come back from the runtime's workers.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::printf("http://127.0.0.1:%u/\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([](const boost::system::error_code&, int) {
    std::fflush(stdout);
    std::quick_exit(0);
  });
  asio::co_spawn(io, accept_loop(host, acceptor), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}
