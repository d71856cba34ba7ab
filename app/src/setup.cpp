#include "setup.hpp"

#include "desktop/hotkey/hotkey.hpp"
#include "desktop/pill/overlay.hpp"
#include "orchestrator/pipeline_config.hpp"
#include "orchestrator/pipeline_run.hpp"

namespace tamberlo {

std::expected<void, std::string> setup_app(shell::App& app) {
    // Without the pill the step ends here: no hotkey is registered and no configuration loaded.
    if (auto pill = commands::create_overlay_window(app); !pill) return pill;
    commands::register_global_hotkey(app);

    orchestrator::load_saved_pipeline_config(app);
    // Nothing can have started a run yet: this reports "idle" with the engine just loaded.
    orchestrator::emit_pipeline_state(app);
    return {};
}

}  // namespace tamberlo
