#pragma once
// Desktop notifications through libnotify. There is no per-application permission on this
// platform: notifications are "granted" when a notification service answers on the session bus
// and "denied" when none does. Every libnotify call is a D-Bus round trip, so the page's
// operations run on the worker pool, never on the event loop.
#include <shell/app.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace shell::plugins {

class NotificationPlugin final : public Plugin {
public:
    NotificationPlugin();
    ~NotificationPlugin() override;
    NotificationPlugin(const NotificationPlugin&) = delete;
    NotificationPlugin& operator=(const NotificationPlugin&) = delete;

    std::string_view name() const override { return "notification"; }
    // Names the notifications after the application.
    std::expected<void, std::string> initialize(App& app) override;
    // "is_permission_granted" -> boolean; "request_permission" -> "granted" | "denied";
    // "notify" {title, body?} -> null.
    void handle(App& app, std::string_view operation, Invocation call) override;

    // Once per process, before the calls below; initialize() does it with the application's name.
    std::expected<void, std::string> start(std::string_view app_name);
    // Blocking, any thread but the event loop's: whether a notification service answers.
    bool service_available();
    // Blocking, any thread but the event loop's: shows one notification.
    std::expected<void, std::string> notify(std::string_view title, std::string_view body);

private:
    struct Library;
    std::unique_ptr<Library> m_library;
};

}  // namespace shell::plugins
