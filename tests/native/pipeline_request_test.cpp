// The backend upload against the stand-in backend (started from here as its own process on a free
// loopback port; its control port gives the request log and the per-route fault switches): the query,
// the form parts, the bearer token, the URL scope, the time limit, the answer shapes and every error
// text. The answer decoder's table runs without a server.
#include "audio/pulse_audio_layer.hpp"
#include "audio/recorder_state.hpp"
#include "audio/wav.hpp"
#include "orchestrator/pipeline_run.hpp"
#include "orchestrator/transcription_request.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <span>
#include <thread>
#include <variant>

namespace {

using json = shell::Json;
using tamberlo::orchestrator::PipelineConfig;
using tamberlo::orchestrator::PipelineMode;
namespace orch = tamberlo::orchestrator;

const std::vector<shell::UrlScopeEntry> kScope{{"https", "api.tamberlo.app", std::nullopt},
                                               {"http", "localhost", std::nullopt}};

// Builds a 16 kHz mono 16-bit WAV holding a sine at amplitude 12000, well below the int16 limit of
// 32767, so no sample clips. For example, 2.0 s gives 32000 samples, which the test backend
// describes as "2.00 s, 440 Hz".
std::vector<std::uint8_t> tone_wav(double seconds, double frequency) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * frequency * i / 16000.0));
    return tamberlo::audio::encode_wav(samples, 16000);
}

// libcurl write callback. It appends each received chunk to the std::string given as
// CURLOPT_WRITEDATA and reports the whole chunk as consumed; a smaller return would make libcurl
// abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A plain call to the stand-in's control routes.
json control(const std::string& url, const char* method, const std::string& body = "") {
    // The control routes take and return JSON, so the body (when any) goes with a JSON
    // Content-Type and the answer is parsed as JSON.
    CURL* curl = curl_easy_init();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    // Keeps libcurl from using signals for its timeouts, which matters because the native-run test
    // makes calls while worker threads are alive.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // GET and DELETE calls pass an empty body and so send none.
    if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Only a transport failure throws here. An HTTP error status still returns its parsed body,
    // and a body that is not JSON makes json::parse throw instead.
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("stand-in control call failed: ") + curl_easy_strerror(rc));
    return json::parse(answer);
}

// One test backend process serves the whole suite. Each test starts with its faults and request
// log cleared, so log counts and fault switches apply to that test alone.
class TranscriptionRequest : public ::testing::Test {
protected:
    // Forks and runs the backend under node with port 0, so the system picks free ports. The
    // child's stdout is redirected into a pipe, and the parent reads the first line, a JSON object
    // naming the upload port and the control port.
    static void SetUpTestSuite() {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        s_pid = ::fork();
        ASSERT_GE(s_pid, 0);
        // Child branch. If exec fails it exits with 127, the parent's read then hits end of file,
        // and the empty line fails the check below.
        if (s_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            // The script path is built from the macro naming the test source directory.
            std::string script = std::string(PIPELINE_TEST_SOURCE_DIR) + "/standin/server.mjs";
            ::execlp("node", "node", script.c_str(), "--port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Reads one byte at a time so nothing past the first newline is consumed. The parent
        // closed its write end first, so a dead child ends the loop with end of file instead of
        // blocking.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // Parsing with exceptions off yields a discarded value on bad input. The assertion then
        // fails and prints the raw line instead of throwing out of the suite setup.
        auto listening = json::parse(line, nullptr, false);
        ASSERT_TRUE(listening.is_object() && listening.contains("port") && listening.contains("controlPort"))
            << "stand-in said: " << line;
        s_port = listening["port"].get<int>();
        s_control_port = listening["controlPort"].get<int>();
    }
    // Stops and reaps the node process so it does not outlive the suite. The guard skips this when
    // the fork failed and s_pid stayed negative.
    static void TearDownTestSuite() {
        if (s_pid > 0) {
            ::kill(s_pid, SIGTERM);
            ::waitpid(s_pid, nullptr, 0);
        }
    }
    // If the suite setup failed, s_port is still 0; every test stops here instead of calling port
    // 0.
    void SetUp() override {
        ASSERT_GT(s_port, 0);
        reset();
    }
    // Clears fault switches and the request log. The first test also calls this inside its case
    // loop, so each case sees only its own upload.
    static void reset() {
        control(control_url("faults"), "DELETE");
        control(control_url("log"), "DELETE");
    }

    static std::string base() { return "http://localhost:" + std::to_string(s_port); }
    static std::string control_url(const char* what) {
        return "http://127.0.0.1:" + std::to_string(s_control_port) + "/" + what;
    }
    // The uploads that reached the stand-in, as its request log has them.
    static json uploads() {
        json found = json::array();
        auto log = control(control_url("log"), "GET");
        for (const auto& entry : log["requests"])
            if (entry["path"] == "/api/transcribe") found.push_back(entry);
        return found;
    }
    // Every fault targets the upload route. It throws unless the backend answers with ok set to
    // true, so a refused switch cannot leave a test running against the normal answer.
    static void fault(json fault) {
        fault["route"] = "POST /api/transcribe";
        auto answer = control(control_url("faults"), "POST", fault.dump());
        if (answer.value("ok", false) != true) throw std::runtime_error("fault refused: " + answer.dump());
    }

    // Tests rely on a default PipelineConfig producing the query "?source_lang=fr" and no
    // reformulation parts.
    PipelineConfig config() const {
        PipelineConfig c;
        c.backend_url = base();
        return c;
    }
    // The default token is the one the Bearer header checks expect.
    std::expected<orch::BackendTranscribeResponse, std::string> send(const PipelineConfig& c,
                                                                     const std::string& token = "tok-123") {
        return orch::request_transcription(c, token, m_wav, kScope);
    }

    // Two seconds of 440 Hz, so a correct upload comes back with source_text "2.00 s, 440 Hz".
    std::vector<std::uint8_t> m_wav = tone_wav(2.0, 440);
    // Suite-wide values written once in SetUpTestSuite and read by every test; s_pid stays -1 if
    // the fork never happened.
    static inline pid_t s_pid = -1;
    static inline int s_port = 0;
    static inline int s_control_port = 0;
};

// Each case edits the default config and states the exact query string and the ordered list of
// form parts the backend must receive.
TEST_F(TranscriptionRequest, SendsTheQueryAndThePartsInOrderWithTheRealAudio) {
    struct Case {
        const char* name;
        std::function<void(PipelineConfig&)> change;
        const char* query;
        json parts;  // [name, value] for text parts, name alone for the audio
    } cases[] = {
        {"defaults", [](auto&) {}, "?source_lang=fr", json{"audio"}},
        {"translation to another language with dictation",
         [](auto& c) {
             c.mode = PipelineMode::Translation;
             c.target_lang = "en";
             c.dictation_mode = true;
         },
         "?source_lang=fr&target_lang=en&dictation_mode=true", json{"audio"}},
        {"translation to the same language sends no target",
         [](auto& c) {
             c.mode = PipelineMode::Translation;
             c.target_lang = "fr";
         },
         "?source_lang=fr", json{"audio"}},
        {"transcription never sends the target", [](auto& c) { c.target_lang = "de"; }, "?source_lang=fr",
         json{"audio"}},
        {"a language that would inject a parameter stays one value", [](auto& c) { c.source_lang = "fr ca&x=1"; },
         "?source_lang=fr+ca%26x%3D1", json{"audio"}},
        {"reformulation sends its three parts, empty ones included",
         [](auto& c) {
             c.auto_reformulate = true;
             c.writing_tone = "";
             c.writing_format = "list";
         },
         "?source_lang=fr", json{"audio", {"auto_reformulate", "true"}, {"tone", ""}, {"format", "list"}}},
        {"no tone or format without reformulation", [](auto& c) { c.writing_tone = "casual"; }, "?source_lang=fr",
         json{"audio"}},
    };
    // reset() before each case makes uploads()[0] this case's request.
    for (const auto& c : cases) {
        reset();
        auto cfg = config();
        c.change(cfg);
        auto answer = send(cfg);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        // The backend's description of the audio it decoded shows that the real WAV bytes arrived,
        // not just a part with the right name.
        EXPECT_EQ(answer->source_text, "2.00 s, 440 Hz") << c.name;
        auto received = uploads();
        ASSERT_EQ(received.size(), 1u) << c.name;
        const auto& upload = received[0];
        EXPECT_EQ(upload["query"], c.query) << c.name;
        EXPECT_EQ(upload["headers"]["authorization"], "Bearer tok-123") << c.name;
        EXPECT_EQ(upload["transcribe"]["audio"]["description"], "2.00 s, 440 Hz") << c.name;
        // Rebuilds the received parts in the same shape as c.parts, keeping their order, so the
        // comparison also checks part order and that empty values such as tone "" are still sent.
        json parts = json::array();
        for (const auto& part : upload["parts"]) {
            if (part["name"] == "audio") {
                EXPECT_EQ(part["filename"], "recording.wav");
                EXPECT_EQ(part["contentType"], "audio/wav");
                EXPECT_EQ(part["size"], m_wav.size());
                parts.push_back("audio");
            } else {
                // Text parts must carry no filename, otherwise the backend would treat them as
                // files.
                EXPECT_EQ(part["filename"], nullptr);
                parts.push_back(json{part["name"], part["value"]});
            }
        }
        EXPECT_EQ(parts, c.parts) << c.name;
    }
    // The injection attempt reached the backend as one key with its whole value.
    reset();
    // Second pass at the injection case, checked on the backend's decoded query instead of the raw
    // string.
    auto cfg = config();
    cfg.source_lang = "fr ca&x=1";
    ASSERT_TRUE(send(cfg));
    // Exactly one pair came out, so the encoded '&' and '=' did not split the value into an extra
    // parameter x.
    EXPECT_EQ(uploads()[0]["transcribe"]["query"], json::parse(R"([["source_lang","fr ca&x=1"]])"));
}

TEST_F(TranscriptionRequest, TheBackendUrlIsTrimmedAndTheTokenGoesOnlyInsideTheScope) {
    auto cfg = config();
    // Surrounding spaces and trailing slashes are trimmed. The upload still lands on
    // /api/transcribe, and the count at the end shows it was the single request logged.
    cfg.backend_url = "  " + base() + "// /  ";
    ASSERT_TRUE(send(cfg));
    struct Case {
        std::string url;
        std::string token;
        std::string error_start;
    } cases[] = {
        {" / // ", "tok", "backendUrl is empty"},
        {"http://127.0.0.1:" + std::to_string(s_port), "tok", "Invalid backend URL: url not allowed"},
        {"http://localhost.evil.test:" + std::to_string(s_port), "tok", "Invalid backend URL: url not allowed"},
        {"http://user@localhost:" + std::to_string(s_port), "tok", "Invalid backend URL: url not allowed (user info)"},
        {"ftp://localhost:" + std::to_string(s_port), "tok", "Invalid backend URL: url not allowed (scheme ftp)"},
        {"not a url", "tok", "Invalid backend URL: "},
        {base(), "tok\r\nX-Evil: 1",
         "Transcription request failed: invalid header value for Authorization: CR, LF or NUL"},
        {base(), std::string("tok\0x", 5), "Transcription request failed: invalid header value for Authorization"},
    };
    // Each case must fail before any byte reaches the backend; only the start of the error is
    // compared because the rest of the text may vary.
    for (const auto& c : cases) {
        auto bad = config();
        bad.backend_url = c.url;
        auto answer = send(bad, c.token);
        ASSERT_FALSE(answer) << c.url;
        EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.url << " -> " << answer.error();
    }
    // Of all requests in this test only the trimmed one at the top was sent. This proves that
    // refused URLs and tokens containing CR, LF or NUL never produced a request, and the length-5
    // string keeps its embedded NUL.
    auto received = uploads();
    ASSERT_EQ(received.size(), 1u) << "only the in-scope request with a clean token was sent: " << received.dump();
    EXPECT_EQ(received[0]["query"], "?source_lang=fr");
}

// Each case sets a fault on the upload route, so the next request gets that status and body.
TEST_F(TranscriptionRequest, AnswersAreDecodedOrFailWithTheirTexts) {
    struct Case {
        json fault;
        std::string error;  // empty: success expected
    } cases[] = {
        {{{"status", 404}, {"body", "not found"}}, "Transcription backend error (404 Not Found): not found"},
        {{{"status", 500}, {"body", ""}}, "Transcription backend error (500 Internal Server Error): "},
        {{{"status", 599}, {"body", " spaced \n"}},
         "Transcription backend error (599 <unknown status code>):  spaced \n"},
        {{{"status", 302}, {"body", "moved"}}, "Transcription backend error (302 Found): moved"},
        {{{"status", 200}, {"body", {{"session_id", 1}, {"transcription_id", "t"}, {"source_text", "x"}}}},
         "Invalid transcription response payload: missing field `mode`"},
        {{{"status", 201}, {"body", "{not json"}}, "Invalid transcription response payload: "},
        {{{"status", 200},
          {"body", R"({"session_id":1,"transcription_id":2,"source_text":"x","mode":"m","mode":"n"})"},
          {"contentType", "application/json"}},
         "Invalid transcription response payload: duplicate field `mode`"},
        {{{"status", 200},
          {"body",
           {{"session_id", 42}, {"transcription_id", nullptr}, {"source_text", "x"}, {"mode", "m"}, {"extra", true}}}},
         ""},
    };
    // No reset between cases: the request log accumulates, which the final count relies on.
    for (const auto& c : cases) {
        fault(c.fault);
        auto answer = send(config());
        // The success case adds an unknown field and a null transcription_id and leaves out
        // translated_text. The decoder ignores the extra field, keeps the null as a JSON value and
        // reports the absent text as nullopt.
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << c.fault.dump() << ": " << answer.error();
            EXPECT_EQ(answer->session_id, json(42));
            EXPECT_EQ(answer->transcription_id, json(nullptr));
            EXPECT_EQ(answer->translated_text, std::nullopt);
            continue;
        }
        ASSERT_FALSE(answer) << c.fault.dump();
        // For decoder errors, only the prefix is fixed because the decoder's own detail follows
        // it. The 500 case also ends with ": " but is compared exactly, since its body is empty.
        if (c.error.ends_with(": ") && c.error.starts_with("Invalid"))
            EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
        else
            EXPECT_EQ(answer.error(), c.error);
    }
    // Every case, failing ones included, made exactly one upload: eight cases give eight log
    // entries.
    EXPECT_EQ(uploads().size(), std::size(cases));
}

// The backend validates the WAV itself, and its 400 answer comes back with the JSON error body
// unchanged.
TEST_F(TranscriptionRequest, TheStandInRefusesAudioThatIsNotSixteenKilohertzMonoPcm) {
    auto stereo = m_wav;
    // Offset 22 of a WAV header holds the channel count; setting it to 2 leaves the rest of the
    // file unchanged.
    stereo[22] = 2;  // channels
    auto answer = orch::request_transcription(config(), "tok", stereo, kScope);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              R"(Transcription backend error (400 Bad Request): {"error":"invalid WAV: channels is 2, expected 1"})");
    // Ten bytes short of what the header announces. Only the status part of the error is checked.
    auto truncated = std::vector<std::uint8_t>(m_wav.begin(), m_wav.end() - 10);
    answer = orch::request_transcription(config(), "tok", truncated, kScope);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Transcription backend error (400 Bad Request): ")) << answer.error();
}

// Binding to port 0 on loopback lets the system pick a free port, and getsockname reads it back.
// Closing the socket leaves the port with no listener, so the connection is refused.
TEST_F(TranscriptionRequest, ARefusedConnectionFailsAsARequestFailure) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);  // nothing listens on this port now
    auto cfg = config();
    // localhost stays within kScope, so the failure comes from the connection and not from the
    // scope check.
    cfg.backend_url = "http://localhost:" + std::to_string(ntohs(address.sin_port));
    auto answer = send(cfg);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Transcription request failed: ")) << answer.error();
}

// The limit used is the larger of the configured value and 5000 ms. For example, 3000 gives 5000
// while 5001 stays 5001.
TEST_F(TranscriptionRequest, TheTimeLimitIsAtLeastFiveSeconds) {
    struct Limit {
        std::uint64_t configured, used;
    } limits[] = {{0, 5000}, {3000, 5000}, {5000, 5000}, {5001, 5001}, {45000, 45000}};
    for (auto [configured, used] : limits) {
        PipelineConfig c;
        c.transcribe_timeout_ms = configured;
        EXPECT_EQ(orch::transcription_time_limit_ms(c), used) << configured;
    }
    // The stand-in never answers: only the limit ends the request, and not before five seconds.
    fault({{"hang", true}});
    auto cfg = config();
    cfg.transcribe_timeout_ms = 3000;
    auto began = std::chrono::steady_clock::now();
    auto answer = send(cfg);
    auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Transcription request failed: Timeout was reached")) << answer.error();
    EXPECT_GE(waited, std::chrono::milliseconds(5000));
}

// Runs argv[0] through PATH with the given arguments. The child exits with 127 if exec fails; the
// parent gets the child's pid without waiting.
pid_t spawn(std::vector<std::string> argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> raw;
        for (auto& arg : argv) raw.push_back(arg.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

// Returns the child's exit code, or -1 when it did not exit normally, for example when killed by a
// signal.
int run(std::vector<std::string> argv) {
    int status = 0;
    ::waitpid(spawn(std::move(argv)), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace audio = tamberlo::audio;

// The real capture layer, counting what its streams deliver: every frame, and the frames that carry
// sound (a sample other than zero), in seconds.
class CountingLayer : public audio::AudioLayer {
public:
    explicit CountingLayer(std::shared_ptr<audio::AudioLayer> real) : m_real(std::move(real)) {}

    // Errors from the real layer pass through unchanged. The probe call in the native-run test
    // also goes through here but opens no stream, so it adds nothing to the counts.
    std::expected<std::unique_ptr<audio::InputDevice>, std::string> default_input_device(
        audio::Deadline deadline) override {
        auto device = m_real->default_input_device(deadline);
        if (!device) return std::unexpected(std::move(device.error()));
        return std::make_unique<Device>(std::move(*device), m_counts);
    }

    // False when that much sound never came (the limit is a give-up, not a measure).
    bool wait_for_sound(double seconds) {
        std::unique_lock lock(m_counts->mutex);
        return m_counts->changed.wait_for(lock, std::chrono::seconds(30),
                                          [&] { return m_counts->sound_seconds >= seconds; });
    }
    double delivered_seconds() {
        std::lock_guard lock(m_counts->mutex);
        return m_counts->delivered_seconds;
    }

private:
    // Shared through shared_ptr by the layer and every capture callback, so the counts stay alive
    // for as long as any callback holds them. Both totals are in seconds of frames.
    struct Counts {
        std::mutex mutex;
        std::condition_variable changed;
        double delivered_seconds = 0;
        double sound_seconds = 0;

        // One frame holds one sample per channel and counts as sound when any of them is nonzero.
        // For example, 960 stereo samples at 48000 Hz make 480 frames, that is 10 ms delivered.
        template <typename Sample>
        void add(std::span<const Sample> data, const audio::StreamFormat& format) {
            // Integer division drops a trailing partial frame, if a buffer ever ends mid-frame.
            std::size_t frames = data.size() / format.channels, sounding = 0;
            for (std::size_t frame = 0; frame < frames; ++frame) {
                auto samples = data.subspan(frame * format.channels, format.channels);
                if (std::any_of(samples.begin(), samples.end(), [](Sample value) { return value != 0; })) ++sounding;
            }
            {
                std::lock_guard lock(mutex);
                delivered_seconds += double(frames) / format.sample_rate;
                sound_seconds += double(sounding) / format.sample_rate;
            }
            // Notified after the lock is released, so a waiter woken here can take the mutex at
            // once.
            changed.notify_all();
        }
    };

    // Forwards every call to the real device, changing only the data callback of opened streams.
    class Device : public audio::InputDevice {
    public:
        Device(std::unique_ptr<audio::InputDevice> real, std::shared_ptr<Counts> counts)
            : m_real(std::move(real)), m_counts(std::move(counts)) {}
        std::expected<std::string, std::string> name() const override { return m_real->name(); }
        std::expected<audio::StreamConfig, std::string> default_config() const override {
            return m_real->default_config();
        }
        std::expected<std::unique_ptr<audio::CaptureStream>, std::string> open_capture_stream(
            const audio::StreamFormat& format, audio::DataCallback on_data, audio::ErrorCallback on_error) override {
            // Counted after the recorder took the buffer: what is counted is already in the recording.
            auto counted = std::visit(
                [&](auto callback) -> audio::DataCallback {
                    // decltype(callback) rebuilds the same variant alternative, so the real stream
                    // still gets the sample type it was asked for. The generic lambda lets one
                    // visitor serve each alternative.
                    return decltype(callback)([callback, counts = m_counts, format](auto data) {
                        callback(data);
                        counts->add(data, format);
                    });
                },
                std::move(on_data));
            return m_real->open_capture_stream(format, std::move(counted), std::move(on_error));
        }

    private:
        std::unique_ptr<audio::InputDevice> m_real;
        std::shared_ptr<Counts> m_counts;
    };

    // The counting layer keeps the real layer alive as long as its own devices may use it.
    std::shared_ptr<audio::AudioLayer> m_real;
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

// The whole run with the real capture (PulseAudio: in the test session a null sink whose monitor is the
// default source) and the real upload; only the pill and the insertion are stand-ins, as this build has
// neither. A tone playing while the run records must reach the backend as that tone.
TEST_F(TranscriptionRequest, ANativeRunCarriesTheRecordedToneToTheBackend) {
    // The capture side is real audio wrapped for counting; only the overlay, paste, persistence
    // and thread hooks below are replaced by test code.
    auto layer = std::make_shared<CountingLayer>(audio::make_pulse_audio_layer());
    // A device that cannot be opened within two seconds means no sound server, and the test is
    // skipped instead of failed.
    if (!layer->default_input_device(std::chrono::steady_clock::now() + std::chrono::seconds(2)))
        GTEST_SKIP() << "no sound server reachable: run inside scripts/test-session.sh";
    // The process id in the file name keeps concurrent runs from sharing a tone file.
    auto tone = std::filesystem::temp_directory_path() / ("pipeline-tone-" + std::to_string(::getpid()) + ".wav");
    // Longer than any run of this test: it ends when the player is stopped.
    if (run({"sox", "-q", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "60", "sine", "440"}) != 0)
        GTEST_SKIP() << "sox is not available";
    // The player starts before the run, so the tone is already playing when recording begins.
    pid_t player = spawn({"paplay", tone.string()});

    audio::AudioRecorderState recorder(layer);
    orch::PipelineManager manager;
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> events;
    std::vector<std::string> pasted;
    std::vector<std::thread> workers;
    auto services = std::make_shared<orch::PipelineServices>();
    // Events may be emitted from worker threads, so recording them takes the mutex.
    services->emit = [&](std::string_view name, const std::string& payload) {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), json::parse(payload));
    };
    services->show_overlay = [] { return std::expected<void, std::string>{}; };
    services->hide_overlay = [] { return std::expected<void, std::string>{}; };
    services->start_recording = [&] { return recorder.start_recording(); };
    services->stop_recording = [&] { return recorder.stop_recording(); };
    // Uploads with the same allow-list as the direct tests, against the backend set in the config
    // below.
    services->request_transcription = [](const PipelineConfig& c, const std::string& token,
                                         const std::vector<std::uint8_t>& wav) {
        return orch::request_transcription(c, token, wav, kScope);
    };
    // Reporting a successful paste makes the result event carry pasted true.
    services->paste_text = [&](const std::string& text) -> std::expected<bool, std::string> {
        std::lock_guard lock(mutex);
        pasted.push_back(text);
        return true;
    };
    services->persist_config = [](const PipelineConfig&) { return std::expected<void, std::string>{}; };
    // Worker threads are kept instead of detached, so the test can join them before reading events
    // and the request log.
    services->spawn_thread = [&](std::function<void()> task) { workers.emplace_back(std::move(task)); };

    // Points the run at the test backend; the token set next must show up as the Bearer header.
    manager.current_config.with([&](PipelineConfig& c) { c.backend_url = base(); });
    orch::set_auth_token(manager, "tok-live");
    auto started = orch::start_pipeline(manager, services);
    ASSERT_TRUE(started) << started.error();
    // Waits until half a second of nonzero frames is already in the recording. The result is
    // checked only after cleanup, so a failure still stops the player and removes the file.
    const bool heard = layer->wait_for_sound(0.5);
    auto stopped = orch::stop_pipeline(manager, services);
    ASSERT_TRUE(stopped) << stopped.error();
    const double delivered = layer->delivered_seconds();  // the stream is gone: nothing more comes
    // Transcription and pasting finish on the workers, so events are complete only after every
    // join.
    for (auto& worker : workers) worker.join();
    ::kill(player, SIGTERM);
    ::waitpid(player, nullptr, 0);
    std::filesystem::remove(tone);
    ASSERT_TRUE(heard) << "the tone never reached the capture";

    // State events are reduced to their state name and other events keep their event name, giving
    // one flat sequence to compare.
    std::vector<std::string> sequence;
    json result;
    for (const auto& [name, payload] : events) {
        sequence.push_back(name == "pipeline:state" ? payload["state"].get<std::string>() : name);
        if (name == "pipeline:result") result = payload;
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"starting", "recording", "stopping", "transcribing", "pasting",
                                                  "done", "pipeline:result", "idle"}));
    ASSERT_TRUE(result.is_object());
    auto description = result["sourceText"].get<std::string>();
    double seconds = 0, hertz = 0;
    // The backend describes the audio it decoded as "<seconds> s, <hertz> Hz", and both numbers
    // must parse.
    ASSERT_EQ(std::sscanf(description.c_str(), "%lf s, %lf Hz", &seconds, &hertz), 2) << description;
    // Real audio of this run: the tone, at least the half second of it heard before the stop, and no more
    // than this run's stream delivered (the description rounds to hundredths).
    EXPECT_GE(seconds, 0.5 - 0.01) << description;
    // The uploaded length cannot exceed what the stream delivered, with 0.01 s allowed for the
    // description's rounding to hundredths.
    EXPECT_LE(seconds, delivered + 0.01) << description << ", delivered " << delivered << " s";
    EXPECT_NEAR(hertz, 440, 5) << description;
    EXPECT_EQ(result["pasted"], true);
    EXPECT_EQ(pasted, (std::vector<std::string>{description}));
    auto received = uploads();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["headers"]["authorization"], "Bearer tok-live");
    EXPECT_EQ(received[0]["transcribe"]["audio"]["sampleRate"], 16000);
}

// Runs the answer decoder directly, without a server. It accepts an object with the five named
// fields or a positional array of exactly five elements; translated_text may be absent or null.
TEST(TranscribeResponse, DecodesStrictly) {
    struct Case {
        const char* body;
        const char* error;  // nullptr: decodes
    } cases[] = {
        {R"({"session_id":"s","transcription_id":3,"source_text":"a","translated_text":"b","mode":"translation"})",
         nullptr},
        {R"({"session_id":"s","transcription_id":3,"source_text":"a","translated_text":null,"mode":"m"})", nullptr},
        {R"(["s",3,"a",null,"m"])", nullptr},
        {R"({"transcription_id":3,"source_text":"a","mode":"m"})", "missing field `session_id`"},
        {R"({"session_id":null,"source_text":"a","mode":"m"})", "missing field `transcription_id`"},
        {R"({"session_id":1,"transcription_id":3,"source_text":null,"mode":"m"})",
         "invalid type: null, expected a string"},
        {R"({"session_id":1,"transcription_id":3,"source_text":"a","mode":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"session_id":1,"transcription_id":3,"source_text":"a","translated_text":5,"mode":"m"})",
         "invalid type: integer `5`, expected a string"},
        // Two faults: the key first in ascending order is reported, not the first one written.
        {R"({"session_id":1,"transcription_id":3,"source_text":5,"mode":6})",
         "invalid type: integer `6`, expected a string"},
        {R"({"session_id":1,"session_id":2,"transcription_id":3,"source_text":"a","mode":"m"})",
         "duplicate field `session_id`"},
        {R"({"session_id":1,"transcription_id":3,"source_text":"a","mode":"m","x":1,"x":2})", nullptr},
        {R"(["s",3,"a"])", "invalid length 3, expected struct BackendTranscribeResponse with 5 elements"},
        {R"(["s",3,"a",null,"m",1])", "invalid length 6, expected fewer elements in array"},
        {R"("text")", "invalid type: string \"text\", expected struct BackendTranscribeResponse"},
        {R"(null)", "invalid type: null, expected struct BackendTranscribeResponse"},
    };
    // A null error marks a body that must decode; otherwise the whole error text must match.
    for (const auto& c : cases) {
        auto decoded = orch::parse_transcribe_response(c.body);
        if (!c.error) {
            EXPECT_TRUE(decoded) << c.body << ": " << decoded.error();
        } else {
            ASSERT_FALSE(decoded) << c.body;
            EXPECT_EQ(decoded.error(), c.error) << c.body;
        }
    }
    // Key order does not matter, and transcription_id keeps any JSON value, an object included.
    auto full = orch::parse_transcribe_response(
        R"({"mode":"translation","translated_text":"b","source_text":"a","transcription_id":{"k":1},"session_id":"s"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->translated_text, "b");
    EXPECT_EQ(full->transcription_id, json::parse(R"({"k":1})"));
    EXPECT_FALSE(orch::parse_transcribe_response("{\"session_id\":\"\xff\"}")) << "invalid UTF-8 is a decoding error";
}

// Space becomes '+', and every byte other than letters, digits, '*', '-', '.' and '_' becomes %XX
// in upper-case hex. For example, the two UTF-8 bytes of "é" give "%C3%A9", '~' gives "%7E", and
// the empty string stays empty.
TEST(TranscribeQuery, FormEncodesKeysAndValues) {
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {{"fr ca&x=1", "fr+ca%26x%3D1"},
                 {"\u00e9", "%C3%A9"},
                 {"*-._~", "*-._%7E"},
                 {"a+b/c?d#e", "a%2Bb%2Fc%3Fd%23e"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(orch::form_url_encode(c.text), c.encoded) << c.text;
}

}  // namespace
