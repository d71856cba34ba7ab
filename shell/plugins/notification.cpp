/*
 * Shows desktop notifications through libnotify and answers the page's permission questions by
 * whether a notification service responds. Every blocking call enters a LibraryScope, which holds
 * the Library mutex and makes the private GLib context the thread default. That way libnotify
 * objects, and the signals they receive, are touched by one thread at a time. handle() checks the
 * page's arguments on the calling thread and hands the blocking work to app.spawn. start() must
 * have run once before any of this, and initialize() runs it.
 */
#include "notification.hpp"

#include <libnotify/notify.h>

#include <mutex>

namespace shell::plugins {

struct NotificationPlugin::Library {
    std::mutex mutex;
    // libnotify's bus proxy delivers its signals (a notification closed, an action) to the context
    // that was the thread default when the proxy was made. Making that a context of our own, run
    // only by the thread that holds the mutex, keeps every libnotify object on one thread at a time
    // instead of letting the event loop touch a notification a worker is sending or releasing.
    GMainContext* context = g_main_context_new();

    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() { g_main_context_unref(context); }
};

namespace {

// Members are built in declaration order, so the lock is taken before the context is pushed. They
// are destroyed after the destructor body, so the final drain and the pop still run under the
// lock.
class LibraryScope {
public:
    LibraryScope(std::mutex& mutex, GMainContext* context) : m_lock(mutex), m_context(context) {
        g_main_context_push_thread_default(m_context);
        drain();  // signals that arrived since the last call are handled here, under the lock
    }
    ~LibraryScope() {
        drain();
        g_main_context_pop_thread_default(m_context);
    }
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;

private:
    // A non-blocking iteration returns TRUE while it dispatched something, so the loop ends once
    // no signal is waiting; it never sleeps.
    void drain() {
        while (g_main_context_iteration(m_context, FALSE)) {}
    }
    std::unique_lock<std::mutex> m_lock;
    GMainContext* m_context;
};

// Takes ownership of `error`: the message is copied before g_clear_error frees it, and a null
// error or a null message gives "unknown error".
std::string error_text(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace

NotificationPlugin::NotificationPlugin() : m_library(std::make_unique<Library>()) {}
NotificationPlugin::~NotificationPlugin() = default;

std::expected<void, std::string> NotificationPlugin::initialize(App& app) { return start(app.info().name); }

std::expected<void, std::string> NotificationPlugin::start(std::string_view app_name) {
    // Only the mutex is taken here, not a LibraryScope. Once libnotify is initialised, later calls
    // succeed without another notify_init, so the first application name stays.
    std::lock_guard lock(m_library->mutex);
    if (notify_is_initted()) return {};
    if (!notify_init(std::string(app_name).c_str())) return std::unexpected(std::string("libnotify failed to start"));
    return {};
}

bool NotificationPlugin::service_available() {
    LibraryScope scope(m_library->mutex, m_library->context);
    // With every out-parameter null, the call only asks the service for its information over the
    // bus; its success is the answer.
    return notify_get_server_info(nullptr, nullptr, nullptr, nullptr);
}

std::expected<void, std::string> NotificationPlugin::notify(std::string_view title, std::string_view body) {
    if (title.empty()) return std::unexpected(std::string("a notification needs a title"));
    auto utf8 = [](std::string_view text) {
        // With an explicit length, g_utf8_validate also fails on an embedded NUL, where c_str()
        // below would otherwise cut the text.
        return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
    };
    if (!utf8(title) || !utf8(body))
        return std::unexpected(std::string("notification texts must be UTF-8 without NUL characters"));
    const std::string summary(title), text(body);

    LibraryScope scope(m_library->mutex, m_library->context);
    NotifyNotification* notification =
        notify_notification_new(summary.c_str(), text.empty() ? nullptr : text.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(notification, &error);
    // The reference is dropped as soon as the show returns, still inside the scope, so its release
    // happens on the thread that holds the lock.
    g_object_unref(notification);
    if (!shown) return std::unexpected("the notification could not be shown: " + error_text(error));
    return {};
}

void NotificationPlugin::handle(App& app, std::string_view operation, Invocation call) {
    if (operation == "is_permission_granted" || operation == "request_permission") {
        bool as_text = operation == "request_permission";
        // Both permission operations run the same blocking check off the event loop; only the form
        // of the answer differs.
        app.spawn([this, as_text, responder = std::move(call.responder)]() mutable {
            bool granted = service_available();
            if (as_text)
                responder.resolve(granted ? "granted" : "denied");
            else
                responder.resolve(granted);
        });
    } else if (operation == "notify") {
        const auto& args = call.args;
        auto text_field = [&](const char* key) -> const Json* {
            if (!args.is_object() || !args.contains(key)) return nullptr;
            return &args[key];
        };
        const Json* title = text_field("title");
        const Json* body = text_field("body");
        if (!title || !title->is_string()) {
            call.responder.reject("notification|notify needs a title text");
            return;
        }
        // A missing or null body counts as none; any other non-text is refused before any work is
        // spawned.
        if (body && !body->is_null() && !body->is_string()) {
            call.responder.reject("a notification body must be a text");
            return;
        }
        std::string body_text = body && body->is_string() ? body->get<std::string>() : "";
        // Title and body are copied into the task because `call` and its args end with this
        // function, while the task runs later on a worker.
        app.spawn([this, title = title->get<std::string>(), body = std::move(body_text),
                   responder = std::move(call.responder)]() mutable {
            if (auto shown = notify(title, body); !shown)
                responder.reject(shown.error());
            else
                responder.resolve(nullptr);
        });
    } else {
        call.responder.reject("unknown operation notification|" + std::string(operation));
    }
}

}  // namespace shell::plugins
