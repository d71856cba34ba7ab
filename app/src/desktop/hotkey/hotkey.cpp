#include "hotkey.hpp"

#include "log_targets.hpp"
#include "settings_store.hpp"

#include <plugins/store.hpp>
#include <shell/log.hpp>

namespace tamberlo::commands {

CurrentHotkey CURRENT_HOTKEY;

namespace {

using shell::plugins::to_debug_string;

std::mutex HOTKEY_CHANGES;

// Stands in when the shortcut plug-in is missing from the build, so every registration fails with a
// text instead of the program dereferencing nothing.
class MissingShortcutService final : public shell::plugins::ShortcutService {
public:
    std::expected<void, std::string> register_shortcut(const shell::plugins::Shortcut&) override {
        return std::unexpected(std::string(kText));
    }
    std::expected<void, std::string> unregister_shortcut(const shell::plugins::Shortcut&) override {
        return std::unexpected(std::string(kText));
    }

private:
    static constexpr std::string_view kText = "the global-shortcut plug-in is not registered";
};

shell::plugins::ShortcutService& shortcut_service(shell::App& app) {
    static MissingShortcutService missing;
    auto* service = app.plugin<shell::plugins::ShortcutService>();
    return service ? *service : missing;
}

// The stored configuration, if the store opens, holds one and it decodes; every failure is silent.
std::optional<HotkeyConfig> stored_hotkey_config(const SettingsStoreOpener& open_store) {
    auto store = open_store();
    if (!store) return std::nullopt;
    auto value = (*store)->get(kHotkeySettingsKey);
    if (!value) return std::nullopt;
    auto config = hotkey_config_from_value(*value);
    if (!config) return std::nullopt;
    return std::move(*config);
}

}  // namespace

HotkeyServices app_hotkey_services(shell::App& app) {
    return HotkeyServices{
        shortcut_service(app),
        [app]() mutable { return open_settings_store(app); },
        CURRENT_HOTKEY,
        HOTKEY_CHANGES,
    };
}

void register_global_hotkey(const HotkeyServices& services) {
    ParsedHotkey candidate = DEFAULT_HOTKEY;
    if (auto config = stored_hotkey_config(services.open_store))
        if (auto parsed = parse_hotkey(*config)) candidate = *parsed;

    auto registered = services.shortcuts.register_shortcut(candidate);
    if (registered) {
        shell::log::info(log_target::hotkey, "Global hotkey registered: {}", to_debug_string(candidate));
        services.current.set(candidate);
        return;
    }
    shell::log::warn(log_target::hotkey, "Failed to register hotkey {}: {}. Trying default...",
                     to_debug_string(candidate), registered.error());
    // Tried again even when the candidate was the default: the other program may have let it go.
    auto fallback = services.shortcuts.register_shortcut(DEFAULT_HOTKEY);
    if (fallback) {
        shell::log::info(log_target::hotkey, "Fallback hotkey registered: {}", to_debug_string(DEFAULT_HOTKEY));
        services.current.set(DEFAULT_HOTKEY);
        return;
    }
    shell::log::error(log_target::hotkey, "Failed to register any global hotkey: {}. Use the Record button instead.",
                      fallback.error());
}

void register_global_hotkey(shell::App& app) { register_global_hotkey(app_hotkey_services(app)); }

std::expected<shell::Json, std::string> get_hotkey(const HotkeyServices& services) {
    // What is registered, which after a fall-back at start is not the stored configuration: the
    // settings page shows this answer as the hotkey that works.
    auto current = services.current.get();
    if (!current) return shell::Json(nullptr);
    if (auto config = stored_hotkey_config(services.open_store))
        if (auto parsed = parse_hotkey(*config); parsed && *parsed == *current) return hotkey_config_to_json(*config);
    return hotkey_config_to_json(hotkey_config_of(*current));
}

std::expected<shell::Json, std::string> set_hotkey(const HotkeyServices& services, const HotkeyConfig& config) {
    auto parsed = parse_hotkey(config);
    if (!parsed) return std::unexpected(parsed.error());

    std::lock_guard change(services.changes);
    std::optional<ParsedHotkey> released;
    services.current.read([&](const std::optional<ParsedHotkey>& previous) {
        if (!previous) return;
        if (auto removed = services.shortcuts.unregister_shortcut(*previous); !removed)
            shell::log::warn(log_target::hotkey, "Failed to unregister old hotkey: {}", removed.error());
        else
            released = *previous;
    });

    if (auto registered = services.shortcuts.register_shortcut(*parsed); !registered) {
        auto text = fmt::format("Failed to register hotkey: {}", registered.error());
        shell::log::error(log_target::hotkey, "{}", text);
        // The previous hotkey goes back, so that the one named current is the one that works.
        if (released) {
            if (auto restored = services.shortcuts.register_shortcut(*released); !restored) {
                shell::log::error(log_target::hotkey, "Failed to register the previous hotkey {} again: {}",
                                  to_debug_string(*released), restored.error());
                services.current.clear();
            }
        }
        return std::unexpected(text);
    }
    services.current.set(*parsed);
    shell::log::info(log_target::hotkey, "Hotkey updated to: {}", to_debug_string(*parsed));

    // The hotkey works from now on either way; a configuration that did not reach the file would be
    // gone at the next start, and the page must be able to say so.
    auto store = services.open_store();
    if (!store) return std::unexpected("Failed to open settings store: " + store.error());
    (*store)->set(std::string(kHotkeySettingsKey), hotkey_config_to_json(config));
    if (auto saved = (*store)->save(); !saved)
        return std::unexpected("Failed to save settings store: " + saved.error());
    return shell::Json(nullptr);
}

std::expected<shell::Json, std::string> test_hotkey(const HotkeyServices& services, const HotkeyConfig& config) {
    auto parsed = parse_hotkey(config);
    if (!parsed) return std::unexpected(parsed.error());

    std::lock_guard change(services.changes);
    bool is_current = services.current.read(
        [&](const std::optional<ParsedHotkey>& current) { return current && *current == *parsed; });
    if (is_current) return shell::Json(true);

    auto registered = services.shortcuts.register_shortcut(*parsed);
    if (!registered) {
        shell::log::warn(log_target::hotkey, "Hotkey test failed for {}: {}", to_debug_string(*parsed),
                         registered.error());
        return shell::Json(false);
    }
    (void)services.shortcuts.unregister_shortcut(*parsed);
    return shell::Json(true);
}

std::expected<shell::Json, std::string> get_hotkey_command(shell::App& app) {
    return get_hotkey(app_hotkey_services(app));
}

std::expected<shell::Json, std::string> set_hotkey_command(shell::App& app, const HotkeyConfig& config) {
    return set_hotkey(app_hotkey_services(app), config);
}

std::expected<shell::Json, std::string> test_hotkey_command(shell::App& app, const HotkeyConfig& config) {
    return test_hotkey(app_hotkey_services(app), config);
}

}  // namespace tamberlo::commands
