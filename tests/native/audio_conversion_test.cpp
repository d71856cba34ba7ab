// The pure steps of native capture: mixing device buffers to 16-bit mono, resampling to 16 kHz, the WAV
// layout and base64.
#include "fakes/fake_audio_layer.hpp"
#include "audio/recorder_state.hpp"
#include "audio/sample_conversion.hpp"
#include "audio/wav.hpp"
#include "bridge.hpp"

#include <gtest/gtest.h>
#include <shell/app.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <string>
#include <vector>

using namespace tamberlo::audio;

namespace {

using Samples = std::vector<std::int16_t>;

// Reads four bytes little-endian; the top byte is widened to uint32_t before the shift by 24,
// since shifting a promoted int that far would overflow for bytes of 0x80 and above.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// The conversion to a 16 kHz WAV written the plain way, line by line as the algorithm reads (growing
// lists, std::round, the header byte by byte): what the one-pass writer must match byte for byte.
std::vector<std::uint8_t> plain_wav_at_16k(const Samples& s, std::uint32_t rate) {
    Samples out;
    // At 16 kHz the samples are copied as they are; empty input at any other rate yields no
    // samples.
    if (rate == 16000) {
        out = s;
    } else if (!s.empty()) {
        // Input samples per output sample: 48000 gives 3.0, so output i reads input 3i.
        const double ratio = rate / 16000.0;
        // The output length is the ceiling of the scaled length: 3 samples at 44100 give 3 /
        // 2.75625 ≈ 1.09, so 2.
        const auto out_len = static_cast<std::uint64_t>(std::ceil(static_cast<double>(s.size()) / ratio));
        for (std::uint64_t i = 0; i < out_len; ++i) {
            const double pos = static_cast<double>(i) * ratio;
            const auto idx = static_cast<std::uint64_t>(pos);
            // Interpolation needs a following sample; the last sample is copied as is, and a
            // position that lands past the end pushes nothing, so the output can be one sample
            // shorter than out_len.
            if (idx + 1 < s.size()) {
                const double frac = pos - static_cast<double>(idx);
                // Linear interpolation: {0, 101} at 8000 Hz has ratio 0.5, so output 1 sits at 0.5
                // and gives 50.5, which std::round takes away from zero to 51.
                const double v = (static_cast<double>(s[idx + 1]) - s[idx]) * frac + s[idx];
                out.push_back(static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0)));
            } else if (idx < s.size()) {
                out.push_back(s[idx]);
            }
        }
    }
    std::vector<std::uint8_t> wav;
    // The helpers write little-endian: u16 puts the low byte first, u32 writes its low half then
    // its high half, and tag copies exactly four characters with no terminator.
    auto u16 = [&](std::uint16_t v) {
        wav.push_back(static_cast<std::uint8_t>(v & 0xFF));
        wav.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        u16(static_cast<std::uint16_t>(v >> 16));
    };
    auto tag = [&](const char* t) {
        for (int k = 0; k < 4; ++k) wav.push_back(static_cast<std::uint8_t>(t[k]));
    };
    const auto data_size = static_cast<std::uint32_t>(2 * out.size());
    // The RIFF size counts everything after its own eight bytes, 36 header bytes plus the data;
    // the format block is 16 bytes long and declares PCM (1), one channel, 16000 Hz and 32000
    // bytes per second.
    tag("RIFF"), u32(36 + data_size), tag("WAVE"), tag("fmt "), u32(16), u16(1), u16(1), u32(16000), u32(32000);
    u16(2), u16(16), tag("data"), u32(data_size);
    // Casting to uint16_t keeps the two's complement bits, so -2 is written as 0xFE 0xFF.
    for (std::int16_t v : out) u16(static_cast<std::uint16_t>(v));
    return wav;
}

// Samples over the whole 16-bit range, extremes included, the same on every run.
Samples noise(std::size_t count, unsigned seed) {
    // Seeded by the caller, so distinct seeds give distinct but repeatable sequences.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> value(-32768, 32767);
    Samples samples(count);
    for (auto& sample : samples) sample = static_cast<std::int16_t>(value(generator));
    // Puts both extremes near the start whenever there is room, so every longer case exercises
    // clamping at the edges.
    if (count > 2) samples[1] = -32768, samples[2] = 32767;
    return samples;
}

}  // namespace

TEST(AudioConversion, Float32ValuesBecomeScaledTruncatedClampedMonoSamples) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> values;
        std::uint16_t channels;
        Samples expected;
    } cases[] = {
        {"full scale", {1.0f}, 1, {32767}},
        {"negative full scale is not -32768", {-1.0f}, 1, {-32767}},
        {"over full scale clamps", {1.5f}, 1, {32767}},
        {"under full scale clamps to the lowest value", {-1.5f}, 1, {-32768}},
        {"truncation, not rounding", {0.99999f}, 1, {32766}},
        {"truncation toward zero for negatives", {-0.99999f, -0.00001f}, 1, {-32766, 0}},
        {"NaN", {nan}, 1, {0}},
        {"infinities clamp", {inf, -inf}, 1, {32767, -32768}},
        {"zero channels: every value is a sample", {0.5f, -0.5f, 1.0f}, 0, {16383, -16383, 32767}},
        {"one channel: every value is a sample", {0.5f, -0.5f, 1.0f}, 1, {16383, -16383, 32767}},
        {"stereo mean", {0.5f, 0.25f}, 2, {12287}},
        {"stereo frames in order", {1.0f, 1.0f, -1.0f, -1.0f, 0.0f, 0.0f}, 2, {32767, -32767, 0}},
        {"a NaN in a frame silences it", {nan, 0.5f}, 2, {0}},
        {"short final frame is divided by the channel count", {0.5f, 0.5f, 0.5f}, 2, {16383, 8191}},
        {"three channels", {0.3f, 0.3f, 0.3f}, 3, {9830}},
        {"clamping after the mean", {1.5f, 1.5f, -1.5f, -1.5f}, 2, {32767, -32768}},
    };
    for (const auto& c : cases) {
        Samples out;
        append_f32_as_mono(out, c.values, c.channels);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// Frame means truncate toward zero: (-3 + 2) / 2 = -0.5 gives 0 and (-3 + 0) / 2 = -1.5 gives -1;
// three channels of 32767 sum to 98301, outside int16_t, yet the mean must stay 32767.
TEST(AudioConversion, Int16FramesAreMeansTruncatedTowardZero) {
    struct Case {
        const char* name;
        Samples values;
        std::uint16_t channels;
        Samples expected;
    } cases[] = {
        {"-0.5 truncates to 0", {-3, 2}, 2, {0}},
        {"-1.5 truncates to -1", {-3, 0}, 2, {-1}},
        {"highest values", {32767, 32767}, 2, {32767}},
        {"lowest values", {-32768, -32768}, 2, {-32768}},
        {"five values, two channels: the last alone is halved", {10, 20, 30, 40, 51}, 2, {15, 35, 25}},
        {"a short negative final frame truncates toward zero", {0, 0, -51}, 2, {0, -25}},
        {"three channels without overflow", {32767, 32767, 32767, -32768, -32768, -32768}, 3, {32767, -32768}},
        {"one channel: unchanged", {-32768, 0, 32767}, 1, {-32768, 0, 32767}},
        {"zero channels: unchanged", {5, -5}, 0, {5, -5}},
    };
    for (const auto& c : cases) {
        Samples out;
        append_i16_as_mono(out, c.values, c.channels);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// Conversion appends: the 7 already recorded stays, {2, 4} over two channels adds 3, and 1.0 adds
// 32767.
TEST(AudioConversion, BuffersAppendToWhatIsAlreadyRecorded) {
    Samples out{7};
    append_i16_as_mono(out, Samples{2, 4}, 2);
    append_f32_as_mono(out, std::vector<float>{1.0f}, 1);
    EXPECT_EQ(out, (Samples{7, 3, 32767}));
}

// At 22050 Hz the ratio is 1.378125: output 1 lies at 1.378 and gives 1378.125, so 1378, and
// output 2 at 2.756 gives 2756. At 44100 Hz the second position, 2.756, falls on the last of three
// samples, which is copied.
TEST(AudioResampling, LinearInterpolationTo16kHz) {
    struct Case {
        const char* name;
        Samples input;
        std::uint32_t rate;
        Samples expected;
    } cases[] = {
        {"upsampling; 50.5 rounds up; the tail copies the last sample", {0, 101}, 8000, {0, 51, 101, 101}},
        {"-50.5 rounds away from zero", {0, -101}, 8000, {0, -51, -101, -101}},
        {"48 kHz keeps every third sample", {1, 2, 3, 4, 5, 6}, 48000, {1, 4}},
        {"a single sample takes the last-sample branch", {7}, 48000, {7}},
        {"44.1 kHz, three samples: the second position copies the last", {10, 20, 30}, 44100, {10, 30}},
        {"fractional positions interpolate", {0, 1000, 2000, 3000}, 22050, {0, 1378, 2756}},
        {"extreme values: -0.5 between them rounds to -1",
         {-32768, 32767, -32768},
         8000,
         {-32768, -1, 32767, -1, -32768, -32768}},
        {"nothing recorded", {}, 48000, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(resample_to_16k(c.input, c.rate), c.expected) << c.name;
}

// The lengths follow the ceiling of the scaled length: 7 samples at 48000 give ceil(7 / 3) = 3,
// and 8000 samples at 8000 double to 16000.
TEST(AudioResampling, OutputLengthIsTheCeilingOfTheScaledLength) {
    struct Case {
        std::size_t input_length;
        std::uint32_t rate;
        std::size_t expected_length;
    } cases[] = {
        {44100, 44100, 16000}, {48000 * 300, 48000, 16000 * 300},  // five minutes
        {3, 44100, 2},         {7, 48000, 3},
        {8000, 8000, 16000},
    };
    for (const auto& c : cases) {
        Samples input(c.input_length, 1);
        EXPECT_EQ(resample_to_16k(input, c.rate).size(), c.expected_length) << c.input_length << " at " << c.rate;
    }
}

TEST(AudioWav, HeaderAndLittleEndianSamples) {
    // 40 is 36 plus the 4 data bytes; 0x3E80 is 16000 and 0x7D00 is 32000.
    const std::vector<std::uint8_t> expected{
        'R',  'I',  'F', 'F', 40, 0, 0, 0, 'W',  'A',  'V',  'E',
        'f',  'm',  't', ' ', 16, 0, 0, 0,                          // format block size
        1,    0,    1,   0,                                         // PCM, one channel
        0x80, 0x3E, 0,   0,                                         // 16000 Hz
        0x00, 0x7D, 0,   0,                                         // 32000 bytes per second
        2,    0,    16,  0,                                         // frame size, bits per sample
        'd',  'a',  't', 'a', 4,  0, 0, 0, 0x01, 0x00, 0xFE, 0xFF,  // 1, -2
    };
    EXPECT_EQ(encode_wav(Samples{1, -2}, 16000), expected);
}

TEST(AudioWav, SizesFollowTheSampleCount) {
    struct Case {
        std::size_t samples;
        std::uint32_t rate;
        std::size_t file_size;
        std::uint32_t riff_size;
        std::uint32_t data_size;
    } cases[] = {
        {0, 16000, 44, 36, 0},
        {1, 16000, 46, 38, 2},
        {16000, 16000, 32044, 32036, 32000},
        {3, 8000, 50, 42, 6},
    };
    for (const auto& c : cases) {
        // Samples of -1 make every data byte 0xFF; the file is 44 header bytes plus 2 per sample,
        // and the byte rate at offset 28 is twice the sample rate.
        auto wav = encode_wav(Samples(c.samples, -1), c.rate);
        ASSERT_EQ(wav.size(), c.file_size) << c.samples;
        EXPECT_EQ(u32_at(wav, 4), c.riff_size) << c.samples;
        EXPECT_EQ(u32_at(wav, 24), c.rate) << c.samples;
        EXPECT_EQ(u32_at(wav, 28), 2 * c.rate) << c.samples;
        EXPECT_EQ(u32_at(wav, 40), c.data_size) << c.samples;
        for (std::size_t i = 44; i < wav.size(); ++i) ASSERT_EQ(wav[i], 0xFF) << "byte " << i;
    }
}

TEST(AudioWav, OnePassWriterMatchesThePlainStepsByteForByte) {
    const std::uint32_t rates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 1000, 1001, 44099, 48001};
    std::vector<std::pair<std::uint32_t, std::size_t>> cases;
    for (std::uint32_t rate : rates)
        for (std::size_t length : lengths) cases.emplace_back(rate, length);
    // Lengths whose last position rounds onto the sample after the last: one sample fewer than room
    // was made for.
    cases.insert(cases.end(), {{37800, 567}, {37800, 1134}, {5512, 689}, {44056, 5507}});
    unsigned seed = 0;
    for (auto [rate, length] : cases) {
        const auto samples = noise(length, ++seed);
        const auto expected = plain_wav_at_16k(samples, rate);
        const auto wav = encode_wav_16k(samples, rate);
        ASSERT_EQ(wav.size(), expected.size()) << length << " samples at " << rate;
        EXPECT_TRUE(wav == expected) << length << " samples at " << rate;
        // The sample count reported for the file must equal its bytes after the 44-byte header,
        // two per sample.
        EXPECT_EQ(wav_sample_count(wav), (expected.size() - 44) / 2) << length << " samples at " << rate;
        // The two named steps agree with it too.
        const auto resampled = rate == 16000 ? samples : resample_to_16k(samples, rate);
        EXPECT_TRUE(encode_wav(resampled, 16000) == expected) << length << " samples at " << rate;
    }
}

TEST(AudioAnswer, TheReplyEnvelopeOfAStringIsWhatTheJsonWriterGives) {
    // A long text of base64's alphabet, as a large answer carries.
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 42668 characters drawn from the alphabet with a stride of 7919; the loop stops two short of
    // the end, leaving the two '=' that base64 padding uses.
    std::string wav_text(42668, '=');
    for (std::size_t i = 0; i + 2 < wav_text.size(); ++i) wav_text[i] = alphabet[(i * 7919) % alphabet.size()];
    // The cases cover quotes, backslash, control bytes, an embedded NUL (its length given so it is
    // kept), DEL, valid multibyte UTF-8 and an invalid byte, which the replace handler must treat
    // alike in both texts.
    const std::string cases[] = {
        wav_text,
        "",
        "YQ==",
        "a \"quoted\" word",
        "back\\slash",
        "line\nbreak and\ttab",
        std::string("nul \0 inside", 12),
        "delete \x7f character",
        "caf\xc3\xa9 \xe2\x80\x94 dash",
        "bad \xff byte",
        "\x1f",
        " ~",
        // Long texts are checked in blocks: a byte to escape in a full block, and in the rest after them.
        "\x01" + wav_text,
        wav_text.substr(0, 40) + "\\" + wav_text.substr(0, 40),
        std::string(68, 'A') + "\"",
        wav_text + "\xc3\xa9",
    };
    for (const auto& text : cases) {
        const shell::Json value(text);
        // The reference text is the writer's own dump with invalid UTF-8 replaced, wrapped in the
        // envelope's fixed prefix.
        const std::string expected =
            R"({"ok":true,"value":)" + value.dump(-1, ' ', false, shell::Json::error_handler_t::replace) + "}";
        EXPECT_TRUE(shell::bridge::ok_envelope(value) == expected) << text.substr(0, 40);
        // A temporary Json checks that the rvalue path gives the same text as a named value.
        EXPECT_TRUE(shell::bridge::ok_envelope(shell::Json(text)) == expected) << "moved: " << text.substr(0, 40);
    }
}
