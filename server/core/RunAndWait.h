#pragma once

#include <asio.hpp>

#include <future>
#include <utility>

namespace kiv::server {

// Runs `f` on `executor` (typically a strand that owns a socket, so that
// closing it never races with that socket's handlers) and returns once `f`
// has run. Call it from a thread that is not running on `executor`, while
// some thread runs the executor's context; otherwise it never returns.
template <typename Executor, typename F>
void runAndWait(const Executor& executor, F&& f) {
    std::promise<void> done;
    asio::post(executor, [&f, &done] {
        std::forward<F>(f)();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace kiv::server
