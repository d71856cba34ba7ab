/*
 * Builds the options for the settings file and opens the store through the plug-in with them. Each
 * call to open_settings_store builds a fresh set of options.
 */
#include "settings_store.hpp"

namespace tamberlo {

shell::plugins::StoreOptions settings_store_options() {
    shell::plugins::StoreOptions options;
    options.name = std::string(kSettingsFileName);
    options.auto_save = std::chrono::milliseconds(100);
    options.defaults = shell::Json::object();
    options.load_existing = true;
    return options;
}

std::expected<std::shared_ptr<shell::plugins::Store>, std::string> open_settings_store(shell::App& app) {
    return shell::plugins::StorePlugin::open(app, settings_store_options());
}

}  // namespace tamberlo
