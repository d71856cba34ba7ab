#pragma once
// The names by which pages reach the shell. The application's build gives them (embed-scripts.mjs
// --names), so that its pages keep the names they were written for; the page-side modules are built
// with the same ones (shell/js/names.ts).
#include <string_view>

namespace shell {

struct PageNames {
    std::string_view message_handler;   // window.webkit.messageHandlers.<name>
    std::string_view internals_global;  // the page global of command calls and events
    std::string_view api_global;        // the script interface object of pages that bundle no modules
    std::string_view event_prefix;      // window events: <prefix>window-moved, ...
};

// The names this shell's page scripts were built with.
const PageNames& page_names();

}  // namespace shell
