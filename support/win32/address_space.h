// The memory of one guest process. All four gigabytes are one lazily filled host mapping, so a guest address is an
// offset. Win32 protections are kept twice: in x86 page tables, which make the processor fault precisely, and in a
// byte for each page, by which the host checks every guest pointer that it follows. For a debugger the mapping
// becomes one of a memory file, which it can read, with those bytes, without stopping the guest.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace qz::win32 {

using Address = uint32_t;

constexpr uint32_t page_size = 0x1000;
constexpr uint32_t allocation_granularity = 0x10000;
constexpr Address user_space_end = 0x7FFF0000;

// Windows 95 and 98 kept their system DLLs in the upper half, in an arena that every process shared. A process that
// stands for such a host has this part of it, where the DLLs of the model lie; no other allocation goes there.
constexpr Address upper_arena_start = 0xBF000000;
constexpr Address upper_arena_end = 0xC0000000;

// Beyond the guest's reach: the processor's own tables.
constexpr Address descriptor_table_address = 0x80000000;
constexpr Address boot_page_address = 0x80001000;
// The page of the word by which a debugger knows that the process lives (debug_port.h).
constexpr Address liveness_page_address = 0x80002000;
constexpr Address page_directory_address = 0xC0400000;
// The record of the page at address A is the byte at page_records_address + A / page_size; its low seven bits are the
// page's Protection.
constexpr Address page_records_address = 0xC0800000;
constexpr uint8_t page_record_protection_bits = 0x7F;

// Any readable page can be executed.
enum class Protection : uint8_t {
    uncommitted = 0x00,
    no_access = 0x01,
    read_only = 0x02,
    read_write = 0x04,
    execute = 0x10,
    execute_read = 0x20,
    execute_read_write = 0x40,
};

// The protection of a Win32 value; nothing for a value that names none or more than one.
std::optional<Protection> protection_from(uint32_t value);

enum class Access : uint32_t { read = 0, write = 1 };

// Thrown when the host follows a bad guest pointer; it becomes the guest's access violation.
struct AccessFault {
    Address address;
    Access access;
};

struct AddressRange {
    Address start = 0;
    uint32_t size = 0;
};

// What the processor has cached and must forget before it runs on.
struct StaleCaches {
    bool translations = false;
    Address code_start = UINT32_MAX;
    Address code_end = 0;
};

class AddressSpace {
public:
    explicit AddressSpace(bool has_upper_arena = false);
    ~AddressSpace();
    AddressSpace(const AddressSpace&) = delete;
    AddressSpace& operator=(const AddressSpace&) = delete;

    // Reserving gives the region's start, or 0 when there is no room. Both keep below user_space_end.
    Address reserve(uint32_t size);
    Address reserve_at(Address start, uint32_t size);
    // The same in the upper arena; 0 in a space that has none.
    Address reserve_in_upper_arena(Address start, uint32_t size);
    bool has_upper_arena() const { return has_upper_arena_; }
    // The end of the part of the space that may hold the guest's pages, and whether an address lies in it.
    Address guest_space_end() const { return has_upper_arena_ ? upper_arena_end : user_space_end; }
    bool in_guest_space(Address address) const
    {
        return address < user_space_end ||
               (has_upper_arena_ && address >= upper_arena_start && address < upper_arena_end);
    }
    Address allocate(uint32_t size); // reserved, zeroed and writable
    bool release(Address start);
    std::optional<AddressRange> region_of(Address address) const;

    // Commits, protects or decommits the pages that the range touches. False unless they lie in one region.
    bool protect(AddressRange range, Protection protection);
    Protection protection_at(Address address) const;

    bool allows(AddressRange range, Access access) const { return !first_refused(range, access); }

    // These throw AccessFault where the guest itself would fault.
    std::span<const uint8_t> readable(Address address, uint32_t size) const;
    std::span<uint8_t> writable(Address address, uint32_t size);
    std::string_view bytes_until(Address address, char end, uint32_t limit) const; // without the end mark
    std::string_view string(Address address, uint32_t limit = UINT32_MAX) const
    {
        return bytes_until(address, '\0', limit);
    }
    void store_bytes(Address address, std::string_view bytes);
    void store_string(Address address, std::string_view text); // and a terminating zero

    template <typename T>
    T load(Address address) const
    {
        T value;
        std::memcpy(&value, readable(address, sizeof value).data(), sizeof value);
        return value;
    }

    template <typename T>
    void store(Address address, T value)
    {
        std::memcpy(writable(address, sizeof value).data(), &value, sizeof value);
    }

    // Pages that a debugger watches: the processor faults on writes to them, or with Access::read on any access,
    // although their protection allows it. What the guest and the host see of their protection does not change.
    void set_watched_pages(std::map<Address, Access> pages);
    std::optional<Access> watch_at(Address address) const;
    void pause_watch(Address page, bool paused); // lets one access through

    // For the processor: whether the page's entry lets the guest make the access, and for a write whether no code has
    // been translated from the page; and a page that faults on every access until its entry is written again from
    // what is known of it.
    bool entry_allows(Address page, Access access) const;
    void lift_entry(Address page);
    void restore_entry(Address page) { write_entry(page); }

    // Puts the memory into a file, with what it holds; false, and the memory as it was, where the host makes none.
    // The processor's host addresses stay valid.
    bool move_to_file();
    // A read-only descriptor of the file that holds the whole mapping, a guest address being its offset, for a
    // debugger; the caller owns it. -1 when the memory is not a file.
    int open_memory_file() const;

    // For the processor: unchecked access, and the pages from which it may have translated code.
    uint8_t* host_address(Address address) const { return host_ + address; }
    bool holds_code(Address address) const { return address >= user_space_end || page_at(address).holds_code; }
    void note_code(Address address);
    StaleCaches take_stale_caches() { return std::exchange(stale_, {}); }

private:
    struct Page {
        Protection protection : 7;
        bool holds_code : 1;
    };

    Page& page_at(Address address) const;
    void set_page(Address address, Protection protection);
    void note_changed_code(Address page);
    std::optional<Address> first_refused(AddressRange range, Access access) const;

    Address claim(Address start, uint32_t size, Address limit);

    const bool has_upper_arena_;
    uint8_t* host_;
    int file_ = -1; // of the mapping, or -1 for private memory
    void write_entry(Address page);

    std::map<Address, uint32_t> regions_; // start to size
    StaleCaches stale_;
    std::map<Address, Access> watched_;
    std::optional<Address> paused_;
};

constexpr uint64_t round_up(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

} // namespace qz::win32
