#pragma once
// A plug-in registered under its name whose operations this build does not offer yet: every call is
// refused with a text, so the pages see a failure instead of a silent success.
#include <shell/app.hpp>

#include <string>

namespace shell::plugins {

class PendingPlugin final : public Plugin {
public:
    explicit PendingPlugin(std::string name) : m_name(std::move(name)) {}
    std::string_view name() const override { return m_name; }
    void handle(App&, std::string_view operation, Invocation call) override {
        call.responder.reject(m_name + "|" + std::string(operation) + " is not available in this build yet");
    }

private:
    std::string m_name;
};

}  // namespace shell::plugins
