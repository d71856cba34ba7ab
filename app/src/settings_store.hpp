#pragma once
// The native settings file, "settings.json" in the application's data folder, held by the store plug-in.
#include <plugins/store.hpp>
#include <shell/app.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tamberlo {

inline constexpr std::string_view kSettingsFileName = "settings.json";

// Saved 100 ms after the last change, no defaults, the existing file loaded when first opened.
shell::plugins::StoreOptions settings_store_options();

// The store shared by every native user, or the plug-in's error text. Callers open it each time they
// need it and let the handle go afterwards; nothing here keeps one.
std::expected<std::shared_ptr<shell::plugins::Store>, std::string> open_settings_store(shell::App& app);

}  // namespace tamberlo
