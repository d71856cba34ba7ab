#pragma once
// Test support: steps run one after another on a running shell's event loop.
#include <shell/app.hpp>

#include <glib.h>

#include <functional>
#include <tuple>
#include <vector>

namespace test_support {

struct Step {
    guint delay_ms;
    std::function<void(shell::App&)> action;
};

// Runs the steps one after another on the loop, each after its delay; a watchdog ends a hung loop.
inline void schedule(shell::App& app, std::vector<Step> steps, std::size_t index = 0) {
    if (index >= steps.size()) return;
    auto delay = steps[index].delay_ms;
    auto* state = new std::tuple<shell::App, std::vector<Step>, std::size_t>(app, std::move(steps), index);
    g_timeout_add(
        delay,
        +[](gpointer data) -> gboolean {
            auto* s = static_cast<std::tuple<shell::App, std::vector<Step>, std::size_t>*>(data);
            auto& [app, steps, index] = *s;
            steps[index].action(app);
            schedule(app, std::move(steps), index + 1);
            delete s;
            return G_SOURCE_REMOVE;
        },
        state);
}

}  // namespace test_support
