/*
 * Serves the embedded assets to WebKit on the app's own URI scheme. request_path reduces a request
 * URI to a path on host localhost; serve looks the path up in the asset table and, for HTML, adds
 * a Content-Security-Policy header and swaps each nonce marker for a fresh nonce attribute;
 * on_scheme_request turns the resulting Response into a WebKit response backed by a memory stream.
 * register_app_scheme installs that handler and marks the scheme secure and CORS-enabled.
 */
#include "scheme.hpp"

#include "app_impl.hpp"

#include <shell/log.hpp>

#include <random>

namespace shell::scheme {

namespace {

constexpr std::string_view kNonceMarker = "data-shell-nonce";

}  // namespace

std::string request_path(std::string_view uri, std::string_view scheme) {
    std::string prefix = std::string(scheme) + "://localhost";
    if (!uri.starts_with(prefix)) return {};
    auto rest = uri.substr(prefix.size());
    if (rest.empty()) return "/";
    if (rest.front() != '/') return {};  // another host, a port or user information
    auto end = rest.find_first_of("?#");
    return std::string(rest.substr(0, end));
}

// 22 characters from a 62-letter alphabet, drawn from a per-thread engine that is seeded once per
// thread from std::random_device.
std::string fresh_nonce() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string nonce;
    for (int i = 0; i < 22; ++i) nonce += kAlphabet[engine() % (sizeof(kAlphabet) - 1)];
    return nonce;
}

Response serve(const AssetTable& table, const CspPolicy& policy, std::string_view path, std::string_view nonce) {
    Response response;
    const Asset* asset = find_asset(table, path);
    if (!asset) {
        response.status = 404;
        response.mime = "text/plain";
        response.body = "not found";
        return response;
    }
    response.mime = std::string(asset->mime);
    response.body = asset->bytes;
    // Only HTML gets a policy header; other assets go out as the table's bytes with no copy.
    if (asset->mime != "text/html") return response;

    std::string_view used_nonce;
    if (asset->bytes.find(kNonceMarker) != std::string_view::npos) {
        response.owned_body = std::string(asset->bytes);
        const std::string attribute = "nonce=\"" + std::string(nonce) + "\"";
        // Each next search starts past the attribute just inserted, so the written text is never
        // scanned again.
        for (auto at = response.owned_body.find(kNonceMarker); at != std::string::npos;
             at = response.owned_body.find(kNonceMarker, at + attribute.size()))
            response.owned_body.replace(at, kNonceMarker.size(), attribute);
        // used_nonce stays empty when the page has no marker, so render_csp then receives no
        // nonce.
        used_nonce = nonce;
    }
    response.headers.emplace_back("Content-Security-Policy",
                                  render_csp(policy, table.script_hashes, inline_hashes_for(table, path), used_nonce));
    return response;
}

}  // namespace shell::scheme

namespace shell {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App::Impl*>(data);
    auto path = scheme::request_path(webkit_uri_scheme_request_get_uri(request), app->context.scheme);
    // A URI off this scheme or host gets the same 404 that serve gives for an unknown path,
    // without any table lookup.
    auto response = path.empty() ? scheme::Response{404, "text/plain", {}, "not found", {}}
                                 : scheme::serve(*app->context.assets, app->context.csp, path, scheme::fresh_nonce());
    GInputStream* stream;
    gsize size = response.body.size();
    if (response.owned_body.empty()) {
        // Table bytes live for the whole process: no copy.
        stream = g_memory_input_stream_new_from_data(response.body.data(), static_cast<gssize>(size), nullptr);
    } else {
        // A rewritten page is moved to the heap and attached to the stream's data, so it is
        // deleted when the stream is finalized rather than when this function returns.
        auto* copy = new std::string(std::move(response.owned_body));
        size = copy->size();
        stream = g_memory_input_stream_new_from_data(copy->data(), static_cast<gssize>(size), nullptr);
        g_object_set_data_full(
            G_OBJECT(stream), "body", copy, +[](gpointer p) { delete static_cast<std::string*>(p); });
    }
    auto* scheme_response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(scheme_response, static_cast<guint>(response.status),
                                          response.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(scheme_response, response.mime.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response.mime.c_str());
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(scheme_response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, scheme_response);
    g_object_unref(scheme_response);
}

}  // namespace

// app is passed as user data with no destroy notify, so it must outlive every request the web
// context can still dispatch to on_scheme_request.
void register_app_scheme(App::Impl& app) {
    webkit_web_context_register_uri_scheme(app.web_context, app.context.scheme.c_str(), on_scheme_request, &app,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(app.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app.context.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.context.scheme.c_str());
}

}  // namespace shell
