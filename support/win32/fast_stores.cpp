// Unicorn 2.0.1 suspects every store of changing code and sends it down a path that is thirty times slower than a
// load. For exactly that release the build has the linker route two of its functions through this file, so that pages
// from which nothing was ever executed are entered into its address cache as plain data. With any other release
// nothing is intercepted and guests behave the same.
//
// The same functions, and the helpers that translated code calls for accesses that miss the address cache, watch
// bytes for the debug registers. Unicorn's own memory hooks would do it, but while one exists every access of every
// page leaves the translated code for a slow path, which costs a memory-bound guest several times its speed. Instead
// a page with watched bytes is entered into the address cache so that the accesses that its watches may catch miss
// it, and the helpers make those that touch no watched byte themselves, at the cost of a call; the pages that no
// watch touches stay as fast as they were. An access that a watch catches is left to the emulator's own lookup,
// which this file makes fault precisely.
#include "support/win32/fast_stores.h"

#include "support/win32/address_space.h"
#include "support/win32/watched_bytes.h"

namespace qz::win32 {
namespace {

// The intercepted functions carry nothing that leads back to the process.
thread_local AddressSpace* running_memory = nullptr;
thread_local WatchedBytes* running_watches = nullptr;

// A fill of the address cache that faults does not come back, so that the kind of access being filled for is
// forgotten at the start and the end of each run.
void reset_fill();

} // namespace

FastStores::FastStores(AddressSpace& memory, WatchedBytes* watched) : memory_(memory), watched_(watched)
{
    running_memory = &memory;
    if (watched_) {
        watched_->hit.reset();
        watched_->lifted.reset();
    }
    running_watches = watched_ && !watched_->pages.empty() && checks_pages() ? watched_ : nullptr;
    reset_fill();
}

FastStores::~FastStores()
{
    reset_fill();
    running_memory = nullptr;
    running_watches = nullptr;
    if (watched_ && watched_->lifted)
        memory_.restore_entry(*watched_->lifted);
}

#ifdef QZ_INTERCEPT_UNICORN

bool FastStores::checks_pages()
{
    return true;
}

namespace {

constexpr int data_load = 0;
constexpr int data_store = 1;
constexpr int instruction_fetch = 2;
constexpr int page_is_readable = 1;
constexpr int page_is_writable = 2;
constexpr int page_is_executable = 4;
constexpr uint64_t one_access = 1; // an entry smaller than a page is filled anew on each access
constexpr int no_fill = -1;

// The kind of access whose miss the address cache is being filled for.
thread_local int filling = no_fill;

void reset_fill()
{
    filling = no_fill;
}

// Whether the access is the running thread's to bytes that it watches, and is to end the run before its instruction:
// then the page's entry is cleared, so that the lookup that follows faults as precisely as any. While the instruction
// runs alone, the access goes ahead and its watches are noted.
bool stops_at_watch(uint64_t address, uint32_t size, Access kind)
{
    WatchedBytes& watched = *running_watches;
    const uint32_t touched = watched.touched_by(address, size, kind);
    if (touched == 0)
        return false;
    if (watched.letting_through) {
        watched.touched |= touched;
        return false;
    }
    const Address page = static_cast<Address>(address) & ~(page_size - 1);
    watched.hit = AccessFault{static_cast<Address>(address), kind};
    watched.lifted = page;
    running_memory->lift_entry(page);
    return true;
}

// An access that the translated code could not make through the address cache, to a watched page that lets the guest
// make it, is made here without a lookup; false for any other, which takes the emulator's own way.
template <typename Value>
bool accessed_directly(uint64_t address, Value& value, Access kind)
{
    const WatchedBytes* const watched = running_watches;
    if (!watched)
        return false;
    const Address page = static_cast<Address>(address) & ~(page_size - 1);
    const bool on_watched_page = kind == Access::write ? watched->watches_page(page) : watched->watches_reads_of(page);
    if (!on_watched_page || address - page + sizeof value > page_size || !running_memory->entry_allows(page, kind) ||
        (watched->touched_by(address, sizeof value, kind) != 0 && stops_at_watch(address, sizeof value, kind)))
        return false;
    uint8_t* const host = running_memory->host_address(static_cast<Address>(address));
    if (kind == Access::write)
        std::memcpy(host, &value, sizeof value);
    else
        std::memcpy(&value, host, sizeof value);
    return true;
}

template <typename Value>
uint64_t load(uint64_t (*real)(void*, uint64_t, uint32_t, uintptr_t), void* env, uint64_t address, uint32_t operation,
              uintptr_t caller)
{
    Value value = 0;
    return accessed_directly(address, value, Access::read) ? value : real(env, address, operation, caller);
}

template <typename Value>
void store(void (*real)(void*, uint64_t, Value, uint32_t, uintptr_t), void* env, uint64_t address, Value value,
           uint32_t operation, uintptr_t caller)
{
    if (!accessed_directly(address, value, Access::write))
        real(env, address, value, operation, caller);
}

} // namespace

extern "C" {

bool __real_x86_cpu_tlb_fill_x86_64(void* cpu, uint64_t address, int size, int access, int mode, bool probe,
                                    uintptr_t caller);
void __real_tlb_set_page_with_attrs_x86_64(void* cpu, uint64_t address, uint64_t physical, uint32_t attributes,
                                           int rights, int mode, uint64_t size);
void tlb_set_dirty_x86_64(void* cpu, uint64_t address);

// Called when an access misses the address cache. A data page is cached as not executable, so its first fetch does.
// A probe only asks; the access itself comes back here.
bool __wrap_x86_cpu_tlb_fill_x86_64(void* cpu, uint64_t address, int size, int access, int mode, bool probe,
                                    uintptr_t caller)
{
    if (running_memory && access == instruction_fetch)
        running_memory->note_code(address);
    if (running_watches && !probe && access != instruction_fetch &&
        running_watches->watches_page(static_cast<Address>(address) & ~(page_size - 1)))
        stops_at_watch(address, static_cast<uint32_t>(size), access == data_store ? Access::write : Access::read);
    filling = access;
    const bool filled = __real_x86_cpu_tlb_fill_x86_64(cpu, address, size, access, mode, probe, caller);
    filling = no_fill;
    return filled;
}

// A watched page is cached so that the accesses that its watches may catch miss: its loads stay fast where only
// writes are watched, and its code runs from the cache in any case. An entry filled for an access that its watches may
// catch, whose caller expects it to allow that access, allows it once.
void __wrap_tlb_set_page_with_attrs_x86_64(void* cpu, uint64_t address, uint64_t physical, uint32_t attributes,
                                           int rights, int mode, uint64_t size)
{
    const bool is_data = running_memory && !running_memory->holds_code(address);
    if (is_data)
        rights &= ~page_is_executable;
    const Address page = static_cast<Address>(address) & ~(page_size - 1);
    if (running_watches && running_watches->watches_page(page)) {
        const bool reads_watched = running_watches->watches_reads_of(page);
        if (filling == data_store || filling == no_fill || (filling == data_load && reads_watched))
            size = one_access;
        else
            rights &= ~(page_is_writable | (reads_watched ? page_is_readable : 0));
    }
    __real_tlb_set_page_with_attrs_x86_64(cpu, address, physical, attributes, rights, mode, size);
    if (is_data)
        tlb_set_dirty_x86_64(cpu, address);
}

// The helpers that translated code calls for the accesses that miss the address cache.
uint64_t __real_helper_ret_ldub_mmu_x86_64(void* env, uint64_t address, uint32_t operation, uintptr_t caller);
uint64_t __real_helper_le_lduw_mmu_x86_64(void* env, uint64_t address, uint32_t operation, uintptr_t caller);
uint64_t __real_helper_le_ldul_mmu_x86_64(void* env, uint64_t address, uint32_t operation, uintptr_t caller);
uint64_t __real_helper_le_ldq_mmu_x86_64(void* env, uint64_t address, uint32_t operation, uintptr_t caller);
void __real_helper_ret_stb_mmu_x86_64(void* env, uint64_t address, uint8_t value, uint32_t operation, uintptr_t caller);
void __real_helper_le_stw_mmu_x86_64(void* env, uint64_t address, uint16_t value, uint32_t operation, uintptr_t caller);
void __real_helper_le_stl_mmu_x86_64(void* env, uint64_t address, uint32_t value, uint32_t operation, uintptr_t caller);
void __real_helper_le_stq_mmu_x86_64(void* env, uint64_t address, uint64_t value, uint32_t operation, uintptr_t caller);

uint64_t __wrap_helper_ret_ldub_mmu_x86_64(void* env, uint64_t address, uint32_t operation, uintptr_t caller)
{
    return load<uint8_t>(__real_helper_ret_ldub_mmu_x86_64, env, address, operation, caller);
}

uint64_t __wrap_helper_le_lduw_mmu_x86_64(void* env, uint64_t address, uint32_t operation, uintptr_t caller)
{
    return load<uint16_t>(__real_helper_le_lduw_mmu_x86_64, env, address, operation, caller);
}

uint64_t __wrap_helper_le_ldul_mmu_x86_64(void* env, uint64_t address, uint32_t operation, uintptr_t caller)
{
    return load<uint32_t>(__real_helper_le_ldul_mmu_x86_64, env, address, operation, caller);
}

uint64_t __wrap_helper_le_ldq_mmu_x86_64(void* env, uint64_t address, uint32_t operation, uintptr_t caller)
{
    return load<uint64_t>(__real_helper_le_ldq_mmu_x86_64, env, address, operation, caller);
}

void __wrap_helper_ret_stb_mmu_x86_64(void* env, uint64_t address, uint8_t value, uint32_t operation, uintptr_t caller)
{
    store(__real_helper_ret_stb_mmu_x86_64, env, address, value, operation, caller);
}

void __wrap_helper_le_stw_mmu_x86_64(void* env, uint64_t address, uint16_t value, uint32_t operation, uintptr_t caller)
{
    store(__real_helper_le_stw_mmu_x86_64, env, address, value, operation, caller);
}

void __wrap_helper_le_stl_mmu_x86_64(void* env, uint64_t address, uint32_t value, uint32_t operation, uintptr_t caller)
{
    store(__real_helper_le_stl_mmu_x86_64, env, address, value, operation, caller);
}

void __wrap_helper_le_stq_mmu_x86_64(void* env, uint64_t address, uint64_t value, uint32_t operation, uintptr_t caller)
{
    store(__real_helper_le_stq_mmu_x86_64, env, address, value, operation, caller);
}
}
#else

bool FastStores::checks_pages()
{
    return false;
}

namespace {

void reset_fill() {}

} // namespace

#endif

} // namespace qz::win32
