// Run until return where no return-address breakpoint can catch the return: the stack above the scanned part is
// protected, and the read of the caller's frame with the `ret` after it ends the run.
#include "tests/kernel/client.h"
#include "tests/kernel/host_family.h"

namespace qz::test {
namespace {

class StackReturn : public HostFamily, public KernelSession {
protected:
    DbkRegisterBlock registers(IDbkThread* thread)
    {
        IDbkTContext* context = nullptr;
        thread->getContext(&context);
        const DbkRegisterBlock* block = nullptr;
        context->regs(&block);
        const DbkRegisterBlock copy = *block;
        context->Release();
        return copy;
    }

    KernelClient client_;
};

TEST_P(StackReturn, AReturnBeyondTheScannedStackIsCaughtByItsProtectedPages)
{
    ASSERT_TRUE(client_.create(compile("wide")).isOk());
    ASSERT_TRUE(client_.waitForStop());
    DbkRet_t ret;
    client_.proc()->run(&ret);
    ASSERT_TRUE(client_.waitForStop()); // at the break in the middle of wide
    IDbkThread* thread = client_.mainThread();

    // Out of the break routine: its return address is close above the stack pointer.
    thread->returnFromFunction(&ret);
    ASSERT_TRUE(ret.isDeferred()) << ret.word;
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    ASSERT_TRUE(client_.waitForStop());
    const uint32_t inWide = registers(thread).Esp;

    // Out of wide: its return address is 12000 bytes up, where nothing is scanned.
    thread->returnFromFunction(&ret);
    ASSERT_TRUE(ret.isDeferred()) << "the protected pages are what catches this return; " << ret.word;
    ASSERT_TRUE(client_.waitForCompletion(ret.deferredNumber()));
    EXPECT_TRUE(client_.completions.back().status == DbkStatus::OK);
    ASSERT_TRUE(client_.waitForStop());
    EXPECT_EQ(client_.whyStopped(thread), static_cast<uint32_t>(DbkTStop::STEP_DONE));
    const DbkRegisterBlock back_in_main = registers(thread);
    EXPECT_GT(back_in_main.Esp, inWide + 12000) << "wide's frame is gone";
    EXPECT_EQ(back_in_main.Eax, 41u) << "wide read its whole frame and returned its sum";
    const uint32_t back = client_.eip(thread);
    uint8_t call[5] = {};
    uint32_t read = 0;
    client_.proc()->getMem(back - 5, sizeof call, call, &read, &ret);
    ASSERT_TRUE(ret.isOk());
    EXPECT_EQ(call[0], 0xE8) << "the thread stands just behind main's call of wide";

    // The stack is whole again: the program prints and ends. A thread that runs has no function to return from.
    client_.proc()->run(&ret);
    EXPECT_TRUE(ret.isOk()) << ret.word;
    thread->returnFromFunction(&ret);
    EXPECT_EQ(ret.errCode(), DbkErr::busy) << ret.word;
    ASSERT_TRUE(client_.waitForProcessEnd());
}

INSTANTIATE_TEST_SUITE_P(OnEachFamily, StackReturn, each_family(), family_name);

} // namespace
} // namespace qz::test
