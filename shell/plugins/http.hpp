#pragma once
// The HTTP fetch plug-in ("http"): the pages' fetch, sent by libcurl from the native side so that it is
// limited to the capability's URL scope. Operations (all keyed by the request id of the calling window):
//   fetch {method, url, headers: [[name, value]...], body?: base64}  -> {rid}   (refused URLs never connect)
//   fetch as raw bytes: [u32 LE n][n bytes: that JSON with "body": ""][the body's bytes] -> {rid}
//                       (the cheap form for large bodies: no JSON string or base64 of the body here;
//                       it may declare pieces of the body that come after it, see parse_framed_request)
//   fetch_piece as raw bytes: [u32 LE n][n bytes: {rid, index}][the piece's bytes] -> null
//                       (the transfer has started; it sends each piece once the bytes before it are out)
//   fetch_send {rid}         -> {status, statusText, url, headers, data: base64, done}
//   fetch_read_body {rid}    -> "0<base64>", or "1<base64>" at the body's end, as a text answer (waits
//                               until bytes arrive or the body ends)
//   fetch_cancel {rid}, fetch_cancel_body {rid}  -> null   (end the transfer at once)
//   release_held {held}      -> true when the window held those bytes, false otherwise
//   held_count               -> how many held bytes the window has not released
// The raw-bytes form may name bytes held for the window (see held() and parse_framed_request).
#include "http_engine.hpp"
#include "http_held.hpp"

#include <shell/app.hpp>

#include <memory>
#include <vector>

namespace shell::plugins {

class HttpPlugin final : public Plugin {
public:
    explicit HttpPlugin(http::EngineOptions options = {});
    ~HttpPlugin() override;
    std::string_view name() const override { return "http"; }
    // Takes the URL scope from the application's capability and starts the transfer thread.
    std::expected<void, std::string> initialize(App& app) override;
    void handle(App& app, std::string_view operation, Invocation invocation) override;
    // Ends the window's transfers: nothing of its old page will read them.
    void on_page_unloaded(App& app, std::string_view window) override;
    void on_exit(App& app) override;

    // Bytes held for a window's page, for its fetch bodies to name; the window's are released when its
    // page goes. Thread-safe.
    http::HeldBytes& held() { return m_held; }

private:
    http::EngineOptions m_options;
    // The transfer thread reads the scope and the held bytes while it prepares a request: they are
    // declared before the engine so that they outlive it, whose destruction joins that thread.
    std::vector<UrlScopeEntry> m_scope;
    http::HeldBytes m_held;
    std::unique_ptr<http::TransferEngine> m_engine;
};

}  // namespace shell::plugins
