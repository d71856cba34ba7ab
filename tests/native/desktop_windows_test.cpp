// Where the pill and the translation panel place themselves.
#include "desktop/pill/overlay.hpp"
#include "desktop/panel/panel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tamberlo::commands::LogicalPoint;
using tamberlo::commands::MonitorMetrics;

TEST(PillPosition, SitsAtTheLowerRightOfTheMonitorsFullArea) {
    struct Case {
        std::optional<MonitorMetrics> monitor;
        LogicalPoint expected;
    } cases[] = {
        {MonitorMetrics{1920, 1080, 1.5}, {1060, 606}},
        {MonitorMetrics{1920, 1080, 1}, {1700, 966}},
        {MonitorMetrics{3840, 2160, 2}, {1700, 966}},
        {MonitorMetrics{1366, 768, 1.25}, {872.8, 500.4}},
        {std::nullopt, {1800, 1000}},
    };
    for (const auto& c : cases) {
        auto position = tamberlo::commands::overlay_position(c.monitor);
        EXPECT_DOUBLE_EQ(position.x, c.expected.x);
        EXPECT_DOUBLE_EQ(position.y, c.expected.y);
    }
}

// The default sits 420 by 400 in from the lower right (1536 - 420 = 1116, 864 - 400 = 464). Each
// given coordinate replaces only its own axis, also when no monitor is known and the default is
// 1400, 600.
TEST(PanelPosition, GivenCoordinatesReplaceTheDefaultOneByOne) {
    MonitorMetrics monitor{1920, 1080, 1.25};  // logical 1536 x 864
    struct Case {
        std::optional<MonitorMetrics> monitor;
        std::optional<double> x, y;
        LogicalPoint expected;
    } cases[] = {
        {monitor, 100, 200, {100, 200}},
        {monitor, 100, std::nullopt, {100, 464}},
        {monitor, std::nullopt, 50, {1116, 50}},
        {monitor, std::nullopt, std::nullopt, {1116, 464}},
        {std::nullopt, std::nullopt, std::nullopt, {1400, 600}},
        {std::nullopt, 10, std::nullopt, {10, 600}},
    };
    for (const auto& c : cases) {
        auto position = tamberlo::commands::panel_position(c.monitor, c.x, c.y);
        EXPECT_DOUBLE_EQ(position.x, c.expected.x);
        EXPECT_DOUBLE_EQ(position.y, c.expected.y);
    }
}

// Expected values stay in the signed 16-bit range and fractions go toward zero, so 5.9 gives 5 and
// -0.5 gives 0. Infinity takes the upper bound and NaN gives 0.
TEST(WindowPosition, HugeAndNonFiniteCoordinatesAreClampedBeforeConversion) {
    struct Case {
        double x, y;
        shell::Position expected;
    } cases[] = {
        {1e12, -1e12, {32767, -32768}},
        {std::numeric_limits<double>::infinity(), 5.9, {32767, 5}},
        {std::nan(""), -0.5, {0, 0}},
        {1116, 464, {1116, 464}},
    };
    for (const auto& c : cases) {
        auto position = tamberlo::commands::to_window_position({c.x, c.y});
        EXPECT_EQ(position.x, c.expected.x) << c.x;
        EXPECT_EQ(position.y, c.expected.y) << c.y;
    }
}
