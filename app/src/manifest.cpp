#include "manifest.hpp"

#include "embedded_assets.hpp"

namespace tamberlo {

namespace {

// The origins of the fetch scope and their WebSocket equivalents: the page's own fetch, XMLHttpRequest,
// sendBeacon and WebSocket reach no host that the shell's fetch would refuse (the live-transcription
// socket goes to the backend, which is in the scope).
std::vector<std::string> scoped_connect_sources(const std::vector<shell::UrlScopeEntry>& scope) {
    std::vector<std::string> sources;
    for (const auto& entry : scope) {
        const bool secure = entry.scheme == "https";
        const int default_port = secure ? 443 : 80;
        std::string port = !entry.port ? ":*" : *entry.port == default_port ? "" : ":" + std::to_string(*entry.port);
        sources.push_back(entry.scheme + "://" + entry.host + port);
        sources.push_back(std::string(secure ? "wss" : "ws") + "://" + entry.host + port);
    }
    return sources;
}

shell::CspPolicy content_security_policy(const shell::Capability& capability) {
    // "ipc:" names the bridge's channel and "tamberlo:" the scheme the pages are served from.
    std::vector<std::string> connect = {"'self'", "ipc:", "tamberlo:"};
    for (auto& source : scoped_connect_sources(capability.http_scope)) connect.push_back(std::move(source));
    return {
        {"default-src", {"'self'", "ipc:", "tamberlo:", "'unsafe-inline'", "'unsafe-eval'", "data:", "blob:"}},
        {"connect-src", std::move(connect)},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"font-src", {"'self'", "data:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"media-src", {"'self'", "blob:", "mediastream:"}},
    };
}

shell::Capability page_capability() {
    shell::Capability capability;
    capability.windows = {"main", "overlay", "panel"};
    const char* granted[] = {
        // app information
        "app|version",
        "app|name",
        "app|identifier",
        // events
        "event|listen",
        "event|unlisten",
        "event|emit",
        "event|emit_to",
        // window queries
        "window|inner_position",
        "window|outer_position",
        "window|inner_size",
        "window|outer_size",
        "window|scale_factor",
        "window|is_visible",
        "window|is_focused",
        "window|is_decorated",
        "window|is_resizable",
        "window|is_maximized",
        "window|is_minimized",
        "window|title",
        // window control
        "window|show",
        "window|hide",
        "window|set_focus",
        "window|center",
        "window|start_dragging",
        // clipboard
        "clipboard|read_text",
        "clipboard|write_text",
        // system-wide shortcut
        "global-shortcut|register",
        "global-shortcut|unregister",
        "global-shortcut|capture_keyboard",
        "global-shortcut|release_keyboard",
        // HTTP fetch (limited to the scope below)
        "http|fetch",
        "http|fetch_send",
        "http|fetch_cancel",
        "http|fetch_read_body",
        "http|fetch_cancel_body",
        "http|fetch_piece",
        "http|release_held",
        "http|held_count",
        // notifications
        "notification|is_permission_granted",
        "notification|request_permission",
        "notification|notify",
        // URL opening
        "opener|open_url",
        // key-value store
        "store|load",
        "store|get_store",
        "store|get",
        "store|set",
        "store|has",
        "store|delete",
        "store|clear",
        "store|reset",
        "store|keys",
        "store|values",
        "store|entries",
        "store|length",
        "store|reload",
        "store|save",
    };
    for (const char* permission : granted) capability.permissions.emplace(permission);
    capability.http_scope = {
        {"https", std::string(kDefaultBackendHost), 443},
        {"http", std::string(kLoopbackHost), std::nullopt},
    };
    return capability;
}

shell::WindowOptions main_window() {
    shell::WindowOptions window;
    window.label = "main";
    window.page = "index.html";
    window.title = "Tamberlo";
    window.size = {1200, 900};
    window.min_size = shell::Size{900, 700};
    window.center = true;
    return window;
}

// 16 x 16, fully opaque: a violet tile with a lighter dot, drawn here so that no file is needed.
std::vector<unsigned char> default_icon() {
    constexpr int kSize = 16;
    std::vector<unsigned char> pixels;
    pixels.reserve(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            int dx = 2 * x - 15, dy = 2 * y - 15;
            bool dot = dx * dx + dy * dy <= 49;
            pixels.insert(pixels.end(),
                          {static_cast<unsigned char>(dot ? 0xf9 : 0x7c), static_cast<unsigned char>(dot ? 0xa8 : 0x3a),
                           static_cast<unsigned char>(dot ? 0xd4 : 0xed), 0xff});
        }
    }
    return pixels;
}

}  // namespace

shell::Context make_context() {
    shell::Context context;
    context.info = {"Tamberlo", "2.6.0", "com.tamberlo.app"};
    context.windows = {main_window()};
    context.capability = page_capability();
    context.csp = content_security_policy(context.capability);
    context.assets = &embedded_assets();
    context.scheme = "tamberlo";
    context.default_icon_rgba = default_icon();
    context.default_icon_width = 16;
    return context;
}

}  // namespace tamberlo
