// The inspector's block: reserved once, committed page by page, its used size set and read back at its limits.
#include "compiler/core/base/compilation.h"
#include "compiler/ide/inspector/eval_buffer.h"
#include "compiler/ide/inspector/inspector_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qz::test {
namespace {

using ide::EvalContextBuffer;

const EvalContextBuffer& header_of(void* data)
{
    return static_cast<const EvalContextBuffer*>(data)[-1];
}

TEST(EvalBuffer, CommitsAndGivesBackWholePages)
{
    void* data = ide::create_eval_buffer(0x20000, 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(header_of(data).reserved, 0x21000u);
    EXPECT_EQ(header_of(data).committed, 4096u);
    EXPECT_EQ(ide::eval_buffer_size(data), 0u);

    struct Step {
        uint32_t size, used, committed;
    };
    const Step steps[] = {
        {4084, 4084, 4096},          // the header and the data fill one page
        {4085, 4085, 8192},          // one byte more needs a second page
        {4085, 4085, 8192},          // the same size changes nothing
        {0, 0, 4096},                // the second page goes back
        {0x20FF4, 0x20FF4, 0x21000}, // the whole reservation
        {0x20FF5, 0x20FF4, 0x21000}, // a byte past it is refused, and nothing changes
        {100, 100, 4096},
        {0xFFFFFFFF, 100, 4096},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(ide::resize_eval_buffer(step.size, data), step.used) << step.size;
        EXPECT_EQ(ide::eval_buffer_size(data), step.used) << step.size;
        EXPECT_EQ(header_of(data).committed, step.committed) << step.size;
        // Every byte in use can be written.
        if (step.used)
            static_cast<char*>(data)[step.used - 1] = 'x';
    }
    ide::free_eval_buffer(data);
}

TEST(EvalBuffer, DataStayWhereTheyAreAndComeBackZeroed)
{
    void* data = ide::create_eval_buffer(0x10000, 5000);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(ide::eval_buffer_size(data), 5000u);
    EXPECT_EQ(header_of(data).committed, 8192u);
    std::memset(data, 'a', 5000);
    ASSERT_EQ(ide::resize_eval_buffer(0x8000, data), 0x8000u);
    EXPECT_EQ(static_cast<char*>(data)[4999], 'a'); // grown in place
    ASSERT_EQ(ide::resize_eval_buffer(10, data), 10u);
    ASSERT_EQ(ide::resize_eval_buffer(5000, data), 5000u);
    EXPECT_EQ(static_cast<char*>(data)[0], 'a');  // the first page was kept
    EXPECT_EQ(static_cast<char*>(data)[4999], 0); // a page given back returns empty
    ide::free_eval_buffer(data);
}

TEST(EvalBuffer, AnInitialSizeThatDoesNotFitGivesNone)
{
    EXPECT_EQ(ide::create_eval_buffer(4096, 8192), nullptr);
    void* fitting = ide::create_eval_buffer(4096, 4096);
    ASSERT_NE(fitting, nullptr);
    EXPECT_EQ(header_of(fitting).reserved, 8192u);
    ide::free_eval_buffer(fitting);
}

// A window's texts are bytes appended to its block: nothing moves what was stored, and the operation that finds the
// block full is abandoned through the evaluator's recovery point, with what it stored before left as it was.
TEST(InspectorText, AppendedToTheCurrentBlockUntilItIsFull)
{
    void* data = ide::create_eval_buffer(0x2000, 10);
    ASSERT_NE(data, nullptr);
    char* const bytes = static_cast<char*>(data);
    void* previous = ide::select_inspector_block(data);
    constexpr uint32_t capacity = 0x3000 - 12; // the reservation's pages less the header

    EXPECT_EQ(ide::inspector_alloc_text(0), bytes + 10); // the end, taking nothing
    EXPECT_EQ(ide::eval_buffer_size(data), 10u);
    ide::InspectorText first, second;
    ASSERT_FALSE(catch_recovery([&] { first = "first"; }));
    EXPECT_EQ(first.c_str(), bytes + 10);
    EXPECT_EQ(ide::eval_buffer_size(data), 16u);
    second = first; // the same stored bytes
    EXPECT_EQ(second.c_str(), first.c_str());
    ASSERT_FALSE(catch_recovery([&] { second += " and more"; }));
    EXPECT_STREQ(second.c_str(), "first and more");
    EXPECT_EQ(second.c_str(), bytes + 16);
    EXPECT_STREQ(first.c_str(), "first");

    // Filled to its last byte, the block gives its end and nothing more.
    const uint32_t used = ide::eval_buffer_size(data);
    ASSERT_FALSE(catch_recovery([&] { ide::inspector_alloc_text(capacity - used); }));
    EXPECT_EQ(ide::eval_buffer_size(data), capacity);
    EXPECT_EQ(ide::inspector_alloc_text(0), bytes + capacity);
    for (uint32_t n : {1u, 0x1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(catch_recovery([&] { ide::inspector_alloc_text(n); }), RecoveryCode::out_of_memory) << n;
        EXPECT_EQ(ide::eval_buffer_size(data), capacity) << n;
    }
    ide::InspectorText refused;
    EXPECT_EQ(catch_recovery([&] { refused = "x"; }), RecoveryCode::out_of_memory);
    EXPECT_TRUE(refused.empty());
    EXPECT_STREQ(first.c_str(), "first");

    // Without a block there is nowhere to put a text.
    ide::select_inspector_block(nullptr);
    EXPECT_EQ(catch_recovery([&] { ide::inspector_alloc_text(0); }), RecoveryCode::out_of_memory);
    ide::select_inspector_block(previous);
    ide::free_eval_buffer(data);
}

} // namespace
} // namespace qz::test
