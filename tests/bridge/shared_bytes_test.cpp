// Sealed shared byte blocks: what a receiving process accepts, checked against real memory files, pipes and
// plain files, and the decisions on their own.

#include "shell/gtk/shared_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <vector>

namespace weft {
namespace {

using ::testing::HasSubstr;

constexpr int all_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    }
    return bytes;
}

// A memory file holding size bytes, with the given seals added.
UniqueFd memory_file(std::size_t size, int seals) {
    UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_TRUE(fd);
    std::vector<std::uint8_t> bytes = pattern(size);
    EXPECT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(size));
    if (seals != 0) {
        EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
}

TEST(SharedBytesTest, SealedBlockRoundTripsIntact) {
    for (std::size_t size :
         {std::size_t(0), std::size_t(1), std::size_t(4096), std::size_t(3 * 1024 * 1024 + 7)}) {
        std::vector<std::uint8_t> sent = pattern(size);
        auto fd = make_sealed_bytes(sent);
        ASSERT_TRUE(fd) << fd.error().message;
        auto facts = shared_bytes_facts(fd->get());
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->seals & all_seals, all_seals);
        auto block = SharedBytes::adopt(std::move(fd).value(), size);
        ASSERT_TRUE(block) << block.error().message;
        EXPECT_TRUE(std::equal(block->bytes().begin(), block->bytes().end(), sent.begin(), sent.end()))
            << size;
    }
}

TEST(SharedBytesTest, SealedBlockCannotBeChangedAfterwards) {
    std::vector<std::uint8_t> sent = pattern(100);
    auto fd = make_sealed_bytes(sent);
    ASSERT_TRUE(fd);
    const std::uint8_t byte = 1;
    EXPECT_EQ(::pwrite(fd->get(), &byte, 1, 0), -1);
    EXPECT_NE(::ftruncate(fd->get(), 10), 0);
    EXPECT_NE(::ftruncate(fd->get(), 1000), 0);
    EXPECT_EQ(::mmap(nullptr, 100, PROT_READ | PROT_WRITE, MAP_SHARED, fd->get(), 0), MAP_FAILED);
}

TEST(SharedBytesTest, RefusesBlocksThatCouldChangeOrLieAboutTheirSize) {
    struct Case {
        const char* name;
        int seals;
        std::size_t real_size;
        std::uint64_t declared_size;
        const char* error; // nullptr: accepted
    };
    const Case cases[] = {
        {"fully sealed", all_seals, 64, 64, nullptr},
        {"no seals", 0, 64, 64, "not sealed against shrink, grow, write, seal"},
        {"writable", all_seals & ~F_SEAL_WRITE, 64, 64, "not sealed against write"},
        {"can still shrink", all_seals & ~F_SEAL_SHRINK, 64, 64, "not sealed against shrink"},
        {"can still grow", all_seals & ~F_SEAL_GROW, 64, 64, "not sealed against grow"},
        {"seals still open", all_seals & ~F_SEAL_SEAL, 64, 64, "not sealed against seal"},
        {"declared larger", all_seals, 64, 65, "holds 64 bytes, the message says 65"},
        {"declared smaller", all_seals, 64, 0, "holds 64 bytes, the message says 0"},
        {"declared huge", all_seals, 64, ~std::uint64_t(0), "the message says 18446744073709551615"},
    };
    for (const Case& c : cases) {
        auto block = SharedBytes::adopt(memory_file(c.real_size, c.seals), c.declared_size);
        if (c.error == nullptr) {
            EXPECT_TRUE(block) << c.name << ": " << block.error().message;
        } else {
            ASSERT_FALSE(block) << c.name;
            EXPECT_THAT(block.error().message, HasSubstr(c.error)) << c.name;
        }
    }
}

TEST(SharedBytesTest, RefusesBlocksOverTheLimit) {
    auto block = SharedBytes::adopt(memory_file(4097, all_seals), 4097, 4096);
    ASSERT_FALSE(block);
    EXPECT_THAT(block.error().message, HasSubstr("more than the limit of 4096"));
    EXPECT_TRUE(SharedBytes::adopt(memory_file(4096, all_seals), 4096, 4096));
}

TEST(SharedBytesTest, RefusesDescriptorsThatAreNotMemoryFiles) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    UniqueFd write_end(pipe_ends[1]);
    auto from_pipe = SharedBytes::adopt(UniqueFd(pipe_ends[0]), 0);
    ASSERT_FALSE(from_pipe);
    EXPECT_THAT(from_pipe.error().message, HasSubstr("not a sealable memory file"));

    // A plain file can be changed by whoever else has it open, whatever its size says now.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    auto from_file = SharedBytes::adopt(UniqueFd(::dup(::fileno(file))), 0);
    std::fclose(file);
    EXPECT_FALSE(from_file);

    EXPECT_FALSE(SharedBytes::adopt(UniqueFd(), 0));
}

TEST(SharedBytesTest, DescriptorListMustHoldExactlyTheNamedBlock) {
    struct Case {
        std::int64_t index;
        std::size_t count;
        const char* error; // nullptr: accepted
    };
    const Case cases[] = {
        {-1, 0, nullptr},
        {0, 1, nullptr},
        {0, 0, "names descriptor 0 but its descriptor list holds 0"},
        {2, 1, "names descriptor 2 but its descriptor list holds 1"},
        {-1, 1, "holds 1 descriptors, 0 expected"},
        {0, 3, "holds 3 descriptors, 1 expected"},
        {-2, 0, "names descriptor -2"},
    };
    for (const Case& c : cases) {
        auto decision = judge_fd_list(c.index, c.count);
        if (c.error == nullptr) {
            EXPECT_TRUE(decision) << c.index << "/" << c.count;
        } else {
            ASSERT_FALSE(decision) << c.index << "/" << c.count;
            EXPECT_THAT(decision.error().message, HasSubstr(c.error));
        }
    }
}

} // namespace
} // namespace weft
