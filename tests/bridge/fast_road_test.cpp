// The UI side's checks on fast-road calls, on real user messages: a call is taken only with the shell's
// version, its exact parameters, a descriptor list holding exactly its block, and a block that is a sealed
// memory file of the declared size. Everything else is refused with its reason.

#include "shell/gtk/fast_road.h"
#include "shell/gtk/fast_road_protocol.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weft::gtk {
namespace {

using ::testing::HasSubstr;

// F_SEAL_SEAL belongs to the set so that the other seals are final. The refusal cases pass 0 or
// clear a single bit of this value to get a file that is short of it.
constexpr int all_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// A memory file of size bytes ('a', 'b', ...) with the given seals.
int memory_file(std::size_t size, int seals) {
    // MFD_ALLOW_SEALING is required: without it the file starts with F_SEAL_SEAL set and the
    // F_ADD_SEALS below would fail.
    int fd = ::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    // The bytes go in before the seals, because F_SEAL_WRITE makes any later write fail. The
    // checks are EXPECT, not ASSERT, since an ASSERT cannot return from a function that gives a
    // value.
    EXPECT_EQ(::pwrite(fd, bytes.data(), size, 0), static_cast<ssize_t>(size));
    if (seals != 0) {
        EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, seals), 0);
    }
    return fd;
}

// A descriptor list taking the descriptors (closed here), or none for none.
GObjectPtr<GUnixFDList> fd_list(const std::vector<int>& fds) {
    // Stays null for an empty vector, so such a message is built with no list at all rather than
    // with an empty one.
    GObjectPtr<GUnixFDList> list;
    if (!fds.empty()) {
        list = GObjectPtr<GUnixFDList>::adopt(G_UNIX_FD_LIST(g_unix_fd_list_new()));
        for (int fd : fds) {
            // The append duplicates the descriptor, so the caller's one is still open afterwards
            // and has to be closed here.
            g_unix_fd_list_append(list.get(), fd, nullptr);
            ::close(fd);
        }
    }
    return list;
}

// The defaults describe a good call without a block: size 0 and index -1. A case overrides just
// the fields it is about.
struct Message {
    std::string version = fast_road::version;
    std::uint64_t declared = 0;
    std::int32_t index = -1;
    std::vector<int> fds; // taken by the message's list
    const char* signature = fast_road::call_signature;
};

// Good for one message per value: fd_list closes the descriptors in m.fds, so building a second
// message from the same Message would use closed descriptors.
GObjectPtr<WebKitUserMessage> call_message(const Message& m) {
    GObjectPtr<GUnixFDList> list = fd_list(m.fds);
    // g_variant_new reads variable arguments by the format string, so each must have exactly the
    // width the format names; hence the cast to guint64 for the t.
    GVariant* parameters = std::string_view(m.signature) == fast_road::call_signature
                               ? g_variant_new(fast_road::call_signature, m.version.c_str(), "{\"a\":1}",
                                               static_cast<guint64>(m.declared), m.index)
                               : g_variant_new("(s)", "{\"a\":1}");
    // The new message comes with a floating reference, so it is retained, unlike the descriptor
    // list, whose full reference is adopted.
    return GObjectPtr<WebKitUserMessage>::retain(
        webkit_user_message_new_with_fd_list(fast_road::call_message, parameters, list.get()));
}

TEST(FastRoadTest, TakesAWellFormedCallWithItsBlock) {
    // The message is a temporary released at the end of this statement, so the result must hold
    // its text and bytes without it.
    auto plain = read_fast_call(call_message({}).get());
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->text, "{\"a\":1}");
    EXPECT_TRUE(plain->bytes.bytes().empty());

    // Size, index and list agree here: 30 bytes declared, descriptor 0, one entry. Bytes 26 to 29
    // wrap round to 'a', so the text ends in "abcd" after the 'z'.
    auto with_block =
        read_fast_call(call_message({.declared = 30, .index = 0, .fds = {memory_file(30, all_seals)}}).get());
    ASSERT_TRUE(with_block) << with_block.error().message;
    const auto bytes = with_block->bytes.bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdefghijklmnopqrstuvwxyzabcd");
}

TEST(FastRoadTest, RefusesHostileCallsWithTheirReason) {
    // The read end goes into the last case and is closed with that case's list; it is an open
    // descriptor that cannot carry seals.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::close(pipe_ends[1]);
    struct Case {
        const char* name;
        Message message;
        const char* error;
    };
    // The memory files are made here, before the loop, and each is closed when its own message is
    // built. Sizes 29 and 31 against a 30-byte file check both sides of the exact match.
    const Case cases[] = {
        {"another version",
         {.version = "0.0.0+road0", .fds = {}},
         "extension's version 0.0.0+road0 is not the shell's"},
        {"other parameters", {.fds = {}, .signature = "(s)"}, "its parameters are not (ssti)"},
        {"declared size too large",
         {.declared = 31, .index = 0, .fds = {memory_file(30, all_seals)}},
         "holds 30 bytes, the message says 31"},
        {"declared size too small",
         {.declared = 29, .index = 0, .fds = {memory_file(30, all_seals)}},
         "holds 30 bytes, the message says 29"},
        {"unsealed", {.declared = 30, .index = 0, .fds = {memory_file(30, 0)}}, "not sealed against"},
        {"writable",
         {.declared = 30, .index = 0, .fds = {memory_file(30, all_seals & ~F_SEAL_WRITE)}},
         "not sealed against write"},
        {"truncated descriptor list",
         {.declared = 30, .index = 0, .fds = {}},
         "names descriptor 0 but its descriptor list holds 0"},
        {"descriptor past the list",
         {.declared = 30, .index = 1, .fds = {memory_file(30, all_seals)}},
         "names descriptor 1 but its descriptor list holds 1"},
        {"descriptors nobody named",
         {.fds = {memory_file(30, all_seals)}},
         "holds 1 descriptors, 0 expected"},
        {"bytes without a descriptor",
         {.declared = 5, .fds = {}},
         "declares 5 bytes but names no descriptor"},
        {"a pipe", {.declared = 0, .index = 0, .fds = {pipe_ends[0]}}, "not a sealable memory file"},
    };
    for (const Case& c : cases) {
        auto call = read_fast_call(call_message(c.message).get());
        // ASSERT, because error() may be read only from a refused call. The reason is matched as a
        // substring, so text around it is free to differ.
        ASSERT_FALSE(call) << c.name;
        EXPECT_THAT(call.error().message, HasSubstr(c.error)) << c.name;
    }
}

// The defaults make a good batch of two calls without descriptors, so the descriptor case below is
// wrong in that one respect.
struct Batch {
    std::string version = fast_road::version;
    std::size_t count = 2;
    std::vector<int> fds; // taken by the message's list
    const char* signature = fast_road::calls_signature;
};

GObjectPtr<WebKitUserMessage> batch_message(const Batch& b) {
    GObjectPtr<GUnixFDList> list = fd_list(b.fds);
    GVariant* parameters = nullptr;
    if (std::string_view(b.signature) == fast_road::calls_signature) {
        GVariantBuilder texts;
        // The builder needs no clearing of its own: g_variant_new below consumes it for the "as"
        // part. The other branch does not start one.
        g_variant_builder_init(&texts, G_VARIANT_TYPE("as"));
        for (std::size_t i = 0; i < b.count; ++i) {
            g_variant_builder_add(&texts, "s", ("call " + std::to_string(i)).c_str());
        }
        // The number is written as guint64{42} because a plain 42 would be passed as an int where
        // the format reads 64 bits.
        parameters = g_variant_new(fast_road::calls_signature, b.version.c_str(), guint64{42}, &texts);
    } else {
        parameters = g_variant_new("(s)", "call 0");
    }
    return GObjectPtr<WebKitUserMessage>::retain(
        webkit_user_message_new_with_fd_list(fast_road::calls_message, parameters, list.get()));
}

TEST(FastRoadTest, TakesABatchAndRefusesHostileOnesWithTheirReason) {
    // The largest count that is taken; the cases below refuse 0 and one more than this.
    auto batch = read_fast_batch(batch_message({.count = fast_road::max_batch_calls, .fds = {}}).get());
    ASSERT_TRUE(batch) << batch.error().message;
    EXPECT_EQ(batch->number, 42u);
    // ASSERT, since texts[999] below would read past the end of a shorter list.
    ASSERT_EQ(batch->texts.size(), fast_road::max_batch_calls);
    EXPECT_EQ(batch->texts[999], "call 999");

    struct Case {
        const char* name;
        Batch batch;
        const char* error;
    };
    const Case cases[] = {
        {"another version",
         {.version = "0.0.0+road0", .fds = {}},
         "extension's version 0.0.0+road0 is not the shell's"},
        {"other parameters", {.fds = {}, .signature = "(s)"}, "its parameters are not (stas)"},
        {"no calls", {.count = 0, .fds = {}}, "it holds 0 calls, 1 to 1000 expected"},
        {"too many calls",
         {.count = fast_road::max_batch_calls + 1, .fds = {}},
         "it holds 1001 calls, 1 to 1000 expected"},
        {"a descriptor", {.fds = {memory_file(30, all_seals)}}, "holds 1 descriptors, 0 expected"},
    };
    for (const Case& c : cases) {
        auto refused = read_fast_batch(batch_message(c.batch).get());
        ASSERT_FALSE(refused) << c.name;
        EXPECT_THAT(refused.error().message, HasSubstr(c.error)) << c.name;
    }
}

TEST(FastRoadTest, ExtensionIsFoundInTheBuildTreeOnlyByProgramsOfThatTree) {
    // A program of this build finds the build's own extension folder.
    GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
    auto dir = find_web_extension_dir(self.str());
    ASSERT_TRUE(dir);
    // The returned folder alone proves little, so the module itself must be there as a regular
    // file.
    EXPECT_TRUE(g_file_test((*dir + "/" + fast_road::module_name).c_str(), G_FILE_TEST_IS_REGULAR));
    // A program elsewhere looks only beside itself.
    EXPECT_FALSE(find_web_extension_dir("/nonexistent/bin/tarnwell"));
}

} // namespace
} // namespace weft::gtk
