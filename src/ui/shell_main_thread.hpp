#pragma once
// GTK and WebKit objects belong to the main thread; work from the runtime's workers hops there.

#include <functional>

namespace brelqadin {

// Runs `fn` on the main thread: at once when called there, else from the main loop.
void on_main_thread(std::function<void()> fn);

}  // namespace brelqadin
