/*
 * Mixes interleaved float or 16-bit capture buffers down to one signed 16-bit sample per frame and
 * appends them to the caller's vector; with fewer than two channels each value passes through
 * unmixed.
 */
#include "sample_conversion.hpp"

#include <algorithm>
#include <cmath>

namespace tamberlo::audio {

namespace {

std::int16_t scale_to_i16(float value) {
    float scaled = value * 32767.0f;
    if (std::isnan(scaled)) return 0;  // a NaN cast to an integer is undefined
    if (scaled < -32768.0f) scaled = -32768.0f;
    if (scaled > 32767.0f) scaled = 32767.0f;
    return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

}  // namespace

void append_f32_as_mono(std::vector<std::int16_t>& out, std::span<const float> values, std::uint16_t channels) {
    if (channels < 2) {
        for (float value : values) out.push_back(scale_to_i16(value));
        return;
    }
    const float divisor = static_cast<float>(channels);
    // A short final group is still divided by the full channel count: five values at two channels
    // give values[4] / 2 as the third sample.
    for (std::size_t start = 0; start < values.size(); start += channels) {
        std::size_t end = std::min(values.size(), start + channels);
        float sum = -0.0f;
        for (std::size_t i = start; i < end; ++i) sum += values[i];
        out.push_back(scale_to_i16(sum / divisor));
    }
}

void append_i16_as_mono(std::vector<std::int16_t>& out, std::span<const std::int16_t> values, std::uint16_t channels) {
    if (channels < 2) {
        out.insert(out.end(), values.begin(), values.end());
        return;
    }
    const std::int32_t divisor = channels;
    for (std::size_t start = 0; start < values.size(); start += channels) {
        std::size_t end = std::min(values.size(), start + channels);
        // Even 65535 channels of -32768 sum to -2,147,450,880, which fits in 32 bits.
        std::int32_t sum = 0;
        for (std::size_t i = start; i < end; ++i) sum += values[i];
        // Division truncates toward zero: -3 and 0 give -1.
        out.push_back(static_cast<std::int16_t>(sum / divisor));
    }
}

}  // namespace tamberlo::audio
