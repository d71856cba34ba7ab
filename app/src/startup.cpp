#include "startup.hpp"

#include "audio/recorder_state.hpp"
#include "desktop/hotkey/hotkey_handler.hpp"
#include "dispatcher.hpp"
#include "log_targets.hpp"
#include "manifest.hpp"
#include "orchestrator/pipeline_manager.hpp"
#include "setup.hpp"

#include <plugins/clipboard.hpp>
#include <plugins/global_shortcut.hpp>
#include <plugins/http.hpp>
#include <plugins/notification.hpp>
#include <plugins/opener.hpp>
#include <plugins/store.hpp>
#include <shell/log.hpp>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tamberlo {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

const char* env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Test runs ask for their hooks on the command line (--automation) and in the environment (the tap).
shell::TestHooks test_hooks_from_process() {
    shell::TestHooks hooks;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    for (std::size_t start = 0; start < all.size();) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        if (std::string_view(all).substr(start, end - start) == "--automation") hooks.automation = true;
        start = end + 1;
    }
    hooks.event_tap_path = env_or_empty("TAMBERLO_EVENT_TAP");
    hooks.refuse_window = env_or_empty("TAMBERLO_TEST_REFUSE_WINDOW");
    return hooks;
}

// The generated context is built on a thread of its own with an 8 MiB stack (reserved, not committed), so
// its construction does not depend on how much stack the main thread has: that stays the platform's
// default (1 MiB for a Windows executable), while lists written as initialisers (the content security
// policy, the granted permissions) build their elements on the stack of the thread that runs them and
// grow with the application. The build takes about 9 KiB today.
shell::Context create_context() {
    struct Job {
        shell::Context context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStackSize);
    pthread_t thread;
    auto body = +[](void* data) -> void* {
        static_cast<Job*>(data)->context = make_context();
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, body, &job) != 0)
        shell::log::fatal("failed to spawn a thread with an 8 MiB stack for the application context");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

}  // namespace

bool ends_application(std::string_view label, shell::WindowEventKind kind) {
    return label == "main" &&
           (kind == shell::WindowEventKind::CloseRequested || kind == shell::WindowEventKind::Destroyed);
}

void on_window_event(shell::App& app, const std::string& label, const shell::WindowEvent& event) {
    if (!ends_application(label, event.kind)) return;
    if (!app.request_exit(0)) {
        shell::log::error("shell", "failed to request the application's exit; ending at once");
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

void run() {
    shell::log::install(shell::log::Filter::parse(env_or_empty("TAMBERLO_LOG")),
                        shell::log::parse_style(env_or_empty("TAMBERLO_LOG_STYLE")));
    shell::log::info(log_target::lib, "Tamberlo starting...");

    shell::Builder builder;
    builder.plugin(std::make_unique<shell::plugins::GlobalShortcutPlugin>(commands::handle_hotkey_event))
        .plugin(std::make_unique<shell::plugins::ClipboardPlugin>())
        .plugin(std::make_unique<shell::plugins::StorePlugin>())
        .plugin(std::make_unique<shell::plugins::OpenerPlugin>())
        .plugin(std::make_unique<shell::plugins::HttpPlugin>())
        .plugin(std::make_unique<shell::plugins::NotificationPlugin>())
        .manage(std::make_shared<audio::AudioRecorderState>())
        .manage(std::make_shared<orchestrator::PipelineManager>())
        .on_command(dispatch_command)
        .setup(setup_app)
        .on_window_event(on_window_event)
        .single_instance("main")
        .test_hooks(test_hooks_from_process());

    auto context = create_context();
    auto app = builder.build(std::move(context));
    if (!app) shell::log::fatal("error while running the application: " + app.error());
    int code = app->run();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace tamberlo
