#pragma once
// Plain text on the system clipboard (the CLIPBOARD selection). GTK's clipboard lives on the
// event-loop thread, so every access is made there; callers on other threads are carried over.
// After a write GTK owns the selection and serves it to other programs for as long as the
// process runs (or until another program takes the clipboard).
#include <shell/app.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell::plugins {

class ClipboardPlugin final : public Plugin {
public:
    std::string_view name() const override { return "clipboard"; }
    // "write_text" {text} -> null; "read_text" -> the text, or null when the clipboard holds none.
    void handle(App& app, std::string_view operation, Invocation call) override;

    // Any thread: replaces the clipboard's content and returns once GTK holds the text.
    std::expected<void, std::string> write_text(App& app, std::string_view text);
    // Any thread: the clipboard's text, or none when it holds no text.
    std::optional<std::string> read_text(App& app);
};

}  // namespace shell::plugins
