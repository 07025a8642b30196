/*
 * Asks a PulseAudio-protocol server about this process's stream over a connection of its own, with
 * libpulse's main loop turned by hand on the calling thread. A caller opens a probe, puts its
 * questions through it and closes it; closing also cleans up after an open that got only part of
 * the way. Each question starts an operation whose callback writes into a local struct, and
 * run_until turns the loop until the answer is in or the deadline passes. Running out of time
 * leaves the connection usable, while a broken loop or context marks the probe failed for good.
 * Without the headers, the same functions report that nothing is known.
 */
#include "platform/host/desktop/server_latency.h"

// Built without libpulse's headers, the program asks no server and estimates the latency.
#if __has_include(<pulse/introspect.h>)

#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace lilypads::desktop {

namespace {

constexpr std::int64_t nanoseconds_per_microsecond = 1'000;

// The few libpulse functions used, loaded at run time so that the program runs where it is not
// installed.
struct Pulse {
  // True only when every pointer below was found, so code holding a Pulse calls through them
  // without null checks.
  bool loaded = false;
  // decltype takes only the type from the header and makes no use of the function, so the program
  // does not link against the library.
  decltype(&pa_mainloop_new) mainloop_new = nullptr;
  decltype(&pa_mainloop_free) mainloop_free = nullptr;
  decltype(&pa_mainloop_get_api) mainloop_get_api = nullptr;
  decltype(&pa_mainloop_prepare) mainloop_prepare = nullptr;
  decltype(&pa_mainloop_poll) mainloop_poll = nullptr;
  decltype(&pa_mainloop_dispatch) mainloop_dispatch = nullptr;
  decltype(&pa_context_new) context_new = nullptr;
  decltype(&pa_context_connect) context_connect = nullptr;
  decltype(&pa_context_get_state) context_get_state = nullptr;
  decltype(&pa_context_disconnect) context_disconnect = nullptr;
  decltype(&pa_context_unref) context_unref = nullptr;
  decltype(&pa_context_get_sink_input_info_list) get_sink_inputs = nullptr;
  decltype(&pa_context_get_server_info) get_server_info = nullptr;
  decltype(&pa_operation_get_state) operation_get_state = nullptr;
  decltype(&pa_operation_cancel) operation_cancel = nullptr;
  decltype(&pa_operation_unref) operation_unref = nullptr;
  decltype(&pa_proplist_gets) proplist_gets = nullptr;
};

// Function is deduced from the field passed in, so the cast matches that field's type. False on a
// missing symbol ends the chain of loads.
template <typename Function>
bool load(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Loaded once, by the one thread that probes; never unloaded.
const Pulse* loaded_pulse() {
  static Pulse pulse;
  static bool tried = false;
  if (tried) return pulse.loaded ? &pulse : nullptr;
  // Set before the attempt, so a failed load is remembered too: later calls return nullptr without
  // searching for the library again.
  tried = true;
  void* library = dlopen("libpulse.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  pulse.loaded = load(library, "pa_mainloop_new", pulse.mainloop_new) &&
                 load(library, "pa_mainloop_free", pulse.mainloop_free) &&
                 load(library, "pa_mainloop_get_api", pulse.mainloop_get_api) &&
                 load(library, "pa_mainloop_prepare", pulse.mainloop_prepare) &&
                 load(library, "pa_mainloop_poll", pulse.mainloop_poll) &&
                 load(library, "pa_mainloop_dispatch", pulse.mainloop_dispatch) &&
                 load(library, "pa_context_new", pulse.context_new) &&
                 load(library, "pa_context_connect", pulse.context_connect) &&
                 load(library, "pa_context_get_state", pulse.context_get_state) &&
                 load(library, "pa_context_disconnect", pulse.context_disconnect) &&
                 load(library, "pa_context_unref", pulse.context_unref) &&
                 load(library, "pa_context_get_sink_input_info_list", pulse.get_sink_inputs) &&
                 load(library, "pa_context_get_server_info", pulse.get_server_info) &&
                 load(library, "pa_operation_get_state", pulse.operation_get_state) &&
                 load(library, "pa_operation_cancel", pulse.operation_cancel) &&
                 load(library, "pa_operation_unref", pulse.operation_unref) &&
                 load(library, "pa_proplist_gets", pulse.proplist_gets);
  return pulse.loaded ? &pulse : nullptr;
}

// The steady clock keeps deadlines right when the system's time of day is changed.
std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the sink input list's callback gathers.
struct StreamLatency {
  // The callback is a plain function and can capture nothing, so it gets the function table
  // through this struct.
  const Pulse* pulse = nullptr;
  std::string process_id;
  bool found = false;
  std::int64_t latency_ns = 0;
};

// Called once for each stream on the server, of whatever program, then once more to end the list
// with no info. Corked (paused) streams are passed over. If several streams of this process
// qualify, the last one listed decides.
void note_sink_input(pa_context*, const pa_sink_input_info* info, int end_of_list, void* data) {
  auto& result = *static_cast<StreamLatency*>(data);
  if (end_of_list != 0 || info == nullptr || info->proplist == nullptr || info->corked != 0) return;
  const char* process = result.pulse->proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (process == nullptr || result.process_id != process) return;
  // A stream of this process that the server says nothing of counts as none.
  const pa_usec_t total_us = info->buffer_usec + info->sink_usec;
  if (total_us == 0) return;
  result.found = true;
  // For example, 60,000 us in the stream's buffer and 25,000 us in the sink give 85,000 us, stored
  // as 85,000,000 ns.
  result.latency_ns = static_cast<std::int64_t>(total_us) * nanoseconds_per_microsecond;
}

}  // namespace

struct ServerLatencyProbe {
  const Pulse* pulse = nullptr;
  pa_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;
  // Not cleared once set: the owner has to close the probe and open another.
  bool failed = false;
};

namespace {

// Runs the probe's main loop until done() or the deadline; whether done() came true.
template <typename Done>
bool run_until(ServerLatencyProbe& probe, std::int64_t deadline_ns, Done done) {
  // done() is tested before the clock, so an answer already in counts even if the deadline has
  // passed.
  while (!done()) {
    const std::int64_t left_ns = deadline_ns - steady_now_ns();
    if (left_ns <= 0) return false;
    const Pulse& pulse = *probe.pulse;
    // The three calls make one turn of the loop and must come in this order. The wait is given in
    // microseconds: 100,000,000 ns left becomes 100,000. With less than 1,000 ns left it is 0,
    // which polls without waiting.
    if (pulse.mainloop_prepare(probe.mainloop, static_cast<int>(left_ns / 1'000)) < 0 ||
        pulse.mainloop_poll(probe.mainloop) < 0 || pulse.mainloop_dispatch(probe.mainloop) < 0) {
      probe.failed = true;
      return false;
    }
  }
  return true;
}

// Settled means ready or given up. Waiting for ready alone would sit out the whole timeout on a
// connection already refused.
bool context_settled(const ServerLatencyProbe& probe) {
  const pa_context_state_t state = probe.pulse->context_get_state(probe.context);
  return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

}  // namespace

ServerLatencyProbe* open_server_latency_probe(std::int64_t timeout_ns) {
  const Pulse* pulse = loaded_pulse();
  if (pulse == nullptr) return nullptr;
  auto* probe = new ServerLatencyProbe;
  probe->pulse = pulse;
  probe->mainloop = pulse->mainloop_new();
  // Without a main loop the context stays null, and the first test below then stops before any
  // call is made on it.
  if (probe->mainloop != nullptr)
    probe->context = pulse->context_new(pulse->mainloop_get_api(probe->mainloop), "lilypads");
  // The server the sound plays to: the default one, as SDL finds it; never one started for this.
  if (probe->context == nullptr ||
      pulse->context_connect(probe->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      !run_until(*probe, steady_now_ns() + timeout_ns, [&] { return context_settled(*probe); }) ||
      pulse->context_get_state(probe->context) != PA_CONTEXT_READY) {
    close_server_latency_probe(probe);
    return nullptr;
  }
  return probe;
}

std::optional<std::int64_t> probe_stream_latency_ns(ServerLatencyProbe& probe,
                                                    std::int64_t timeout_ns) {
  if (probe.failed) return std::nullopt;
  const Pulse& pulse = *probe.pulse;
  // The server may have gone since the last question, so the state is checked anew each time.
  if (pulse.context_get_state(probe.context) != PA_CONTEXT_READY) {
    probe.failed = true;
    return std::nullopt;
  }
  StreamLatency result;
  result.pulse = &pulse;
  result.process_id = std::to_string(getpid());
  pa_operation* operation = pulse.get_sink_inputs(probe.context, note_sink_input, &result);
  if (operation == nullptr) {
    probe.failed = true;
    return std::nullopt;
  }
  const bool answered = run_until(probe, steady_now_ns() + timeout_ns, [&] {
    return pulse.operation_get_state(operation) != PA_OPERATION_RUNNING;
  });
  // result lives on this function's stack, so an unanswered operation must be cancelled: a later
  // turn of the loop would otherwise let the callback write to it after the return.
  if (!answered) pulse.operation_cancel(operation);
  pulse.operation_unref(operation);
  if (!answered || !result.found) return std::nullopt;
  return result.latency_ns;
}

bool probe_failed(const ServerLatencyProbe& probe) {
  return probe.failed;
}

namespace {

// What the server information's callback gathers.
struct DefaultDevices {
  // Kept apart from both_named so that silence from the server is not taken for a server without
  // devices.
  bool answered = false;
  bool both_named = false;
};

void note_default_devices(pa_context*, const pa_server_info* info, void* data) {
  auto& result = *static_cast<DefaultDevices*>(data);
  result.answered = info != nullptr;
  result.both_named =
      info != nullptr && info->default_sink_name != nullptr && info->default_source_name != nullptr;
}

}  // namespace

bool server_lacks_default_device(std::int64_t timeout_ns) {
  // Taken before connecting, so both steps share one allowance: of 300 ms, a connection that takes
  // 180 leaves 120 for the answer.
  const std::int64_t deadline_ns = steady_now_ns() + timeout_ns;
  ServerLatencyProbe* probe = open_server_latency_probe(timeout_ns);
  if (probe == nullptr) return false;
  const Pulse& pulse = *probe->pulse;
  DefaultDevices result;
  pa_operation* operation = pulse.get_server_info(probe->context, note_default_devices, &result);
  if (operation != nullptr) {
    if (!run_until(*probe, deadline_ns,
                   [&] { return pulse.operation_get_state(operation) != PA_OPERATION_RUNNING; }))
      pulse.operation_cancel(operation);
    // The reference is released whether the operation finished or was cancelled.
    pulse.operation_unref(operation);
  }
  close_server_latency_probe(probe);
  return result.answered && !result.both_named;
}

// Takes nullptr and half-built probes. The context goes before the main loop, because it was made
// on that loop's interface and still uses it while disconnecting.
void close_server_latency_probe(ServerLatencyProbe* probe) {
  if (probe == nullptr) return;
  const Pulse& pulse = *probe->pulse;
  if (probe->context != nullptr) {
    pulse.context_disconnect(probe->context);
    pulse.context_unref(probe->context);
  }
  if (probe->mainloop != nullptr) pulse.mainloop_free(probe->mainloop);
  delete probe;
}

}  // namespace lilypads::desktop

#else

namespace lilypads::desktop {

// Completes the header's type; no object of it is created here, since opening gives nullptr.
struct ServerLatencyProbe {};

// The same result as a server that cannot be reached, so callers need no separate case for this
// build.
ServerLatencyProbe* open_server_latency_probe(std::int64_t) {
  return nullptr;
}

std::optional<std::int64_t> probe_stream_latency_ns(ServerLatencyProbe&, std::int64_t) {
  return std::nullopt;
}

bool probe_failed(const ServerLatencyProbe&) {
  return true;
}

void close_server_latency_probe(ServerLatencyProbe*) {}

// False, as when no server answers in time, so a caller does not hold back from starting its sound
// on this account.
bool server_lacks_default_device(std::int64_t) {
  return false;
}

}  // namespace lilypads::desktop

#endif
