#pragma once
// libcurl is not linked: curl_loader.cpp opens it the first time any of its functions is called, in
// whichever thread that is, and that first call takes tens of milliseconds (the library brings two TLS
// stacks, Kerberos, LDAP and SSH with it). The event loop must therefore never be the first caller.
#include <expected>
#include <string>

namespace shell::curl {

// Opens and starts libcurl, once per process; later calls answer at once. Fails with a text saying that
// the HTTP library could not be loaded, and why.
std::expected<void, std::string> load();

}  // namespace shell::curl
