/*
 * Puts plain text on the system clipboard and reads it back, always touching GTK on the event-loop
 * thread. write_text checks that the text is UTF-8 and hands the set call to run_on_main, which
 * waits for it. read_text waits on GTK directly when already on that thread; from another thread
 * it posts an asynchronous request and blocks on a promise that the callback fills. The page's
 * read_text answers from that callback instead, so the loop itself never blocks.
 */
#include "clipboard.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>

namespace shell::plugins {

namespace {

using TextCallback = std::move_only_function<void(std::optional<std::string>)>;

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Event-loop thread. Another program's clipboard answers later, so this never waits for it.
void request_text(TextCallback done) {
    gtk_clipboard_request_text(
        system_clipboard(),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes back ownership of the callback allocated for this request, so it is freed
            // after its single call.
            std::unique_ptr<TextCallback> callback(static_cast<TextCallback*>(data));
            (*callback)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new TextCallback(std::move(done)));
}

}  // namespace

std::expected<void, std::string> ClipboardPlugin::write_text(App& app, std::string_view text) {
    // Other programs read the selection as UTF-8 text, and a NUL byte would cut it short there.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::unexpected(std::string("clipboard text must be UTF-8 without NUL characters"));
    // Capturing the view is enough: run_on_main waits for the task, so the text outlives it.
    app.run_on_main(
        [text] { gtk_clipboard_set_text(system_clipboard(), text.data(), static_cast<gint>(text.size())); });
    return {};
}

std::optional<std::string> ClipboardPlugin::read_text(App& app) {
    if (app.on_main_thread()) {
        gchar* text = gtk_clipboard_wait_for_text(system_clipboard());
        if (!text) return std::nullopt;
        std::string result(text);
        g_free(text);
        return result;
    }
    std::promise<std::optional<std::string>> answer;
    auto answered = answer.get_future();
    app.post_to_main(
        [&answer] { request_text([&answer](std::optional<std::string> text) { answer.set_value(std::move(text)); }); });
    // Blocks this thread until the clipboard callback on the event loop sets the value.
    return answered.get();
}

void ClipboardPlugin::handle(App& app, std::string_view operation, Invocation call) {
    if (operation == "write_text") {
        const auto& args = call.args;
        if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
            call.responder.reject("clipboard|write_text needs a text");
            return;
        }
        if (auto written = write_text(app, args["text"].get_ref<const std::string&>()); !written)
            call.responder.reject(written.error());
        else
            call.responder.resolve(nullptr);
    } else if (operation == "read_text") {
        // The responder moves into the callback and answers once the clipboard replies, leaving
        // this call free to return at once.
        request_text([responder = std::move(call.responder)](std::optional<std::string> text) mutable {
            responder.resolve(text ? Json(*text) : Json(nullptr));
        });
    } else {
        call.responder.reject("unknown operation clipboard|" + std::string(operation));
    }
}

}  // namespace shell::plugins
