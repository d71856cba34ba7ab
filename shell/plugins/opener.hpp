#pragma once
// Opens links in the system's default handler. Only http, https, mailto and tel URLs leave the app,
// and the handler (xdg-open, looked up in PATH) is started without a shell, the URL as one argument,
// so no character of a URL is ever interpreted.
#include <shell/app.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace shell::plugins {

// The form of `url` handed to the handler (surrounding whitespace removed; spaces and control
// characters inside percent-encoded), or the text that says why it is refused.
std::expected<std::string, std::string> external_url(std::string_view url);

class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }
    // "open_url" {url}: null once the handler was started.
    void handle(App& app, std::string_view operation, Invocation call) override;
    // Links with target "_blank": taken when the handler was started.
    bool open_external(App& app, std::string_view uri) override;

    // Any thread. Checks the URL, then starts the handler without waiting for it.
    std::expected<void, std::string> open_url(std::string_view url);
};

}  // namespace shell::plugins
