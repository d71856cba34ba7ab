// libcurl, loaded on first use instead of at start. Binding libcurl and the libraries it pulls in (two TLS
// stacks, Kerberos, LDAP, SSH) is the largest part of what the app links beyond the web view, and the
// loader does it before main runs, ahead of the first page. Here the process links no libcurl: these
// definitions of the libcurl functions the code calls open the library the first time one of them runs,
// on the thread that calls (the fetch plug-in's transfer thread opens it with load() before it reads its
// first request; the native pipeline's upload runs on a worker) and forward to it. Callers include curl.h
// as usual and see no difference; when the library cannot be opened every call fails the way libcurl's
// own calls fail, with a text that says why.
#define CURL_DISABLE_TYPECHECK  // the typecheck macros would rename the variadic functions defined here
// Hidden: the process exports its symbols (GTK's modules need that), and libcurl, which calls some of
// its own public functions, would otherwise be bound to these instead of to itself.
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

#include "curl_loader.hpp"

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

namespace {

// The soname of the ABI these headers describe.
constexpr const char* kLibrary = "libcurl.so.4";

struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_pause) easy_pause = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_strerror) multi_strerror = nullptr;
    decltype(&::curl_url_strerror) url_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_mime_init) mime_init = nullptr;
    decltype(&::curl_mime_free) mime_free = nullptr;
    decltype(&::curl_mime_addpart) mime_addpart = nullptr;
    decltype(&::curl_mime_name) mime_name = nullptr;
    decltype(&::curl_mime_filename) mime_filename = nullptr;
    decltype(&::curl_mime_type) mime_type = nullptr;
    decltype(&::curl_mime_data) mime_data = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
};

std::once_flag loaded;
CurlApi api;
bool available = false;
std::string failure;  // why the library could not be used, as every error text says

constexpr const char* kCannotLoad = "the HTTP library (libcurl) could not be loaded: ";

template <typename Function>
bool bind_symbol(void* library, Function& slot, const char* name) {
    slot = reinterpret_cast<Function>(dlsym(library, name));
    if (!slot && failure.empty()) failure = std::string(kCannotLoad) + kLibrary + " has no " + name;
    return slot != nullptr;
}

// Every function or none: a partial table would fail somewhere in the middle of a transfer.
const CurlApi* curl() {
    std::call_once(loaded, [] {
        void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            failure = std::string(kCannotLoad) + (why ? why : kLibrary);
            return;
        }
        bool all = true;
#define BIND_CURL(field, name) all = bind_symbol(library, api.field, #name) && all
        BIND_CURL(global_init, curl_global_init);
        BIND_CURL(easy_init, curl_easy_init);
        BIND_CURL(easy_setopt, curl_easy_setopt);
        BIND_CURL(easy_perform, curl_easy_perform);
        BIND_CURL(easy_cleanup, curl_easy_cleanup);
        BIND_CURL(easy_getinfo, curl_easy_getinfo);
        BIND_CURL(easy_pause, curl_easy_pause);
        BIND_CURL(easy_strerror, curl_easy_strerror);
        BIND_CURL(multi_strerror, curl_multi_strerror);
        BIND_CURL(url_strerror, curl_url_strerror);
        BIND_CURL(slist_append, curl_slist_append);
        BIND_CURL(slist_free_all, curl_slist_free_all);
        BIND_CURL(free, curl_free);
        BIND_CURL(url, curl_url);
        BIND_CURL(url_cleanup, curl_url_cleanup);
        BIND_CURL(url_get, curl_url_get);
        BIND_CURL(url_set, curl_url_set);
        BIND_CURL(mime_init, curl_mime_init);
        BIND_CURL(mime_free, curl_mime_free);
        BIND_CURL(mime_addpart, curl_mime_addpart);
        BIND_CURL(mime_name, curl_mime_name);
        BIND_CURL(mime_filename, curl_mime_filename);
        BIND_CURL(mime_type, curl_mime_type);
        BIND_CURL(mime_data, curl_mime_data);
        BIND_CURL(multi_init, curl_multi_init);
        BIND_CURL(multi_add_handle, curl_multi_add_handle);
        BIND_CURL(multi_remove_handle, curl_multi_remove_handle);
        BIND_CURL(multi_perform, curl_multi_perform);
        BIND_CURL(multi_cleanup, curl_multi_cleanup);
        BIND_CURL(multi_info_read, curl_multi_info_read);
        BIND_CURL(multi_poll, curl_multi_poll);
        BIND_CURL(multi_wakeup, curl_multi_wakeup);
#undef BIND_CURL
        // Started here too, inside the once: the first call may come from any thread, and libcurl's own
        // start must not run twice at once. It stays loaded for the life of the process, as a linked one
        // would.
        if (all && api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK && failure.empty())
            failure = std::string(kCannotLoad) + "it failed to start";
        available = all && failure.empty();
    });
    return available ? &api : nullptr;
}

}  // namespace

namespace shell::curl {

std::expected<void, std::string> load() {
    if (::curl()) return {};
    return std::unexpected(failure);
}

}  // namespace shell::curl

extern "C" {

CURLcode curl_global_init(long flags) {
    auto* c = curl();
    return c ? c->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    auto* c = curl();
    return c ? c->easy_init() : nullptr;
}

// The option's number says which type its one argument has; that argument is passed on as that type.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    auto* c = curl();
    if (!c) return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = c->easy_setopt(handle, option, va_arg(arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = c->easy_setopt(handle, option, va_arg(arguments, curl_off_t));
    else  // data, callback and blob pointers alike
        result = c->easy_setopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

// Every information's argument is a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    auto* c = curl();
    if (!c) return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    auto result = c->easy_getinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

CURLcode curl_easy_perform(CURL* handle) {
    auto* c = curl();
    return c ? c->easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
    if (auto* c = curl()) c->easy_cleanup(handle);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
    auto* c = curl();
    return c ? c->easy_pause(handle, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    auto* c = curl();
    return c ? c->easy_strerror(code) : failure.c_str();
}

const char* curl_multi_strerror(CURLMcode code) {
    auto* c = curl();
    return c ? c->multi_strerror(code) : failure.c_str();
}

const char* curl_url_strerror(CURLUcode code) {
    auto* c = curl();
    return c ? c->url_strerror(code) : failure.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    auto* c = curl();
    return c ? c->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (auto* c = curl()) c->slist_free_all(list);
}

void curl_free(void* pointer) {
    if (auto* c = curl()) c->free(pointer);
}

CURLU* curl_url(void) {
    auto* c = curl();
    return c ? c->url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    if (auto* c = curl()) c->url_cleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    auto* c = curl();
    return c ? c->url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    auto* c = curl();
    return c ? c->url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

curl_mime* curl_mime_init(CURL* handle) {
    auto* c = curl();
    return c ? c->mime_init(handle) : nullptr;
}

void curl_mime_free(curl_mime* mime) {
    if (auto* c = curl()) c->mime_free(mime);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
    auto* c = curl();
    return c ? c->mime_addpart(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
    auto* c = curl();
    return c ? c->mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
    auto* c = curl();
    return c ? c->mime_filename(part, filename) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_type(curl_mimepart* part, const char* mimetype) {
    auto* c = curl();
    return c ? c->mime_type(part, mimetype) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size) {
    auto* c = curl();
    return c ? c->mime_data(part, data, size) : CURLE_FAILED_INIT;
}

CURLM* curl_multi_init(void) {
    auto* c = curl();
    return c ? c->multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    auto* c = curl();
    return c ? c->multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    auto* c = curl();
    return c ? c->multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    auto* c = curl();
    return c ? c->multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    auto* c = curl();
    return c ? c->multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    auto* c = curl();
    return c ? c->multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int extra_count, int timeout_ms, int* ready) {
    auto* c = curl();
    return c ? c->multi_poll(multi, extra, extra_count, timeout_ms, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    auto* c = curl();
    return c ? c->multi_wakeup(multi) : CURLM_INTERNAL_ERROR;
}

}  // extern "C"
