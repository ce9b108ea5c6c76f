// Unicorn 2.0.1 suspects every store of changing code and sends it down a path that is thirty times slower than a
// load. For exactly that release the build has the linker route two of its functions through this file, so that pages
// from which nothing was ever executed are entered into its address cache as plain data. With any other release
// nothing is intercepted and guests behave the same.
#include "support/win32/fast_stores.h"

#include "support/win32/address_space.h"

namespace qz::win32 {
namespace {

// The intercepted functions carry nothing that leads back to the process.
thread_local AddressSpace* running_memory = nullptr;

} // namespace

FastStores::FastStores(AddressSpace& memory)
{
    running_memory = &memory;
}

FastStores::~FastStores()
{
    running_memory = nullptr;
}

#ifdef QZ_INTERCEPT_UNICORN

constexpr int instruction_fetch = 2;
constexpr int page_is_executable = 4;

extern "C" {

bool __real_x86_cpu_tlb_fill_x86_64(void* cpu, uint64_t address, int size, int access, int mode, bool probe,
                                    uintptr_t caller);
void __real_tlb_set_page_with_attrs_x86_64(void* cpu, uint64_t address, uint64_t physical, uint32_t attributes,
                                           int rights, int mode, uint64_t size);
void tlb_set_dirty_x86_64(void* cpu, uint64_t address);

// Called when an access misses the address cache. A data page is cached as not executable, so its first fetch does.
bool __wrap_x86_cpu_tlb_fill_x86_64(void* cpu, uint64_t address, int size, int access, int mode, bool probe,
                                    uintptr_t caller)
{
    if (running_memory && access == instruction_fetch)
        running_memory->note_code(address);
    return __real_x86_cpu_tlb_fill_x86_64(cpu, address, size, access, mode, probe, caller);
}

void __wrap_tlb_set_page_with_attrs_x86_64(void* cpu, uint64_t address, uint64_t physical, uint32_t attributes,
                                           int rights, int mode, uint64_t size)
{
    const bool is_data = running_memory && !running_memory->holds_code(address);
    if (is_data)
        rights &= ~page_is_executable;
    __real_tlb_set_page_with_attrs_x86_64(cpu, address, physical, attributes, rights, mode, size);
    if (is_data)
        tlb_set_dirty_x86_64(cpu, address);
}
}

#endif

} // namespace qz::win32
