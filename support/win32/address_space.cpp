// Guest addresses are mapped to the same physical addresses, so the page tables carry only protections.
#include "support/win32/address_space.h"

#include <algorithm>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace qz::win32 {
namespace {

constexpr uint64_t address_space_size = uint64_t{1} << 32;
constexpr Address page_tables_address = 0xC0000000;
constexpr Address first_free_address = 0x01000000; // leaves the usual place of an executable alone

// Bits of a page-table entry. Presetting "accessed" and "dirty" saves the processor from writing them.
constexpr uint32_t entry_present = 0x61;
constexpr uint32_t entry_writable = 0x02;
constexpr uint32_t entry_user = 0x04;
constexpr uint32_t entries_per_table = 1024;

bool permits(Protection protection, Access access)
{
    if (access == Access::write)
        return protection == Protection::read_write || protection == Protection::execute_read_write;
    return protection > Protection::no_access;
}

Address page_of(Address address)
{
    return address & ~(page_size - 1);
}

void set_entry(uint8_t* table, uint32_t index, uint32_t entry)
{
    std::memcpy(table + index * sizeof entry, &entry, sizeof entry);
}

// A file of the address space's size that can neither shrink nor grow, so that a reader of it never meets its end
// early; -1 where the host makes none.
int make_memory_file()
{
    const int file = memfd_create("guest memory", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0)
        return -1;
    if (ftruncate(file, static_cast<off_t>(address_space_size)) != 0 ||
        fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(file);
        return -1;
    }
    return file;
}

} // namespace

AddressSpace::AddressSpace(bool has_upper_arena) : has_upper_arena_(has_upper_arena)
{
    void* mapping =
        mmap(nullptr, address_space_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    host_ = static_cast<uint8_t*>(mapping);

    for (uint32_t table = 0; table < entries_per_table; ++table)
        set_entry(host_ + page_directory_address, table,
                  (page_tables_address + table * page_size) | entry_present | entry_writable | entry_user);
    set_entry(host_ + page_tables_address, descriptor_table_address / page_size,
              descriptor_table_address | entry_present | entry_writable);
    set_entry(host_ + page_tables_address, boot_page_address / page_size,
              boot_page_address | entry_present | entry_user);
}

AddressSpace::~AddressSpace()
{
    munmap(host_, address_space_size);
    if (file_ >= 0)
        close(file_);
}

// Private memory is faster to fill (the host gives it in large pages), so the memory becomes a file only for a
// debugger. Every page that may hold something is copied, except those that hold only zeros; then the file is mapped
// over the memory, at the same host addresses, which the processor keeps.
bool AddressSpace::move_to_file()
{
    if (file_ >= 0)
        return true;
    const int file = make_memory_file();
    if (file < 0)
        return false;
    const auto copy = [&](Address start, uint64_t end) {
        static constexpr uint8_t zeros[page_size] = {};
        for (uint64_t page = start; page < end; page += page_size)
            if (std::memcmp(host_ + page, zeros, page_size) != 0 &&
                pwrite(file, host_ + page, page_size, static_cast<off_t>(page)) != page_size)
                return false;
        return true;
    };
    bool copied = copy(descriptor_table_address, descriptor_table_address + page_size) &&
                  copy(boot_page_address, boot_page_address + page_size) &&
                  copy(page_tables_address, page_directory_address + page_size) &&
                  copy(page_records_address, page_records_address + guest_space_end() / page_size + page_size);
    for (const auto& [start, size] : regions_)
        for (Address page = start; copied && page < start + size; page += page_size)
            copied = page_at(page).protection == Protection::uncommitted || copy(page, page + page_size);
    if (!copied || mmap(host_, address_space_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_NORESERVE, file,
                        0) == MAP_FAILED) {
        close(file);
        return false;
    }
    file_ = file;
    return true;
}

// Opened anew read-only, so that the debugger's writes keep going through the process, which must forget the code
// that it translated from what they change.
int AddressSpace::open_memory_file() const
{
    if (file_ < 0)
        return -1;
    return open(("/proc/self/fd/" + std::to_string(file_)).c_str(), O_RDONLY | O_CLOEXEC);
}

AddressSpace::Page& AddressSpace::page_at(Address address) const
{
    return reinterpret_cast<Page*>(host_ + page_records_address)[address / page_size];
}

std::optional<Protection> protection_from(uint32_t value)
{
    for (Protection protection : {Protection::no_access, Protection::read_only, Protection::read_write,
                                  Protection::execute, Protection::execute_read, Protection::execute_read_write})
        if (value == static_cast<uint32_t>(protection))
            return protection;
    return std::nullopt;
}

// Regions never touch, so running off the end of one faults.
Address AddressSpace::reserve(uint32_t size)
{
    uint64_t start = first_free_address;
    for (auto [region_start, region_size] : regions_) {
        if (start + round_up(size, page_size) < region_start)
            break;
        start = std::max(start, round_up(uint64_t{region_start} + region_size + 1, allocation_granularity));
    }
    return reserve_at(static_cast<Address>(start), size);
}

Address AddressSpace::reserve_at(Address start, uint32_t size)
{
    return claim(start, size, user_space_end);
}

Address AddressSpace::reserve_in_upper_arena(Address start, uint32_t size)
{
    if (!has_upper_arena_ || start < upper_arena_start)
        return 0;
    return claim(start, size, upper_arena_end);
}

Address AddressSpace::claim(Address start, uint32_t size, Address limit)
{
    const uint64_t end = start + round_up(size, page_size);
    if (start == 0 || start % allocation_granularity != 0 || size == 0 || end > limit)
        return 0;
    const auto next = regions_.lower_bound(start);
    if (region_of(start) || (next != regions_.end() && next->first < end))
        return 0;
    regions_.emplace_hint(next, start, end - start);
    return start;
}

Address AddressSpace::allocate(uint32_t size)
{
    const Address start = reserve(size);
    if (start)
        protect({start, size}, Protection::read_write);
    return start;
}

bool AddressSpace::release(Address start)
{
    const auto region = regions_.find(start);
    if (region == regions_.end())
        return false;
    protect({start, region->second}, Protection::uncommitted);
    regions_.erase(region);
    return true;
}

std::optional<AddressRange> AddressSpace::region_of(Address address) const
{
    auto region = regions_.upper_bound(address);
    if (region == regions_.begin())
        return std::nullopt;
    --region;
    if (address - region->first >= region->second)
        return std::nullopt;
    return AddressRange{region->first, region->second};
}

bool AddressSpace::protect(AddressRange range, Protection protection)
{
    const auto region = region_of(range.start);
    const Address first = page_of(range.start);
    const uint64_t end = round_up(uint64_t{range.start} + range.size, page_size);
    if (!region || end > region->start + region->size)
        return false;
    for (Address page = first; page < end; page += page_size)
        set_page(page, protection);
    // Pages of a file keep their bytes when only the mapping lets them go.
    if (protection == Protection::uncommitted)
        madvise(host_ + first, end - first, file_ >= 0 ? MADV_REMOVE : MADV_DONTNEED);
    return true;
}

void AddressSpace::set_page(Address address, Protection protection)
{
    Page& page = page_at(address);
    if (page.protection != Protection::uncommitted)
        stale_.translations = true;
    if (page.holds_code)
        note_changed_code(address);
    page.protection = protection;
    page.holds_code |= protection >= Protection::execute;
    write_entry(address);
}

void AddressSpace::write_entry(Address address)
{
    const Protection protection = page_at(address).protection;
    uint32_t entry = 0;
    if (permits(protection, Access::read))
        entry = address | entry_present | entry_user | (permits(protection, Access::write) ? entry_writable : 0);
    if (const auto watch = watched_.find(address); watch != watched_.end() && paused_ != address)
        entry = watch->second == Access::read ? 0 : entry & ~entry_writable;
    set_entry(host_ + page_tables_address, address / page_size, entry);
}

void AddressSpace::set_watched_pages(std::map<Address, Access> pages)
{
    std::swap(watched_, pages);
    paused_.reset();
    for (const auto& [page, access] : pages)
        write_entry(page);
    for (const auto& [page, access] : watched_)
        write_entry(page);
    stale_.translations = true;
}

std::optional<Access> AddressSpace::watch_at(Address address) const
{
    const auto watch = watched_.find(page_of(address));
    return watch == watched_.end() ? std::nullopt : std::optional(watch->second);
}

void AddressSpace::pause_watch(Address page, bool paused)
{
    paused_ = paused ? std::optional(page_of(page)) : std::nullopt;
    write_entry(page_of(page));
    stale_.translations = true;
}

bool AddressSpace::entry_allows(Address page, Access access) const
{
    uint32_t entry = 0;
    std::memcpy(&entry, host_ + page_tables_address + page / page_size * sizeof entry, sizeof entry);
    const uint32_t wanted = entry_present | entry_user | (access == Access::write ? entry_writable : 0);
    return (entry & wanted) == wanted && (access == Access::read || !page_at(page).holds_code);
}

void AddressSpace::lift_entry(Address page)
{
    set_entry(host_ + page_tables_address, page / page_size, 0);
}

Protection AddressSpace::protection_at(Address address) const
{
    return page_at(address).protection;
}

void AddressSpace::note_code(Address address)
{
    page_at(address).holds_code = true;
}

void AddressSpace::note_changed_code(Address page)
{
    stale_.code_start = std::min(stale_.code_start, page);
    stale_.code_end = std::max(stale_.code_end, page + page_size);
}

// The pages above the guest's space are never committed, so the walk ends before an address can wrap.
std::optional<Address> AddressSpace::first_refused(AddressRange range, Access access) const
{
    const uint64_t end = uint64_t{range.start} + range.size;
    for (Address address = range.start; address < end; address = page_of(address) + page_size)
        if (!permits(page_at(address).protection, access))
            return address;
    return std::nullopt;
}

std::span<const uint8_t> AddressSpace::readable(Address address, uint32_t size) const
{
    if (const auto refused = first_refused({address, size}, Access::read))
        throw AccessFault{*refused, Access::read};
    return {host_ + address, size};
}

std::span<uint8_t> AddressSpace::writable(Address address, uint32_t size)
{
    if (const auto refused = first_refused({address, size}, Access::write))
        throw AccessFault{*refused, Access::write};
    for (Address page = page_of(address); size != 0 && page < address + size; page += page_size)
        if (page_at(page).holds_code)
            note_changed_code(page);
    return {host_ + address, size};
}

std::string_view AddressSpace::bytes_until(Address address, char end, uint32_t limit) const
{
    const char* const start = reinterpret_cast<const char*>(host_ + address);
    uint32_t length = 0;
    while (length < limit) {
        const Address here = address + length;
        const auto piece = readable(here, std::min(limit - length, page_size - here % page_size));
        if (const void* found = std::memchr(piece.data(), end, piece.size()))
            return {start, static_cast<const char*>(found)};
        length += piece.size();
    }
    return {start, length};
}

void AddressSpace::store_bytes(Address address, std::string_view bytes)
{
    if (!bytes.empty())
        std::memmove(writable(address, bytes.size()).data(), bytes.data(), bytes.size());
}

void AddressSpace::store_string(Address address, std::string_view text)
{
    store_bytes(address, text);
    store<char>(address + text.size(), '\0');
}

} // namespace qz::win32
