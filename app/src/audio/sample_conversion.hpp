#pragma once
// Mixing of interleaved capture buffers down to signed 16-bit mono, as the data callbacks append them.
#include <cstdint>
#include <span>
#include <vector>

namespace tamberlo::audio {

// Every group of `channels` values (a shorter final group too) becomes one sample: the mean scaled by
// 32767 in single precision, clamped and truncated toward zero; a NaN gives 0. With 0 or 1 channels every
// value is one sample.
void append_f32_as_mono(std::vector<std::int16_t>& out, std::span<const float> values, std::uint16_t channels);

// Every group becomes the 32-bit sum divided by `channels`, truncated toward zero.
void append_i16_as_mono(std::vector<std::int16_t>& out, std::span<const std::int16_t> values, std::uint16_t channels);

}  // namespace tamberlo::audio
