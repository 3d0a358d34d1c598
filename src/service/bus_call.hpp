#pragma once
// Calls on the bus from any thread but the connection's dispatch thread.
//
// sdbus-c++ decides how a synchronous call waits by asking whether its connection is in the
// middle of dispatching a message, not whether the calling thread is the dispatch thread: a
// worker that calls while the dispatch thread handles something else reads the socket
// itself and may take messages meant for the dispatch thread, which then sleeps on them
// until a timeout. These helpers always send asynchronously and wait for the reply that the
// dispatch thread hands over, so any number of threads may call at once. Never call them
// on the dispatch thread (it would wait on itself).
//
// A failure comes back as sdbus::Error: the bus's own (no reply, timeout, unknown object)
// or the callee's.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include <sdbus-c++/sdbus-c++.h>

namespace zem::service {

using namespace std::chrono_literals;

// The bounds of calls that wait for an answer (the interface files carry the same values).
inline constexpr std::chrono::microseconds kTapPathTimeout = 1s;
inline constexpr std::chrono::microseconds kDefaultTimeout = 10s;
inline constexpr std::chrono::microseconds kPeerOperationTimeout = 90s;
inline constexpr std::chrono::microseconds kUserTimeout = 60min;

template <class... R, class... A>
std::tuple<R...> callAndWait(sdbus::IProxy& proxy, const char* interface, const char* member,
                             std::chrono::microseconds timeout, const A&... args) {
    sdbus::MethodCall call = proxy.createMethodCall(interface, member);
    ((call << args), ...);
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::optional<sdbus::Error> error;
        std::tuple<R...> results;
    };
    auto state = std::make_shared<State>();
    proxy.callMethod(
        call,
        [state](sdbus::MethodReply& reply, const sdbus::Error* error) {
            std::lock_guard lock(state->mutex);
            if (error) {
                state->error = *error;
            } else {
                try {
                    std::apply([&](auto&... r) { ((reply >> r), ...); }, state->results);
                } catch (const sdbus::Error& e) {
                    state->error = e;
                }
            }
            state->done = true;
            state->cv.notify_all();
        },
        static_cast<uint64_t>(timeout.count()));
    // The bus ends the call at its timeout; the extra margin only guards a stalled dispatch.
    std::unique_lock lock(state->mutex);
    if (!state->cv.wait_for(lock, timeout + 5s, [&] { return state->done; }))
        throw sdbus::Error("org.freedesktop.DBus.Error.Timeout", std::string(member) + ": no reply was dispatched");
    if (state->error) throw *state->error;
    return std::move(state->results);
}

template <class... A>
void callNoReply(sdbus::IProxy& proxy, const char* interface, const char* member, const A&... args) {
    sdbus::MethodCall call = proxy.createMethodCall(interface, member);
    ((call << args), ...);
    call.dontExpectReply();
    proxy.callMethod(call);
}

}  // namespace zem::service
