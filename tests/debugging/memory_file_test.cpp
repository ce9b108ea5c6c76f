// A guest's memory moved into the file that its debugger reads: the guest keeps what it had and sees no change, and
// the file holds every byte and page record as the guest has them.
#include "platform/debug_port.h"
#include "support/win32/address_space.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace qz::test {
namespace {

using namespace win32;

std::vector<uint8_t> file_bytes(int file, uint64_t offset, uint32_t size)
{
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(pread(file, bytes.data(), size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
    return bytes;
}

Protection recorded(int file, Address address)
{
    const uint8_t record = file_bytes(file, debug_port::memory_records_offset + address / page_size, 1)[0];
    return static_cast<Protection>(record & debug_port::memory_record_protection_bits);
}

TEST(MemoryFile, HoldsWhatTheGuestHadAndEveryLaterChange)
{
    AddressSpace memory;
    EXPECT_EQ(memory.open_memory_file(), -1);
    const Address start = memory.allocate(4 * page_size);
    ASSERT_NE(start, 0u);
    memory.store<uint32_t>(start + 8, 0x11223344);
    memory.store<uint32_t>(start + 3 * page_size, 0x55667788);
    ASSERT_TRUE(memory.protect({start + 2 * page_size, page_size}, Protection::no_access));
    ASSERT_TRUE(memory.protect({start + 3 * page_size, page_size}, Protection::execute_read));

    ASSERT_TRUE(memory.move_to_file());
    ASSERT_TRUE(memory.move_to_file()); // once moved, it stays
    const int file = memory.open_memory_file();
    ASSERT_GE(file, 0);
    EXPECT_EQ(memory.load<uint32_t>(start + 8), 0x11223344u);
    EXPECT_EQ(memory.load<uint32_t>(start + 3 * page_size), 0x55667788u);
    EXPECT_EQ(file_bytes(file, start + 8, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(file_bytes(file, start + 3 * page_size, 4), (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55}));
    EXPECT_EQ(recorded(file, start), Protection::read_write);
    EXPECT_EQ(recorded(file, start + 2 * page_size), Protection::no_access);
    EXPECT_EQ(recorded(file, start + 3 * page_size), Protection::execute_read);
    EXPECT_EQ(recorded(file, start + 4 * page_size), Protection::uncommitted);

    // Later stores and protections show in the file; a page given back comes back zeroed, there too.
    memory.store<uint8_t>(start + 9, 0xAB);
    EXPECT_EQ(file_bytes(file, start + 9, 1)[0], 0xAB);
    ASSERT_TRUE(memory.protect({start, page_size}, Protection::uncommitted));
    EXPECT_EQ(recorded(file, start), Protection::uncommitted);
    ASSERT_TRUE(memory.protect({start, page_size}, Protection::read_write));
    EXPECT_EQ(memory.load<uint32_t>(start + 8), 0u);
    EXPECT_EQ(file_bytes(file, start + 8, 4), (std::vector<uint8_t>(4, 0)));

    // The debugger's descriptor cannot write behind the guest's back.
    const uint8_t byte = 1;
    EXPECT_EQ(pwrite(file, &byte, 1, start), -1);
    EXPECT_EQ(errno, EBADF);
    close(file);
}

} // namespace
} // namespace qz::test
