#pragma once
// The pure steps from recorded samples to the file the page uploads: linear resampling to 16 kHz and a
// 44-byte-header PCM WAV file.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tamberlo::audio {

// Linear interpolation from `rate` Hz to 16000 Hz (no low-pass filter); halves round away from zero.
std::vector<std::int16_t> resample_to_16k(std::span<const std::int16_t> samples, std::uint32_t rate);

// Mono 16-bit PCM: the RIFF/WAVE header (44 bytes) followed by the samples, little-endian.
std::vector<std::uint8_t> encode_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

// The bytes of encode_wav(resample_to_16k(samples, rate), 16000) (at 16000 Hz the samples are taken as
// they are), written in one pass straight behind the header, with no resampled copy in between.
std::vector<std::uint8_t> encode_wav_16k(std::span<const std::int16_t> samples, std::uint32_t rate);

// The number of samples in a WAV made here: what follows its 44-byte header, two bytes each.
std::size_t wav_sample_count(std::span<const std::uint8_t> wav);

}  // namespace tamberlo::audio
