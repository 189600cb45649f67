// The notify protocol spoken to a fake service manager on an abstract socket: every state
// arrives as one datagram, and one socket stays open for the life of the process instead of one
// per watchdog ping, and still reaches a manager that makes its socket anew.
#include "service/service_notifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The process's open descriptors and what each one is ("socket:[1234]", a path, ...), without
// the one that reads the list.
std::map<std::string, std::string> openDescriptors()
{
    std::map<std::string, std::string> descriptors;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && !target.string().starts_with("/proc/"))
            descriptors[entry.path().filename().string()] = target.string();
    }
    return descriptors;
}

TEST(ServiceNotifier, SendsEachStateOnOneSocketKeptOpen)
{
    const std::string name = "chengyu-notify-test-" + std::to_string(::getpid());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Abstract: a zero byte, then the name, without a closing zero.
    std::copy(name.begin(), name.end(), address.sun_path + 1);
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const auto bindManager = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), length), 0);
        const timeval wait {5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return fd;
    };
    int manager = bindManager();
    ASSERT_GE(manager, 0);
    ::setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1);

    const auto before = openDescriptors();
    notifyServiceManager("READY=1");
    const auto afterFirst = openDescriptors();
    for (int i = 0; i < 3; ++i)
        notifyServiceManager("WATCHDOG=1");
    notifyServiceManager("STOPPING=1");
    const auto afterAll = openDescriptors();

    std::vector<std::string> received;
    char buffer[256];
    for (int i = 0; i < 5; ++i) {
        const ssize_t size = ::recv(manager, buffer, sizeof buffer, 0);
        ASSERT_GT(size, 0) << "message " << i;
        received.emplace_back(buffer, size_t(size));
    }
    EXPECT_EQ(received, (std::vector<std::string> {"READY=1", "WATCHDOG=1", "WATCHDOG=1", "WATCHDOG=1", "STOPPING=1"}));

    // The first state opened one socket, and the later ones used that very socket.
    std::vector<std::string> opened;
    std::string ours;
    for (const auto &[fd, target] : afterFirst) {
        if (!before.contains(fd)) {
            opened.push_back(target);
            ours = fd;
        }
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().rfind("socket:", 0), 0u) << opened.front();
    EXPECT_EQ(afterAll, afterFirst);

    // The manager makes its socket anew under the same name (as after a re-execution): the
    // next ping still reaches it, on the same socket of ours.
    ::close(manager);
    manager = bindManager();
    ASSERT_GE(manager, 0);
    notifyServiceManager("WATCHDOG=1");
    const ssize_t size = ::recv(manager, buffer, sizeof buffer, 0);
    ASSERT_GT(size, 0);
    EXPECT_EQ(std::string(buffer, size_t(size)), "WATCHDOG=1");
    EXPECT_EQ(openDescriptors()[ours], afterFirst.at(ours));
    ::close(manager);
}

} // namespace
