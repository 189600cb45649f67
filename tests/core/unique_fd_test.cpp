#include "core/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

bool isOpenDescriptor(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// A pipe's read end, so that a test can see whether the owner has closed its write end: the
// read end then reports the end of the data.
struct Pipe {
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            readEnd.reset(ends[0]);
            writeEnd = ends[1];
        }
    }
    bool writeEndClosed() const
    {
        char byte;
        return ::read(readEnd.get(), &byte, 1) == 0;
    }
    UniqueFd readEnd;
    int writeEnd = -1;
};

TEST(UniqueFd, ClosesWhatItHoldsWhenItGoes)
{
    Pipe fds;
    ASSERT_TRUE(fds.readEnd.isOpen());
    {
        const UniqueFd owner(fds.writeEnd);
        EXPECT_EQ(owner.get(), fds.writeEnd);
        EXPECT_FALSE(fds.writeEndClosed());
    }
    EXPECT_TRUE(fds.writeEndClosed());
}

TEST(UniqueFd, MoveLeavesTheSourceEmptyAndClosesOnce)
{
    Pipe fds;
    ASSERT_TRUE(fds.readEnd.isOpen());
    UniqueFd target;
    {
        UniqueFd source(fds.writeEnd);
        UniqueFd middle(std::move(source));
        EXPECT_FALSE(source.isOpen());
        target = std::move(middle);
        EXPECT_FALSE(middle.isOpen());
    }
    // The emptied owners went without closing the descriptor that moved on.
    EXPECT_EQ(target.get(), fds.writeEnd);
    EXPECT_TRUE(isOpenDescriptor(fds.writeEnd));
    EXPECT_FALSE(fds.writeEndClosed());
    target = UniqueFd();
    EXPECT_TRUE(fds.writeEndClosed());
}

TEST(UniqueFd, ResetClosesTheOldOneAndKeepsTheNew)
{
    Pipe first;
    Pipe second;
    ASSERT_TRUE(first.readEnd.isOpen() && second.readEnd.isOpen());
    UniqueFd owner(first.writeEnd);
    owner.reset(second.writeEnd);
    EXPECT_TRUE(first.writeEndClosed());
    EXPECT_FALSE(second.writeEndClosed());
    // Given what it already holds, it keeps it open.
    owner.reset(owner.get());
    EXPECT_FALSE(second.writeEndClosed());
    owner.reset();
    EXPECT_FALSE(owner.isOpen());
    EXPECT_TRUE(second.writeEndClosed());
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverOpen)
{
    Pipe fds;
    ASSERT_TRUE(fds.readEnd.isOpen());
    int released = -1;
    {
        UniqueFd owner(fds.writeEnd);
        released = owner.release();
        EXPECT_FALSE(owner.isOpen());
    }
    EXPECT_EQ(released, fds.writeEnd);
    EXPECT_FALSE(fds.writeEndClosed());
    ::close(released);
    EXPECT_TRUE(fds.writeEndClosed());
}

TEST(UniqueFd, CloseReportsTheResultAndLeavesItEmpty)
{
    Pipe fds;
    ASSERT_TRUE(fds.readEnd.isOpen());
    UniqueFd owner(fds.writeEnd);
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner.isOpen());
    EXPECT_TRUE(fds.writeEndClosed());
    // Nothing left to close: the system's answer comes back as it is.
    EXPECT_EQ(owner.close(), EBADF);
}

} // namespace
