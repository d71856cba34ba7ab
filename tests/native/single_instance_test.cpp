// The lock and socket that keep one running application per data folder, with the holder answering on
// this thread's main context and the later start claiming from another thread, as two processes would.
#include "single_instance.hpp"
#include "temp_folder.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

using shell::Activation;
using shell::SingleInstance;
using test_support::TempFolder;

namespace {

using Claim = std::expected<std::unique_ptr<SingleInstance>, std::string>;

// Claims from another thread while this one runs the main context, where a holder answers; `between`
// runs after each iteration of the context.
Claim claim_beside_loop(
    const std::string& folder, const Activation& activation, const std::function<void()>& between = [] {}) {
    std::promise<Claim> promise;
    auto claimed = promise.get_future();
    std::thread claimer([&] {
        promise.set_value(SingleInstance::claim(folder, "test", activation));
        g_main_context_wakeup(nullptr);
    });
    while (claimed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        g_main_context_iteration(nullptr, TRUE);
        between();
    }
    claimer.join();
    return claimed.get();
}

std::unique_ptr<SingleInstance> holder_of(const std::string& folder) {
    auto claimed = SingleInstance::claim(folder, "test", {});
    if (!claimed) ADD_FAILURE() << claimed.error();
    if (claimed && !*claimed) ADD_FAILURE() << "the first claim of a folder was handed over";
    return claimed ? std::move(*claimed) : nullptr;
}

}  // namespace

TEST(SingleInstance, LaterClaimHandsItsActivationToTheHolderAndTakesNothing) {
    TempFolder folder("instance");
    auto holder = holder_of(folder.path());
    ASSERT_TRUE(holder);
    std::vector<std::string> heard;
    holder->serve([&](const Activation& activation) {
        heard.push_back(activation.startup_id);
        return true;
    });

    for (const char* id : {"launcher-7_TIME123456", ""}) {
        auto later = claim_beside_loop(folder.path(), Activation{id});
        ASSERT_TRUE(later.has_value()) << later.error();
        EXPECT_EQ(*later, nullptr) << "a later claim of a held folder must not become a holder";
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"launcher-7_TIME123456", ""}));
}

TEST(SingleInstance, HolderThatDoesNotAnswerFailsTheLaterClaimAndItsEndFreesTheFolder) {
    TempFolder folder("instance");
    auto holder = holder_of(folder.path());
    ASSERT_TRUE(holder);

    // Listening but never served: the later start is left without an answer for all its patience.
    auto later = SingleInstance::claim(folder.path(), "test", {}, std::chrono::milliseconds(300));
    ASSERT_FALSE(later.has_value());
    EXPECT_NE(later.error().find("does not answer"), std::string::npos) << later.error();

    holder.reset();
    auto next = SingleInstance::claim(folder.path(), "test", {}, std::chrono::milliseconds(300));
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_NE(*next, nullptr) << "the folder of a holder that ended is free";
}

TEST(SingleInstance, HolderThatIsEndingLetsTheLaterClaimWaitAndTakeTheFolder) {
    TempFolder folder("instance");
    auto holder = holder_of(folder.path());
    ASSERT_TRUE(holder);
    int declined = 0;
    holder->serve([&](const Activation&) {
        ++declined;
        return false;
    });
    // The holder ends once it has turned the start down, as an application that was closing does.
    auto later = claim_beside_loop(folder.path(), {}, [&] {
        if (declined > 0) holder.reset();
    });
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_NE(*later, nullptr) << "the later start must hold the folder once the ending holder is gone";
    EXPECT_EQ(declined, 1);
}

TEST(SingleInstance, SocketLeftByACrashedHolderIsReplaced) {
    TempFolder folder("instance");
    // What a killed holder leaves: its lock file and a socket file nobody listens on.
    test_support::write_file(folder.path() / "instance.lock", "");
    auto stale_path = SingleInstance::socket_path(folder.path(), "test");
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(stale);
    ASSERT_TRUE(std::filesystem::exists(stale_path));

    auto holder = holder_of(folder.path());
    ASSERT_TRUE(holder);
    int activations = 0;
    holder->serve([&](const Activation&) {
        ++activations;
        return true;
    });
    auto later = claim_beside_loop(folder.path(), {});
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_EQ(*later, nullptr);
    EXPECT_EQ(activations, 1);

    holder->stop_serving();
    EXPECT_FALSE(std::filesystem::exists(stale_path)) << "an instance that stops serving takes its socket away";
}

TEST(SingleInstance, FolderTooDeepForASocketAddressIsNamedByItsRealPath) {
    TempFolder base("instance");
    auto deep = base.path() / std::string(120, 'd');
    std::filesystem::create_directories(deep);
    auto other = base.path() / std::string(120, 'e');
    std::filesystem::create_directories(other);
    auto link = base.path() / "link";
    std::filesystem::create_directory_symlink(deep, link);
    auto long_link = link / ".." / std::string(120, 'd');

    auto path = SingleInstance::socket_path(deep, "test");
    EXPECT_LT(path.size(), sizeof(sockaddr_un::sun_path));
    EXPECT_TRUE(path.starts_with(std::string(g_get_user_runtime_dir()) + "/test-")) << path;
    EXPECT_EQ(SingleInstance::socket_path(long_link, "test"), path) << "another spelling of the same folder";
    EXPECT_NE(SingleInstance::socket_path(other, "test"), path);

    // And the two starts find each other through it.
    auto holder = holder_of(deep);
    ASSERT_TRUE(holder);
    int activations = 0;
    holder->serve([&](const Activation&) {
        ++activations;
        return true;
    });
    auto later = claim_beside_loop(long_link, {});
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_EQ(*later, nullptr);
    EXPECT_EQ(activations, 1);
}
