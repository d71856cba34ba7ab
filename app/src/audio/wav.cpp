#include "wav.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tamberlo::audio {

namespace {

constexpr std::uint32_t kTargetRate = 16000;
constexpr std::size_t kHeaderSize = 44;

// Little-endian header fields.
void put_u32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_tag(std::uint8_t* at, const char (&tag)[5]) { std::memcpy(at, tag, 4); }

// std::round (halves away from zero) to an integer, without the library call or a branch: for |value|
// below 2^52 both the truncation and the remaining fraction are exact, so the comparisons with one half
// are too.
std::int64_t round_half_away(double value) {
    const auto whole = static_cast<std::int64_t>(value);
    const double fraction = value - static_cast<double>(whole);
    return whole + static_cast<std::int64_t>(fraction >= 0.5) - static_cast<std::int64_t>(fraction <= -0.5);
}

// Little-endian on every host; compilers turn this into one 16-bit store.
void put_i16(std::uint8_t* at, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
}

void write_header(std::uint8_t* header, std::size_t sample_count, std::uint32_t sample_rate) {
    // Both size fields are defined in 32-bit unsigned arithmetic, wrapping included.
    const auto data_size = static_cast<std::uint32_t>(2u * static_cast<std::uint32_t>(sample_count));
    put_tag(&header[0], "RIFF");
    put_u32(&header[4], 36u + data_size);
    put_tag(&header[8], "WAVE");
    put_tag(&header[12], "fmt ");
    put_u32(&header[16], 16);  // size of the format block
    put_u16(&header[20], 1);   // integer PCM
    put_u16(&header[22], 1);   // one channel
    put_u32(&header[24], sample_rate);
    put_u32(&header[28], 2u * sample_rate);  // bytes per second
    put_u16(&header[32], 2);                 // bytes per frame
    put_u16(&header[34], 16);                // bits per sample
    put_tag(&header[36], "data");
    put_u32(&header[40], data_size);
}

void write_samples(std::uint8_t* data, std::span<const std::int16_t> samples) {
    if constexpr (std::endian::native == std::endian::little) {
        if (!samples.empty()) std::memcpy(data, samples.data(), 2 * samples.size());
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i) put_i16(data + 2 * i, samples[i]);
    }
}

// Room for the resampled samples: ceil(n / ratio). A zero rate is never a device's; answering nothing
// keeps the division defined.
std::size_t resampled_capacity(std::size_t count, std::uint32_t rate) {
    if (count == 0 || rate == 0) return 0;
    const double ratio = static_cast<double>(rate) / static_cast<double>(kTargetRate);
    return static_cast<std::size_t>(std::ceil(static_cast<double>(count) / ratio));
}

// The linear resampler: hands every output sample to put(i, value) in order, at most
// resampled_capacity(n, rate) of them, and answers how many there were.
template <typename Put>
std::size_t resample_linear(std::span<const std::int16_t> samples, std::uint32_t rate, Put put) {
    const std::size_t length = resampled_capacity(samples.size(), rate);
    if (length == 0) return 0;
    const std::int16_t* s = samples.data();
    if (rate % kTargetRate == 0) {
        // A whole ratio k (48 kHz: 3) puts every position exactly on sample k × i, with a fraction of
        // exactly 0: the interpolation gives that sample unchanged, and the last position,
        // k × (ceil(n / k) - 1), is never beyond the last sample.
        const std::size_t step = rate / kTargetRate;
        for (std::size_t i = 0; i < length; ++i) put(i, s[step * i]);
        return length;
    }
    const double ratio = static_cast<double>(rate) / static_cast<double>(kTargetRate);
    // Positions stay far below 2^63, so signed 64-bit conversions (single instructions) give the same
    // values as unsigned ones.
    const auto last = static_cast<std::int64_t>(samples.size()) - 1;
    const auto end = static_cast<std::int64_t>(length);
    std::int64_t i = 0;
    // Positions grow with i, so those between two samples come first, then those on the last sample
    // (copied), then those beyond it (nothing is written for them).
    for (; i < end; ++i) {
        const double position = static_cast<double>(i) * ratio;
        const auto index = static_cast<std::int64_t>(position);
        if (index >= last) break;
        const double fraction = position - static_cast<double>(index);
        const double current = s[index];
        const double next = s[index + 1];
        const double value = (next - current) * fraction + current;
        put(static_cast<std::size_t>(i),
            static_cast<std::int16_t>(std::clamp<std::int64_t>(round_half_away(value), -32768, 32767)));
    }
    for (; i < end && static_cast<std::int64_t>(static_cast<double>(i) * ratio) == last; ++i)
        put(static_cast<std::size_t>(i), s[last]);
    return static_cast<std::size_t>(i);
}

}  // namespace

std::vector<std::int16_t> resample_to_16k(std::span<const std::int16_t> samples, std::uint32_t rate) {
    std::vector<std::int16_t> out(resampled_capacity(samples.size(), rate));
    const std::size_t written =
        resample_linear(samples, rate, [data = out.data()](std::size_t i, std::int16_t value) { data[i] = value; });
    out.resize(written);
    return out;
}

std::vector<std::uint8_t> encode_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
    std::vector<std::uint8_t> wav(kHeaderSize + 2 * samples.size());
    write_header(wav.data(), samples.size(), sample_rate);
    write_samples(wav.data() + kHeaderSize, samples);
    return wav;
}

std::vector<std::uint8_t> encode_wav_16k(std::span<const std::int16_t> samples, std::uint32_t rate) {
    const bool as_they_are = rate == kTargetRate;
    std::vector<std::uint8_t> wav(kHeaderSize +
                                  2 * (as_they_are ? samples.size() : resampled_capacity(samples.size(), rate)));
    std::uint8_t* data = wav.data() + kHeaderSize;
    std::size_t written = samples.size();
    if (as_they_are)
        write_samples(data, samples);
    else
        written =
            resample_linear(samples, rate, [data](std::size_t i, std::int16_t value) { put_i16(data + 2 * i, value); });
    // The resampler may end one sample short of the room made for it.
    wav.resize(kHeaderSize + 2 * written);
    write_header(wav.data(), written, kTargetRate);
    return wav;
}

std::size_t wav_sample_count(std::span<const std::uint8_t> wav) {
    return wav.size() < kHeaderSize ? 0 : (wav.size() - kHeaderSize) / 2;
}

}  // namespace tamberlo::audio
