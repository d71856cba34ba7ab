#include "wav.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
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

// std::round (halves away from zero) without the library call: for |value| below 2^52 both the
// truncation and the remaining fraction are exact, so the comparison with one half is too.
double round_half_away(double value) {
    const auto whole = static_cast<double>(static_cast<std::int64_t>(value));
    const double fraction = value - whole;
    if (fraction >= 0.5) return whole + 1.0;
    if (fraction <= -0.5) return whole - 1.0;
    return whole;
}

}  // namespace

std::vector<std::int16_t> resample_to_16k(std::span<const std::int16_t> samples, std::uint32_t rate) {
    const std::size_t count = samples.size();
    // A zero rate is never a device's; answering nothing keeps the division below defined.
    if (count == 0 || rate == 0) return {};
    const double ratio = static_cast<double>(rate) / static_cast<double>(kTargetRate);
    const auto out_length = static_cast<std::uint64_t>(std::ceil(static_cast<double>(count) / ratio));
    std::vector<std::int16_t> out;
    out.reserve(out_length);
    // Positions stay far below 2^63, so signed 64-bit conversions (single instructions) give the same
    // values as unsigned ones.
    const auto length = static_cast<std::int64_t>(out_length);
    const auto last = static_cast<std::int64_t>(count) - 1;
    for (std::int64_t i = 0; i < length; ++i) {
        const double position = static_cast<double>(i) * ratio;
        const auto index = static_cast<std::int64_t>(position);
        if (index < last) {
            const double fraction = position - static_cast<double>(index);
            const double current = samples[static_cast<std::size_t>(index)];
            const double next = samples[static_cast<std::size_t>(index) + 1];
            const double value = (next - current) * fraction + current;
            out.push_back(static_cast<std::int16_t>(std::clamp(round_half_away(value), -32768.0, 32767.0)));
        } else if (index == last) {
            out.push_back(samples[static_cast<std::size_t>(index)]);
        }
    }
    return out;
}

std::vector<std::uint8_t> encode_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
    // Both size fields are defined in 32-bit unsigned arithmetic, wrapping included.
    const auto data_size = static_cast<std::uint32_t>(2u * static_cast<std::uint32_t>(samples.size()));
    std::array<std::uint8_t, kHeaderSize> header{};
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

    std::vector<std::uint8_t> wav;
    wav.reserve(kHeaderSize + 2 * samples.size());
    wav.assign(header.begin(), header.end());
    if constexpr (std::endian::native == std::endian::little) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
        wav.insert(wav.end(), raw, raw + 2 * samples.size());
    } else {
        for (std::int16_t sample : samples) {
            wav.push_back(static_cast<std::uint8_t>(sample));
            wav.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
        }
    }
    return wav;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    // EVP_EncodeBlock takes an int length: whole groups of three bytes go in chunks well below its limit.
    constexpr std::size_t kChunk = std::size_t{3} << 22;
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
        const std::size_t length = std::min(kChunk, bytes.size() - offset);
        // Each call also writes a terminating NUL, which lands on the next chunk's first character or on
        // the string's own terminator.
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written),
                                                            bytes.data() + offset, static_cast<int>(length)));
    }
    return text;
}

}  // namespace tamberlo::audio
