#include "http.hpp"

#include "http_engine.hpp"
#include "http_scope.hpp"

#include <shell/input_limits.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace shell::plugins {

namespace {

std::optional<std::uint64_t> request_id(const Json& args) {
    if (!args.is_object()) return std::nullopt;
    auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_unsigned()) return std::nullopt;
    return rid->get<std::uint64_t>();
}

// Answers the page from the transfer thread; the responder posts the answer to the event loop.
http::Reply answer_with(Responder responder) {
    return [responder = std::move(responder)](std::expected<Json, std::string> result) mutable {
        if (result)
            responder.resolve(std::move(*result));
        else
            responder.reject(result.error());
    };
}

}  // namespace

HttpPlugin::HttpPlugin(http::EngineOptions options) : m_options(std::move(options)) {}
HttpPlugin::~HttpPlugin() = default;

std::expected<void, std::string> HttpPlugin::initialize(App& app) {
    m_scope = app.context().capability.http_scope;
    auto engine = http::TransferEngine::create(m_options);
    if (!engine) return std::unexpected(engine.error());
    m_engine = std::move(*engine);
    return {};
}

void HttpPlugin::handle(App&, std::string_view operation, Invocation call) {
    if (!m_engine) return call.responder.reject("the http plug-in is not running");
    const bool raw_bytes = call.bytes_payload && call.args.is_binary();
    if (operation == "fetch") {
        // Read on the transfer thread: the URL check is the first call into libcurl, which opens it.
        http::TransferEngine::Preparation prepare;
        if (raw_bytes)
            prepare = [frame = std::move(call.args.get_binary()), scope = std::span(m_scope), held = &m_held,
                       window = call.window]() mutable {
                return http::parse_framed_request(std::vector<std::uint8_t>(std::move(frame)), scope, held, window);
            };
        else
            prepare = [args = std::move(call.args), scope = std::span(m_scope)] {
                return http::parse_request(args, scope);
            };
        return m_engine->start(call.window, std::move(prepare), answer_with(std::move(call.responder)));
    }
    if (operation == "fetch_piece") {
        // A large request body comes after its request, in pieces that cross the bridge side by side
        // (one large message crosses several times slower), while the transfer already sends the first.
        if (!raw_bytes) return call.responder.reject("http|fetch_piece needs the piece as bytes");
        auto piece = http::parse_body_piece(std::vector<std::uint8_t>(std::move(call.args.get_binary())));
        if (!piece) return call.responder.reject(piece.error());
        return m_engine->deliver_piece(piece->rid, call.window, piece->index, std::move(piece->bytes),
                                       answer_with(std::move(call.responder)));
    }
    if (operation == "release_held") {
        auto held = call.args.is_object() ? call.args.find("held") : call.args.end();
        if (!call.args.is_object() || held == call.args.end() || !held->is_number_unsigned())
            return call.responder.reject("http|release_held needs the held bytes' number (held)");
        return call.responder.resolve(m_held.release(held->get<std::uint64_t>(), call.window));
    }
    if (operation == "held_count") return call.responder.resolve(m_held.count(call.window));
    auto rid = request_id(call.args);
    if (!rid) return call.responder.reject("http|" + quote_input(operation) + " needs a request id (rid)");
    if (operation == "fetch_send") return m_engine->send(*rid, call.window, answer_with(std::move(call.responder)));
    if (operation == "fetch_read_body") {
        // Each chunk crosses as a plain text, "1" (the body's end) or "0" then its base64: a JSON reader
        // pass over a megabyte of text on the page would cost as much as decoding it.
        return m_engine->read_body(
            *rid, call.window,
            [responder = std::move(call.responder)](std::expected<Json, std::string> result) mutable {
                if (!result) return responder.reject(result.error());
                auto data = result->find("data");
                if (data == result->end() || !data->is_string()) return responder.resolve(std::move(*result));
                auto text = std::move(data->get_ref<std::string&>());
                text.insert(0, 1, result->value("done", false) ? '1' : '0');
                responder.resolve_text(std::move(text));
            });
    }
    if (operation == "fetch_cancel" || operation == "fetch_cancel_body")
        return m_engine->cancel(*rid, call.window, answer_with(std::move(call.responder)));
    call.responder.reject("unknown operation http|" + quote_input(operation));
}

void HttpPlugin::on_page_unloaded(App&, std::string_view window) {
    if (m_engine) m_engine->cancel_owner(std::string(window));
    m_held.release_owner(window);
}

void HttpPlugin::on_exit(App&) { m_engine.reset(); }

}  // namespace shell::plugins
