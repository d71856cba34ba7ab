// The pure steps of native capture: mixing device buffers to 16-bit mono, resampling to 16 kHz, the WAV
// layout and base64.
#include "audio/sample_conversion.hpp"
#include "audio/wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tamberlo::audio;

namespace {

using Samples = std::vector<std::int16_t>;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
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

TEST(AudioConversion, BuffersAppendToWhatIsAlreadyRecorded) {
    Samples out{7};
    append_i16_as_mono(out, Samples{2, 4}, 2);
    append_f32_as_mono(out, std::vector<float>{1.0f}, 1);
    EXPECT_EQ(out, (Samples{7, 3, 32767}));
}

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
        auto wav = encode_wav(Samples(c.samples, -1), c.rate);
        ASSERT_EQ(wav.size(), c.file_size) << c.samples;
        EXPECT_EQ(u32_at(wav, 4), c.riff_size) << c.samples;
        EXPECT_EQ(u32_at(wav, 24), c.rate) << c.samples;
        EXPECT_EQ(u32_at(wav, 28), 2 * c.rate) << c.samples;
        EXPECT_EQ(u32_at(wav, 40), c.data_size) << c.samples;
        for (std::size_t i = 44; i < wav.size(); ++i) ASSERT_EQ(wav[i], 0xFF) << "byte " << i;
    }
}

TEST(AudioBase64, StandardAlphabetWithPadding) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::string expected;
    } cases[] = {
        {bytes_of(""), ""},
        {bytes_of("a"), "YQ=="},
        {bytes_of("ab"), "YWI="},
        {bytes_of("abc"), "YWJj"},
        {bytes_of("foob"), "Zm9vYg=="},
        {bytes_of("fooba"), "Zm9vYmE="},
        {bytes_of("foobar"), "Zm9vYmFy"},
        {{0xFB, 0xEF, 0xBE}, "++++"},
        {{0xFF, 0xFF, 0xFF}, "////"},
        {{0xFB, 0xFF}, "+/8="},
        {{0x00}, "AA=="},
        {{0x00, 0x00, 0x00, 0x00}, "AAAAAA=="},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_encode(c.input), c.expected) << c.expected;
}

TEST(AudioBase64, LargeInputsStayOneUnbrokenText) {
    // Around 12 MiB (a five-minute recording's WAV is 9.6 MB), in every padding case.
    auto repeat = [](std::string_view pattern, std::size_t times) {
        std::string text(pattern);
        while (text.size() < pattern.size() * times) text += text;
        text.resize(pattern.size() * times);
        return text;
    };
    const std::size_t groups = std::size_t{1} << 22;
    for (std::size_t extra_groups : {std::size_t{0}, std::size_t{1}}) {
        for (std::string_view tail : {"", "f", "fo"}) {
            auto input = repeat("foo", groups - extra_groups) + std::string(tail);
            auto expected = repeat("Zm9v", groups - extra_groups) + (tail.empty() ? "" : tail == "f" ? "Zg==" : "Zm8=");
            auto text = base64_encode(bytes_of(input));
            ASSERT_EQ(text.size(), expected.size()) << input.size() << " bytes";
            ASSERT_TRUE(text == expected) << input.size() << " bytes";  // too long to print
        }
    }
}

TEST(AudioBase64, OneSecondAt16kHz) {
    auto wav = encode_wav(Samples(16000, 0), 16000);
    EXPECT_EQ(wav.size(), 32044u);
    EXPECT_EQ(base64_encode(wav).size(), 42728u);
}
