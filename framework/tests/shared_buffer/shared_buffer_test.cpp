#include "framework/shared_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

using vexo::fw::SharedBuffer;

std::vector<std::uint8_t> read_all(const SharedBuffer& buffer) {
    std::vector<std::uint8_t> bytes(buffer.size());
    EXPECT_EQ(pread(buffer.fd(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    return bytes;
}

// What the page's process maps holds the parts one after the other, and can be neither changed
// nor cut short by the program afterwards: a private mapping of it is the page's own copy.
TEST(SharedBuffer, HoldsThePartsInOrderSealed) {
    const std::vector<std::uint8_t> head{0, 0, 0, 2, 0, 0, 0, 1}, rows{1, 2, 3, 4, 5, 6, 7, 8};
    auto made = SharedBuffer::create({head, rows});
    ASSERT_TRUE(made.ok()) << made.error();
    SharedBuffer buffer = std::move(made).value();
    ASSERT_TRUE(buffer);
    std::vector<std::uint8_t> want = head;
    want.insert(want.end(), rows.begin(), rows.end());
    EXPECT_EQ(read_all(buffer), want);

    EXPECT_EQ(ftruncate(buffer.fd(), 4), -1);
    EXPECT_EQ(pwrite(buffer.fd(), "x", 1, 0), -1);
    EXPECT_EQ(mmap(nullptr, buffer.size(), PROT_READ | PROT_WRITE, MAP_SHARED, buffer.fd(), 0), MAP_FAILED);
    void* own = mmap(nullptr, buffer.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE, buffer.fd(), 0);
    ASSERT_NE(own, MAP_FAILED);
    static_cast<std::uint8_t*>(own)[0] = 9;
    munmap(own, buffer.size());
    EXPECT_EQ(read_all(buffer), want);
}

TEST(SharedBuffer, RefusesNothingAndMovesItsFile) {
    EXPECT_FALSE(SharedBuffer::create({}).ok());
    const std::vector<std::uint8_t> one{7};
    SharedBuffer first = std::move(SharedBuffer::create({one})).value();
    const int fd = first.fd();
    SharedBuffer second = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(second.fd(), fd);
    second = SharedBuffer();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with its last owner
}

}  // namespace
