// Unicorn 2.0.1 suspects every store of changing code and sends it down a path that is thirty times slower than a
// load. For exactly that release the build has the linker route two of its functions through this file, so that pages
// from which nothing was ever executed are entered into its address cache as plain data. Built without that, nothing is
// intercepted, the processor learns the pages that code runs from by the hook of each block, and guests behave the
// same, more slowly.
//
// The same functions, and the helpers that translated code calls for accesses that miss the address cache, watch
// bytes for the debug registers. Unicorn's own memory hooks would do it, but while one exists every access of every
// page leaves the translated code for a slow path, which costs a memory-bound guest several times its speed. Instead
// a page with watched bytes is entered into the address cache so that the accesses that its watches may catch miss
// it, and the helpers make those that touch no watched byte themselves, at the cost of a call and a few compares; the
// pages that no watch touches stay as fast as they were. An access that a watch catches is left to the emulator's own
// lookup, which this file makes fault precisely.
#include "support/win32/fast_stores.h"

#include "support/win32/address_space.h"
#include "support/win32/watched_bytes.h"

#include <array>
#include <cstddef>
#include <span>

namespace qz::win32 {
namespace {

// The intercepted functions carry nothing that leads back to the process.
thread_local AddressSpace* running_memory = nullptr;
thread_local WatchedBytes* running_watches = nullptr;

// A fill of the address cache that faults does not come back, so that the kind of access being filled for is
// forgotten at the start and the end of each run.
void reset_fill();

// The helpers' own record of the running thread's watches, built at the start of each run and forgotten at its end.
void take_watches(const WatchedBytes* watched);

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
    take_watches(running_watches);
}

FastStores::~FastStores()
{
    reset_fill();
    take_watches(nullptr);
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

// What the helpers check an access against, for loads and for stores: the ranges of the running thread's watches
// that the access counts for, and the last page of which an access of that kind was made directly. An access to that
// page that touches none of the ranges is made at once, which is what nearly every access to a busy watched page is;
// anything that may change whether the page allows it (a page entry written by a call served during the run, code
// found on a page, a watch stopping the run) forgets the page.
constexpr uint64_t no_page = ~uint64_t{0};
constexpr size_t most_watches = 4; // a thread has four debug registers

} // namespace

// The stubs of the store helpers below read the lane of stores too, at these places.
struct AccessLane {
    uint64_t page = no_page;
    uint8_t* host_page = nullptr;
    uint64_t count = 0;
    std::array<uint64_t, most_watches> starts{}, ends{};
};
static_assert(offsetof(AccessLane, host_page) == 8 && offsetof(AccessLane, count) == 16 &&
              offsetof(AccessLane, starts) == 24 && offsetof(AccessLane, ends) == 56 && sizeof(AccessLane) == 88);

extern "C" {
[[gnu::visibility("hidden")]] thread_local AccessLane qz_access_lanes[2]; // by Access
}

namespace {

AccessLane& lane_of(Access kind)
{
    return qz_access_lanes[static_cast<size_t>(kind)];
}

void forget_lane_pages()
{
    for (AccessLane& lane : qz_access_lanes)
        lane.page = no_page;
}

void forget_lane_page(uint64_t address)
{
    for (AccessLane& lane : qz_access_lanes)
        if (lane.page == (address & ~uint64_t{page_size - 1}))
            lane.page = no_page;
}

// With more watches than a thread has debug registers, which never happens, no page is made direct.
void take_watches(const WatchedBytes* watched)
{
    forget_lane_pages();
    const std::span<const DataWatch> watches = watched ? std::span(watched->watches) : std::span<const DataWatch>();
    for (Access kind : {Access::read, Access::write}) {
        AccessLane& lane = lane_of(kind);
        lane.count = 0;
        for (const DataWatch& watch : watches) {
            if (kind == Access::read && !watch.reads_too)
                continue;
            if (lane.count == most_watches) {
                lane.count = most_watches + 1;
                break;
            }
            lane.starts[lane.count] = watch.start;
            lane.ends[lane.count++] = uint64_t{watch.start} + watch.size;
        }
    }
}

template <Access kind, typename Value>
[[gnu::always_inline]] inline bool accessed_on_direct_page(uint64_t address, Value& value)
{
    AccessLane& lane = lane_of(kind);
    const uint64_t offset = address & (page_size - 1);
    if ((address & ~uint64_t{page_size - 1}) != lane.page || offset + sizeof value > page_size)
        return false;
    for (uint32_t i = 0; i < lane.count; ++i)
        if (address < lane.ends[i] && lane.starts[i] < address + sizeof value)
            return false;
    if constexpr (kind == Access::write)
        std::memcpy(lane.host_page + offset, &value, sizeof value);
    else
        std::memcpy(&value, lane.host_page + offset, sizeof value);
    return true;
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
    forget_lane_pages();
    return true;
}

// An access that the translated code could not make through the address cache, to a watched page that lets the guest
// make it, is made here without a lookup; false for any other, which takes the emulator's own way.
template <Access kind, typename Value>
bool accessed_directly(uint64_t address, Value& value)
{
    const WatchedBytes* const watched = running_watches;
    if (!watched)
        return false;
    const Address page = static_cast<Address>(address) & ~(page_size - 1);
    const bool on_watched_page = kind == Access::write ? watched->watches_page(page) : watched->watches_reads_of(page);
    if (!on_watched_page || address - page + sizeof value > page_size || !running_memory->entry_allows(page, kind) ||
        (watched->touched_by(address, sizeof value, kind) != 0 && stops_at_watch(address, sizeof value, kind)))
        return false;
    uint8_t* const host = running_memory->host_address(page);
    if (kind == Access::write)
        std::memcpy(host + (address - page), &value, sizeof value);
    else
        std::memcpy(&value, host + (address - page), sizeof value);
    if (lane_of(kind).count <= most_watches) {
        lane_of(kind).page = page;
        lane_of(kind).host_page = host;
    }
    return true;
}

template <typename Value>
uint64_t load(uint64_t (*real)(void*, uint64_t, uint32_t, uintptr_t), void* env, uint64_t address, uint32_t operation,
              uintptr_t caller)
{
    Value value = 0;
    if (accessed_on_direct_page<Access::read>(address, value) || accessed_directly<Access::read>(address, value))
        return value;
    return real(env, address, operation, caller);
}

// A store that reaches here missed the direct page in its stub.
template <typename Value>
void store(void (*real)(void*, uint64_t, Value, uint32_t, uintptr_t), void* env, uint64_t address, Value value,
           uint32_t operation, uintptr_t caller)
{
    if (!accessed_directly<Access::write>(address, value))
        real(env, address, value, operation, caller);
}

} // namespace

void FastStores::forget_direct_pages()
{
    forget_lane_pages();
}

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
    if (running_memory && access == instruction_fetch) {
        running_memory->note_code(address);
        forget_lane_page(address);
    }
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

// The translated code reaches a store helper by a jump, with the address to go on at pushed as though by a call, so
// that the helper's return is one the processor never predicts, and it leaves the prediction of the next returns
// wrong as well. Each store helper is therefore entered through a stub that goes on by an indirect jump, which the
// processor predicts from where the translated code came from. The stub itself makes a store to the direct page
// that touches none of the running thread's watches, as `accessed_on_direct_page` does, without saving a register;
// any other store it leaves to the helper's body. It uses only registers that a call may change and that carry no
// argument.
#define QZ_STORE_STUB(name, size, value)                                                                               \
    ".p2align 4\n"                                                                                                     \
    ".globl __wrap_" #name "\n"                                                                                        \
    ".type __wrap_" #name ", @function\n"                                                                              \
    "__wrap_" #name ":\n"                                                                                              \
    ".cfi_startproc\n"                                                                                                 \
    "    movq qz_access_lanes@gottpoff(%rip), %r11\n"                                                                  \
    "    mov %rsi, %rax\n"                                                                                             \
    "    and $-4096, %rax\n"                                                                                           \
    "    cmp %fs:88(%r11), %rax\n" /* the page of the lane of stores */                                                \
    "    jne 2f\n"                                                                                                     \
    "    mov %esi, %r10d\n"                                                                                            \
    "    and $4095, %r10d\n"                                                                                           \
    "    cmp $4096-" #size ", %r10d\n"                                                                                 \
    "    ja 2f\n"                                                                                                      \
    "    mov %fs:104(%r11), %r9\n" /* its count of watches */                                                          \
    "    lea " #size "(%rsi), %rax\n"                                                                                  \
    "1:  test %r9, %r9\n"                                                                                              \
    "    jz 3f\n"                                                                                                      \
    "    dec %r9\n"                                                                                                    \
    "    cmp %fs:144(%r11,%r9,8), %rsi\n" /* at or past the watch's end */                                             \
    "    jae 1b\n"                                                                                                     \
    "    cmp %fs:112(%r11,%r9,8), %rax\n" /* or ending at or before its start */                                       \
    "    jbe 1b\n"                                                                                                     \
    "    jmp 2f\n"                                                                                                     \
    "3:  mov %fs:96(%r11), %rax\n" /* its host page */                                                                 \
    "    mov " value ", (%rax,%r10)\n"                                                                                 \
    "    pop %rcx\n"                                                                                                   \
    ".cfi_adjust_cfa_offset -8\n"                                                                                      \
    "    jmp *%rcx\n"                                                                                                  \
    ".cfi_adjust_cfa_offset 8\n"                                                                                       \
    "2:  sub $8, %rsp\n"                                                                                               \
    ".cfi_adjust_cfa_offset 8\n"                                                                                       \
    "    call qz_body_" #name "\n"                                                                                     \
    "    add $8, %rsp\n"                                                                                               \
    ".cfi_adjust_cfa_offset -8\n"                                                                                      \
    "    pop %rcx\n"                                                                                                   \
    ".cfi_adjust_cfa_offset -8\n"                                                                                      \
    "    jmp *%rcx\n"                                                                                                  \
    ".cfi_endproc\n"                                                                                                   \
    ".size __wrap_" #name ", . - __wrap_" #name "\n"

static_assert(static_cast<size_t>(Access::write) == 1); // the stubs read the second lane, at 88 bytes

asm(".text\n" QZ_STORE_STUB(helper_ret_stb_mmu_x86_64, 1, "%dl") QZ_STORE_STUB(helper_le_stw_mmu_x86_64, 2, "%dx")
        QZ_STORE_STUB(helper_le_stl_mmu_x86_64, 4, "%edx") QZ_STORE_STUB(helper_le_stq_mmu_x86_64, 8, "%rdx"));

[[gnu::visibility("hidden")]] void qz_body_helper_ret_stb_mmu_x86_64(void* env, uint64_t address, uint8_t value,
                                                                     uint32_t operation, uintptr_t caller)
{
    store(__real_helper_ret_stb_mmu_x86_64, env, address, value, operation, caller);
}

[[gnu::visibility("hidden")]] void qz_body_helper_le_stw_mmu_x86_64(void* env, uint64_t address, uint16_t value,
                                                                    uint32_t operation, uintptr_t caller)
{
    store(__real_helper_le_stw_mmu_x86_64, env, address, value, operation, caller);
}

[[gnu::visibility("hidden")]] void qz_body_helper_le_stl_mmu_x86_64(void* env, uint64_t address, uint32_t value,
                                                                    uint32_t operation, uintptr_t caller)
{
    store(__real_helper_le_stl_mmu_x86_64, env, address, value, operation, caller);
}

[[gnu::visibility("hidden")]] void qz_body_helper_le_stq_mmu_x86_64(void* env, uint64_t address, uint64_t value,
                                                                    uint32_t operation, uintptr_t caller)
{
    store(__real_helper_le_stq_mmu_x86_64, env, address, value, operation, caller);
}
}
#else

bool FastStores::checks_pages()
{
    return false;
}

void FastStores::forget_direct_pages() {}

namespace {

void reset_fill() {}
void take_watches(const WatchedBytes*) {}

} // namespace

#endif

} // namespace qz::win32
