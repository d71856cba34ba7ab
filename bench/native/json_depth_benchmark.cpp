// What the depth check adds to reading outside JSON: on a 13 MB message (a five-minute recording's WAV
// as base64 in a JSON string, the whole text scanned) and on a 1 MB bridge message, the check alone
// against the bridge's whole read of the same text. Medians of 15.
#include "bridge.hpp"

#include <shell/input_limits.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double median_ms(Work work) {
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string message_of(std::size_t payload_bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string payload(payload_bytes, 'A');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = kAlphabet[(i * 7 + i / 64) % 64];
    return R"({"key":"k","cmd":"type_text","args":{"text":")" + payload + R"("}})";
}

void measure(const char* name, const std::string& text) {
    volatile bool sink = false;
    double check = median_ms([&] { sink = shell::check_json_depth(text).has_value(); });
    double read = median_ms([&] { sink = shell::bridge::parse_message(text, "k").has_value(); });
    std::printf("%-28s %6.1f MB  depth check %7.3f ms  whole read %8.2f ms  share %.2f %%\n", name, text.size() / 1e6,
                check, read, 100.0 * check / read);
    (void)sink;
}

}  // namespace

int main() {
    measure("large message (13 MB)", message_of(13'000'000));
    measure("bridge message (1 MB)", message_of(1'000'000));
    return 0;
}
