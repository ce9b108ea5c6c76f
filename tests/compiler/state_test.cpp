#include "compiler/core/base/compilation.h"
#include "compiler/core/base/state_contexts.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/memory/save_region.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace qz {
namespace {

std::string sample;
const StateRegion sample_region{sample};

TEST(StateContexts, EachClientFindsItsOwnStateAndMemory)
{
    switch_state_context(get_compile_context());
    sample = "compile";
    const char* saved = save_text("kept");

    StateContext* evaluation = open_eval_context(ContextSharing::shared);
    switch_state_context(evaluation);
    EXPECT_EQ(sample, "");
    EXPECT_FALSE(in_save_region(saved));
    sample = "evaluate";
    switch_state_context(nullptr);
    EXPECT_EQ(sample, "compile");
    EXPECT_STREQ(saved, "kept");

    switch_state_context(nullptr); // nobody is waiting
    EXPECT_EQ(sample, "compile");
    free_compile_context();

    // The queries keep the shared context alive; a second evaluator gets another.
    EXPECT_EQ(open_query_context(), evaluation);
    StateContext* second = open_eval_context(ContextSharing::shared);
    EXPECT_NE(second, evaluation);
    close_eval_context(second);
    close_eval_context(evaluation);
    enter_query_context();
    EXPECT_EQ(sample, "evaluate");
    switch_state_context(nullptr);
    close_query_context();
    EXPECT_EQ(sample, "");
}

TEST(ScopedValue, RestoresOnNormalExitOnly)
{
    int value = 1;
    {
        ScopedValue change(value, 2);
    }
    EXPECT_EQ(value, 1);
    auto code = catch_recovery([&] {
        ScopedValue change(value, 3);
        leave_compilation(RecoveryCode::completion_point);
    });
    EXPECT_EQ(code, RecoveryCode::completion_point);
    EXPECT_EQ(value, 3);
}

TEST(NodePool, HandsOutZeroedAlignedMemoryOfAnySizeAlsoAfterAReset)
{
    NodePool pool;
    for (int round = 0; round < 3; ++round, pool.reset()) {
        for (size_t size : {1, 4087, 4088, 20000, 3, 5'000'000, 48}) {
            char* block = static_cast<char*>(pool.allocate(size, 16));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
            EXPECT_EQ(static_cast<size_t>(std::count(block, block + size, 0)), size);
            std::memset(block, 0xFF, size);
        }
    }
}

TEST(BlockHeap, ReusesAFreedBlockOnlyForWhatFitsIt)
{
    BlockHeap heap;
    void* block = heap.allocate(300);
    heap.free(block);
    EXPECT_NE(heap.allocate(513), block);
    EXPECT_EQ(heap.allocate(512), block);
    EXPECT_NE(heap.allocate(512), block);
}

} // namespace
} // namespace qz
