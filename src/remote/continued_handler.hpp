#pragma once
// A socket operation's completion marked as the continuation of the work that started it: when the
// operation completes at once (the frame went out, the bytes were there), the runtime runs the completion
// next on the same thread instead of waking another one for it.

#include <boost/asio/associator.hpp>
#include <utility>

namespace brelqadin {

template <class Handler>
struct Continued {
  Handler handler;
  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(Continued*) { return true; }
};

}  // namespace brelqadin

// The marked completion keeps the executor, allocator and cancellation slot of the one it wraps.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct boost::asio::associator<Associator, brelqadin::Continued<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const brelqadin::Continued<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const brelqadin::Continued<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};
