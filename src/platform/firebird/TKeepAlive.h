#pragma once

#include <chrono>

namespace kovra::platform {

// TCP keepalive timing for the client library's connections, so that a connection whose peer
// vanished without a word (a host switched off, a network that drops everything) is noticed by
// the system within about a minute of silence, while it costs the server nothing: the probes
// are answered by its operating system, not by the server process. A connection the server
// closes (it stops or crashes) needs none of this: the client hears of it at once.
//
// The client turns SO_KEEPALIVE on for every socket it makes but leaves the system's timing,
// which probes only after two hours of silence. It does not tell which socket serves which
// attachment, so Tune sets the timing on every TCP socket of the process that has SO_KEEPALIVE
// on and was not tuned before; sockets without it (anything the client did not make) are left
// alone.
//
// Threads: any; one tuning at a time. Never throws: a socket that cannot be tuned keeps the
// system's timing.
class TKeepAlive {
public:
    // Silence before the first probe, the interval between probes, and the unanswered probes
    // after which the system gives the connection up.
    static constexpr std::chrono::seconds Idle{30};
    static constexpr std::chrono::seconds Interval{10};
    static constexpr int Probes = 3;

    // Call after the client made a connection (an attachment opened, events queued for the first
    // time on one). Costs a look at each open descriptor of the process.
    static void Tune() noexcept;
};

} // namespace kovra::platform
