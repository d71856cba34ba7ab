/*
 * Implements the audio layer on PulseAudio's threaded main loop. Each default_input_device call
 * opens a fresh Connection, asks the server for its default source and that source's description
 * and sample spec, and hands both to a PulseDevice. The device and every stream it opens share the
 * connection through shared_ptr, so the loop thread lives until the last of them is gone. libpulse
 * calls run under the loop lock, and every wait on the server is bounded by the connection's
 * deadline, so a silent server yields kNotAnswering. Captured bytes go from the loop thread's read
 * callback through deliver and emit to the caller's data callback as whole frames.
 */
#include "pulse_audio_layer.hpp"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace tamberlo::audio {

namespace {

using Clock = std::chrono::steady_clock;

// What a request that found no answer by its deadline says. libpulse has no error number for it (it
// stays 0, "OK"): a server that was stopped keeps its socket open and accepts, but never answers.
constexpr char kNotAnswering[] = "the sound server is not answering";
// The record fragment asked of the server: short enough that the first words reach us at once.
constexpr pa_usec_t kFragmentUsec = 20'000;

// Holds the threaded main loop's lock for one scope. Copying is deleted, so one object unlocks
// once.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// The name addresses the source in later requests, the description becomes the device's name, and
// sample_format carries its rate, channels and format.
struct SourceInfo {
    std::string name;
    std::string description;
    pa_sample_spec sample_format{};
};

// One client connection with its own main-loop thread. Every request on it gives up at the deadline it
// was opened with. Every member except open() and the destructor expects the caller to hold the loop lock.
class Connection {
public:
    // Fails with why no connection was made.
    static std::expected<std::shared_ptr<Connection>, std::string> open(const std::string& server, Deadline deadline) {
        // Each early return drops the shared_ptr, and the destructor releases whatever was already
        // created.
        auto fail = [](std::string why) { return std::unexpected(std::move(why)); };
        std::shared_ptr<Connection> connection(new Connection);
        connection->m_deadline = deadline;
        connection->m_loop = pa_threaded_mainloop_new();
        if (!connection->m_loop) return fail("the sound client could not start");
        connection->m_context = pa_context_new(pa_threaded_mainloop_get_api(connection->m_loop), "Tamberlo");
        if (!connection->m_context) return fail("the sound client could not start");
        // The callback gets the loop pointer, not the Connection, and signals on every context
        // state change so that wait() rechecks its condition.
        pa_context_set_state_callback(connection->m_context, &Connection::signal_loop, connection->m_loop);
        // m_started is set only after the thread runs, so the destructor stops only a loop that
        // was started.
        if (pa_threaded_mainloop_start(connection->m_loop) < 0) return fail("the sound client could not start");
        connection->m_started = true;

        // Connecting and waiting happen under the lock. pa_threaded_mainloop_wait releases it
        // while blocked, so the loop thread can run the callbacks.
        LoopLock lock(connection->m_loop);
        // An empty server string passes nullptr, which lets libpulse choose its default server.
        // PA_CONTEXT_NOAUTOSPAWN keeps it from starting one.
        if (pa_context_connect(connection->m_context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            return fail("no sound server is running: " + connection->last_error());
        auto* context = connection->m_context;
        // Settled means ready or in a terminal state; PA_CONTEXT_IS_GOOD is false for failed and
        // terminated.
        const bool settled = connection->wait([context] {
            auto state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) return fail(kNotAnswering);
        // A context that settled without becoming ready failed or was terminated; its error number
        // says why.
        if (!connection->ready()) return fail("no sound server is running: " + connection->last_error());
        return connection;
    }

    // With the loop running, the state callback is cleared under the lock before disconnecting, so
    // no signal is raised for a loop about to be freed. Without a running loop thread there is
    // nothing to race with, so the context is released without the lock.
    ~Connection() {
        if (m_context) {
            if (m_started) {
                LoopLock lock(m_loop);
                pa_context_set_state_callback(m_context, nullptr, nullptr);
                pa_context_disconnect(m_context);
                pa_context_unref(m_context);
            } else {
                pa_context_unref(m_context);
            }
        }
        if (m_loop) {
            // The lock taken above is released at the end of its block, before this call: libpulse
            // requires the loop to be stopped without holding it.
            if (m_started) pa_threaded_mainloop_stop(m_loop);
            pa_threaded_mainloop_free(m_loop);
        }
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }
    bool ready() const { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }
    std::string last_error() const { return pa_strerror(pa_context_errno(m_context)); }

    static void signal_loop(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    // Waits until done() holds, or until the deadline has passed (false then).
    bool wait(const std::function<bool()>& done) {
        if (done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - Clock::now());
        if (left.count() <= 0) return false;
        struct Timer {
            pa_threaded_mainloop* loop = nullptr;
            bool expired = false;
        } timer;
        timer.loop = m_loop;
        auto on_expiry = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* expired = static_cast<Timer*>(data);
            expired->expired = true;
            pa_threaded_mainloop_signal(expired->loop, 0);
        };
        // The timer lives on this stack frame, and its event is freed below before the function
        // returns, so the callback never outlives it.
        pa_time_event* event = pa_context_rttime_new(m_context, pa_rtclock_now() + static_cast<pa_usec_t>(left.count()),
                                                     on_expiry, &timer);
        while (!done() && !timer.expired) pa_threaded_mainloop_wait(m_loop);
        if (event) pa_threaded_mainloop_get_api(m_loop)->time_free(event);
        return done();
    }

    // Waits for a request's answer; fails with why it did not come (the request is cancelled then, so
    // its callback can no longer reach the caller's variables).
    std::expected<void, std::string> complete(pa_operation* operation, const bool& answered) {
        if (!operation) return std::unexpected(lost());
        const bool settled = wait([&] {
            return answered || pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
        });
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        if (answered) return {};
        // Only a timeout on a connection that is still ready reports kNotAnswering; an end without
        // an answer, or a failed context, reports the lost connection.
        return std::unexpected(settled || !ready() ? lost() : std::string(kNotAnswering));
    }

    std::string lost() const { return "lost the connection to the sound server: " + last_error(); }

    // The server's default source; empty when it has none.
    std::expected<std::string, std::string> default_source_name() {
        struct Answer {
            pa_threaded_mainloop* loop = nullptr;
            bool answered = false;
            std::string source;
        } answer;
        answer.loop = m_loop;
        auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
            auto* result = static_cast<Answer*>(data);
            // A server that names no default source leaves the string empty, which
            // default_input_device reports as having no input.
            if (info && info->default_source_name) result->source = info->default_source_name;
            result->answered = true;
            pa_threaded_mainloop_signal(result->loop, 0);
        };
        if (auto done = complete(pa_context_get_server_info(m_context, on_info, &answer), answer.answered); !done)
            return std::unexpected(done.error());
        return answer.source;
    }

    std::expected<SourceInfo, std::string> source_info(const std::string& name) {
        if (!ready()) return std::unexpected(lost());
        struct Answer {
            pa_threaded_mainloop* loop = nullptr;
            bool answered = false;
            bool found = false;
            SourceInfo info;
        } answer;
        answer.loop = m_loop;
        // The callback runs for each matching entry and then once more with a nonzero end_of_list,
        // which alone ends the wait. If no entry came first, found stays false.
        auto on_info = [](pa_context*, const pa_source_info* info, int end_of_list, void* data) {
            auto* result = static_cast<Answer*>(data);
            if (end_of_list) {
                result->answered = true;
                pa_threaded_mainloop_signal(result->loop, 0);
                return;
            }
            if (!info) return;
            result->found = true;
            // The strings are copied because the info record is read only inside this callback.
            result->info.name = info->name ? info->name : "";
            result->info.description = info->description ? info->description : "";
            result->info.sample_format = info->sample_spec;
        };
        if (auto done = complete(pa_context_get_source_info_by_name(m_context, name.c_str(), on_info, &answer),
                                 answer.answered);
            !done)
            return std::unexpected(done.error());
        if (!answer.found) return std::unexpected("the sound server's input " + name + " is gone");
        return answer.info;
    }

private:
    Connection() = default;
    Deadline m_deadline;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_started = false;
};

// Both byte orders of a format map to one type, and the 24-bit packings, padded or not, all map to
// I24. Formats not listed fail with their numeric value.
std::expected<SampleType, std::string> sample_type_of(pa_sample_format_t format) {
    // The stream is always opened in native byte order; the server converts from the other one.
    switch (format) {
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleType::F32;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleType::I16;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleType::I32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleType::I24;
    case PA_SAMPLE_U8: return SampleType::U8;
    case PA_SAMPLE_ALAW: return SampleType::ALaw;
    case PA_SAMPLE_ULAW: return SampleType::MuLaw;
    default: break;
    }
    return std::unexpected(fmt::format("unknown sample format {}", static_cast<int>(format)));
}

// Owns one record stream on the shared connection. The libpulse callbacks receive this object's
// address, so it stays where it was built, behind the unique_ptr returned by open_capture_stream.
class PulseStream final : public CaptureStream {
public:
    PulseStream(std::shared_ptr<Connection> connection, DataCallback on_data, ErrorCallback on_error)
        : m_connection(std::move(connection)), m_on_data(std::move(on_data)), m_on_error(std::move(on_error)) {}

    ~PulseStream() override {
        // A stream whose connect failed before pa_stream_new has nothing to release.
        if (!m_stream) return;
        // Callbacks run on the loop thread with the lock held: once they are cleared under the lock,
        // none is running and none will run again.
        LoopLock lock(m_connection->loop());
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }

    // Caller holds the loop lock. Builds the stream corked on the source; play() starts the data.
    std::optional<std::string> connect(const std::string& source, const StreamFormat& format) {
        // The callback's alternative fixes the value size, 4 bytes for F32 and 2 for I16; deliver
        // checks alignment against it.
        m_value_size = std::holds_alternative<F32Callback>(m_on_data) ? sizeof(float) : sizeof(std::int16_t);
        pa_sample_spec wanted{};
        wanted.format = std::holds_alternative<F32Callback>(m_on_data) ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
        wanted.rate = format.sample_rate;
        wanted.channels = static_cast<std::uint8_t>(format.channels);
        // The range test uses format.channels, not the narrowed field. Example: 300 channels would
        // wrap to 44 in the uint8 cast and pass pa_sample_spec_valid.
        if (format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&wanted))
            return fmt::format("unsupported stream format: {} channels at {} Hz", format.channels, format.sample_rate);
        pa_channel_map map;
        // Picks the default channel layout for the count, extended to fill any positions the
        // default does not name.
        if (!pa_channel_map_init_extend(&map, wanted.channels, PA_CHANNEL_MAP_DEFAULT))
            return fmt::format("no channel map for {} channels", format.channels);
        if (!m_connection->ready()) return m_connection->lost();

        // Example: 2 float channels give 8-byte frames. deliver emits only multiples of this.
        m_frame_size = pa_frame_size(&wanted);
        m_stream = pa_stream_new(m_connection->context(), "Dictation", &wanted, &map);
        if (!m_stream) return m_connection->last_error();
        pa_stream_set_state_callback(m_stream, &PulseStream::on_state, this);
        pa_stream_set_read_callback(m_stream, &PulseStream::on_readable, this);

        // A value of -1 lets the server choose that field. fragsize is 20 ms of audio: at 48000 Hz
        // with one float channel, 960 frames, 3840 bytes.
        pa_buffer_attr attributes;
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &wanted));
        // ADJUST_LATENCY asks the server to size its buffering after fragsize; START_CORKED keeps
        // data from flowing until play().
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(m_stream, source.c_str(), &attributes, flags) < 0)
            return m_connection->last_error();
        auto* stream = m_stream;
        bool settled = m_connection->wait([stream] {
            auto state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled) return std::string(kNotAnswering);
        // Settled but not ready means failed or terminated.
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY) return m_connection->last_error();
        // Set only once ready, so state changes during setup only wake the wait and are never
        // reported as errors.
        m_connected = true;
        return std::nullopt;
    }

    std::expected<void, std::string> play() override {
        LoopLock lock(m_connection->loop());
        // The state is checked first because the server may have ended the stream since connect;
        // the cork request would fail anyway.
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return std::unexpected("the stream is no longer open: " + m_connection->last_error());
        struct Answer {
            pa_threaded_mainloop* loop = nullptr;
            bool answered = false;
            int success = 0;
        } answer;
        answer.loop = m_connection->loop();
        auto on_done = [](pa_stream*, int success, void* data) {
            auto* result = static_cast<Answer*>(data);
            result->success = success;
            result->answered = true;
            pa_threaded_mainloop_signal(result->loop, 0);
        };
        if (auto done = m_connection->complete(pa_stream_cork(m_stream, 0, on_done, &answer), answer.answered); !done)
            return std::unexpected(done.error());
        // The server answered but refused to uncork.
        if (!answer.success) return std::unexpected(m_connection->last_error());
        return {};
    }

private:
    // The signal always goes out, so connect's wait wakes on every state change. After connect, a
    // terminal state is reported once, because m_connected is cleared before the callback.
    static void on_state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        pa_threaded_mainloop_signal(self->m_connection->loop(), 0);
        if (!self->m_connected) return;
        auto state = pa_stream_get_state(stream);
        // Our own disconnect clears the callbacks first, so an end seen here came from the server.
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            self->m_connected = false;
            self->m_on_error("the capture stream ended: " + self->m_connection->last_error());
        }
    }

    static void on_readable(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        // Drains every buffered fragment in one callback: peek, deliver, drop, until peek reports
        // zero length.
        for (;;) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(stream, &bytes, &length) < 0) {
                self->m_on_error("reading the capture stream failed: " + self->m_connection->last_error());
                return;
            }
            if (length == 0) return;                                                 // nothing buffered
            if (bytes) self->deliver(static_cast<const std::byte*>(bytes), length);  // else a hole: skipped
            // Each peek that returned data or a hole must be dropped before the next peek, or the
            // same fragment comes back.
            pa_stream_drop(stream);
        }
    }

    // Hands whole frames of properly aligned values to the data callback. The server's fragments are
    // whole frames in practice; anything else is gathered until a frame is complete.
    void deliver(const std::byte* bytes, std::size_t length) {
        // A fragment whose address is not a multiple of the value size goes through m_carry
        // instead of being viewed in place as float or int16 values.
        bool aligned = reinterpret_cast<std::uintptr_t>(bytes) % m_value_size == 0;
        if (m_carry.empty() && aligned && length % m_frame_size == 0) {
            emit(bytes, length);
            return;
        }
        // Example with 8-byte frames: 5 carried bytes plus a 12-byte fragment make 17, so 16 are
        // emitted and 1 stays in m_carry.
        m_carry.insert(m_carry.end(), bytes, bytes + length);
        std::size_t whole = m_carry.size() - m_carry.size() % m_frame_size;
        if (whole == 0) return;
        emit(m_carry.data(), whole);  // heap storage is aligned for any value type
        m_carry.erase(m_carry.begin(), m_carry.begin() + static_cast<std::ptrdiff_t>(whole));
    }

    // The length is a multiple of the frame size, and so of the value size, so the division leaves
    // nothing over.
    void emit(const std::byte* bytes, std::size_t length) {
        if (auto* f32 = std::get_if<F32Callback>(&m_on_data))
            (*f32)(std::span<const float>(reinterpret_cast<const float*>(bytes), length / sizeof(float)));
        else if (auto* i16 = std::get_if<I16Callback>(&m_on_data))
            (*i16)(std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(bytes),
                                                 length / sizeof(std::int16_t)));
    }

    std::shared_ptr<Connection> m_connection;
    DataCallback m_on_data;
    ErrorCallback m_on_error;
    pa_stream* m_stream = nullptr;
    bool m_connected = false;
    std::size_t m_frame_size = 1;
    std::size_t m_value_size = 1;
    // Holds the bytes of a partial frame between reads.
    std::vector<std::byte> m_carry;
};

class PulseDevice final : public InputDevice {
public:
    PulseDevice(std::shared_ptr<Connection> connection, SourceInfo source)
        : m_connection(std::move(connection)), m_source(std::move(source)) {}

    std::expected<std::string, std::string> name() const override {
        // The description is the device's name; an empty one is an error, not an empty name.
        if (m_source.description.empty()) return std::unexpected("source " + m_source.name + " has no description");
        return m_source.description;
    }

    std::expected<StreamConfig, std::string> default_config() const override {
        LoopLock lock(m_connection->loop());
        // The source is queried anew on each call, so the result reflects its current spec, not
        // the one seen when the device was found.
        auto source = m_connection->source_info(m_source.name);
        if (!source) return std::unexpected(source.error());
        auto type = sample_type_of(source->sample_format.format);
        if (!type) return std::unexpected(type.error());
        return StreamConfig{source->sample_format.rate, source->sample_format.channels, *type};
    }

    std::expected<std::unique_ptr<CaptureStream>, std::string> open_capture_stream(const StreamFormat& format,
                                                                                   DataCallback on_data,
                                                                                   ErrorCallback on_error) override {
        // Declared before the lock: a stream that failed to build is dropped after the lock is released.
        auto stream = std::make_unique<PulseStream>(m_connection, std::move(on_data), std::move(on_error));
        std::optional<std::string> failure;
        {
            LoopLock lock(m_connection->loop());
            failure = stream->connect(m_source.name, format);
        }
        // On failure the stream is destroyed here, outside the lock, since its destructor takes
        // the lock itself.
        if (failure) return std::unexpected(std::move(*failure));
        return stream;
    }

private:
    std::shared_ptr<Connection> m_connection;
    SourceInfo m_source;
};

class PulseAudioLayer final : public AudioLayer {
public:
    // An empty server string lets libpulse choose its default server.
    explicit PulseAudioLayer(std::string server) : m_server(std::move(server)) {}

    // Each call opens a new connection bounded by the given deadline, so each device has its own
    // loop thread.
    std::expected<std::unique_ptr<InputDevice>, std::string> default_input_device(Deadline deadline) override {
        auto connection = Connection::open(m_server, deadline);
        if (!connection) return std::unexpected(std::move(connection.error()));
        std::optional<SourceInfo> source;
        {
            // The lock is declared after the connection, so on an early return it is released
            // before the connection's destructor takes it again.
            LoopLock lock((*connection)->loop());
            auto name = (*connection)->default_source_name();
            if (!name) return std::unexpected(std::move(name.error()));
            if (name->empty()) return std::unexpected(std::string("the sound server has no input"));
            auto info = (*connection)->source_info(*name);
            if (!info) return std::unexpected(std::move(info.error()));
            source = std::move(*info);
        }
        // The connection moves into the device, which passes it to each stream it opens.
        return std::make_unique<PulseDevice>(std::move(*connection), std::move(*source));
    }

private:
    std::string m_server;
};

}  // namespace

std::shared_ptr<AudioLayer> make_pulse_audio_layer(std::string server) {
    return std::make_shared<PulseAudioLayer>(std::move(server));
}

}  // namespace tamberlo::audio
