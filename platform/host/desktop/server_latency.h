// What a sound server can tell of how late the program's own sound is heard. SDL 2.26 tells no
// device's latency, but a server that speaks the PulseAudio protocol answers any client of it:
// a second connection of the program's own asks it how much of the program's stream it holds
// and how far its sink plays behind that. libpulse is loaded when first needed; without it, or
// without such a server, nothing is told.
//
// One thread only: the sound thread's, which may block here for a moment.
#pragma once

#include <cstdint>
#include <optional>

namespace lilypads::desktop {

struct ServerLatencyProbe;

// Connects to the default server, waiting at most timeout_ns; nullptr if it cannot.
ServerLatencyProbe* open_server_latency_probe(std::int64_t timeout_ns);

// How long, in nanoseconds, the server takes from the program's stream to its sink playing the
// latest sample it was handed: what it holds of the stream plus what its sink holds, now. Asks
// and waits at most timeout_ns; nullopt if the server did not answer, holds no stream of this
// process or tells it no latency at all (PipeWire's PulseAudio server says 0 for both). A
// connection that failed stays failed: probe_failed then says so.
std::optional<std::int64_t> probe_stream_latency_ns(ServerLatencyProbe& probe,
                                                    std::int64_t timeout_ns);
bool probe_failed(const ServerLatencyProbe& probe);

void close_server_latency_probe(ServerLatencyProbe* probe);

// Whether the default server answers, within timeout_ns in all, and names no default sink or no
// default source: it has none (its only sink, with the monitor that came with it, went, and
// nothing took their place). False where no server answers in time.
bool server_lacks_default_device(std::int64_t timeout_ns);

}  // namespace lilypads::desktop
