// The application's settings store, opened through a real shell with the store plug-in.
#include "settings_store.hpp"
#include "temp_folder.hpp"

#include <plugins/store.hpp>
#include <shell/app.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;  // compared as sorted objects: the store does not keep the order of keys
using test_support::write_file;

// Parses the file anew on each call, so every check sees what is on disk at that moment rather
// than what the store holds in memory.
Json file_json(const fs::path& path) { return Json::parse(test_support::read_text(path)); }

}  // namespace

TEST(SettingsStore, OpensTheSharedSettingsFileInTheDataFolder) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: run inside scripts/test-session.sh";
    test_support::TempFolder dir("settings-store-test");
    // Read once by the process: set before the shell is built.
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    // The path the test expects the store to use: the data home set above, then the third field of
    // context.info, then settings.json.
    const auto file = dir.path() / "data" / "com.tamberlo.app" / "settings.json";
    write_file(file, R"({"pipeline_config": {"language": "de"}})");

    // The context keeps only a pointer to this table, so it is static to outlive the app built
    // from it.
    static const shell::AssetTable no_assets{};
    shell::Context context;
    context.info = {"Tamberlo", "2.6.0", "com.tamberlo.app"};
    context.assets = &no_assets;
    context.scheme = "tamberlo";
    shell::Builder builder;
    // A manual timer saves nothing until advance is called, which lets the test decide when the
    // automatic save comes due.
    auto timer = std::make_shared<shell::plugins::SaveTimer>(shell::plugins::SaveTimer::Time::Manual);
    builder.plugin(std::make_unique<shell::plugins::StorePlugin>(timer));
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();

    auto first = tamberlo::open_settings_store(*app);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)->path(), file);
    EXPECT_EQ((*first)->get("pipeline_config"), (Json{{"language", "de"}}));
    auto second = tamberlo::open_settings_store(*app);
    ASSERT_TRUE(second);
    // Here get() is the smart pointer's own, so this checks that both opens hand back one and the
    // same store object.
    EXPECT_EQ(first->get(), second->get());

    (*second)->set("hotkey", {{"modifiers", {"ctrl"}}, {"key", "F8"}});
    // At 99 ms after the change the file still holds only the key written at the start; one more
    // millisecond reaches the delay and the save lands.
    timer->advance(99ms);
    EXPECT_EQ(file_json(file).size(), 1u) << "saved before the automatic-save delay";
    timer->advance(1ms);
    EXPECT_EQ(file_json(file),
              (Json{{"pipeline_config", {{"language", "de"}}}, {"hotkey", {{"modifiers", {"ctrl"}}, {"key", "F8"}}}}));
}
