// The counting memory manager. The counters are atomic in effect: every update is one locked add, so threads that
// allocate at once never lose a count.
#include "ide/app/UI/HeapMon.h"

#include "ide/app/UI/AppMain.h"

#include <atomic>
#include <cstdint>

namespace ksb {

bool HeapMonitorInstalled = false;
ide::packages::TMemoryManager PreviousMemoryManager{};
int LiveBlockCount = 0;
int LiveByteTotal = 0;

namespace {

void add(int& counter, long long delta)
{
    std::atomic_ref<int>(counter).fetch_add(int(delta), std::memory_order_relaxed);
}

constexpr ide::packages::TMemoryManager counting_manager{CountingGetMem, CountingFreeMem, CountingReallocMem};

} // namespace

std::size_t HeapBlockSize(const void* Block)
{
    std::uint32_t word = *reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(Block) - 4);
    word &= ~(std::uint32_t(1) | std::uint32_t(1) << 31);
    if (word != 0)
        return word;
    return ide::packages::system_block_size(static_cast<const char*>(Block) - ide::packages::block_header);
}

void* CountingGetMem(std::size_t Size)
{
    void* block = PreviousMemoryManager.get_mem(Size);
    if (block) {
        add(LiveBlockCount, 1);
        add(LiveByteTotal, (long long)HeapBlockSize(block));
    }
    return block;
}

int CountingFreeMem(void* Block)
{
    add(LiveByteTotal, -(long long)HeapBlockSize(Block));
    add(LiveBlockCount, -1);
    return PreviousMemoryManager.free_mem(Block);
}

void* CountingReallocMem(void* Block, std::size_t Size)
{
    // The old size counts only once the reallocation has succeeded: a failed one leaves the block and the counters.
    std::size_t old_size = HeapBlockSize(Block);
    void* moved = PreviousMemoryManager.realloc_mem(Block, Size);
    if (moved) {
        add(LiveByteTotal, -(long long)old_size);
        add(LiveByteTotal, (long long)HeapBlockSize(moved));
    }
    return moved;
}

void InstallHeapMonitor()
{
    if (!has_switch("/HM", "-HM") || HeapMonitorInstalled)
        return;
    ide::packages::GetMemoryManager(PreviousMemoryManager);
    ide::packages::SetMemoryManager(counting_manager);
    HeapMonitorInstalled = true;
}

} // namespace ksb
