#include "opener.hpp"
#include "text.hpp"

#include <shell/input_limits.hpp>
#include <shell/log.hpp>

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace shell::plugins {

namespace {

constexpr std::string_view kTarget = "shell::opener";
constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};

// What a browser's URL parser drops around a URL: C0 controls and the space.
std::string_view trim(std::string_view text) {
    return shell::text::trim_if(text, [](unsigned char c) { return c <= 0x20; });
}

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace

std::expected<std::string, std::string> external_url(std::string_view url) {
    if (url.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("cannot open a URL that contains a NUL character"));
    auto text = std::string(trim(url));
    if (text.empty()) return std::unexpected(std::string("cannot open an empty URL"));

    // Percent-encodings stay as written, so the handler sees the same resource the page named.
    GError* error = nullptr;
    std::unique_ptr<GUri, UriDeleter> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error));
    if (!parsed) {
        std::string reason = error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected("cannot open an invalid URL: " + reason);
    }
    gchar* lowered = g_ascii_strdown(g_uri_get_scheme(parsed.get()), -1);
    std::string scheme(lowered);
    g_free(lowered);
    if (std::ranges::find(kSchemes, scheme) == kSchemes.end())
        return std::unexpected("refusing to open a " + quote_input(scheme) +
                               ": URL: only http, https, mailto and tel links open outside the app");
    const char* host = g_uri_get_host(parsed.get());
    if ((scheme == "http" || scheme == "https") && (!host || !*host))
        return std::unexpected("cannot open an " + scheme + " URL without a host");

    // Serialising again encodes what the parser let through raw (spaces, line breaks, controls).
    gchar* serialised = g_uri_to_string(parsed.get());
    std::string result(serialised);
    g_free(serialised);
    return result;
}

std::expected<void, std::string> OpenerPlugin::open_url(std::string_view url) {
    auto checked = external_url(url);
    if (!checked) return std::unexpected(checked.error());
    // An argument vector and a PATH search: no shell ever sees the URL. Without
    // G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the handler itself, so no zombie is left behind.
    std::string program = "xdg-open";
    gchar* argv[] = {program.data(), checked->data(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
        std::string reason = error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected("cannot start xdg-open: " + reason);
    }
    return {};
}

void OpenerPlugin::handle(App&, std::string_view operation, Invocation call) {
    if (operation != "open_url") {
        call.responder.reject("unknown operation opener|" + std::string(operation));
        return;
    }
    const auto& args = call.args;
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
        call.responder.reject("opener|open_url needs a url text");
        return;
    }
    if (auto opened = open_url(args["url"].get_ref<const std::string&>()); !opened)
        call.responder.reject(opened.error());
    else
        call.responder.resolve(nullptr);
}

bool OpenerPlugin::open_external(App&, std::string_view uri) {
    auto opened = open_url(uri);
    if (!opened) log::warn(kTarget, "link not opened: {}", opened.error());
    return opened.has_value();
}

}  // namespace shell::plugins
