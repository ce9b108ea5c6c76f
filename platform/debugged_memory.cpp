// Reading and writing the memory of a debugged program, and its protections. A program that hands over its memory
// file is read from a mapping of it without being woken; one that does not is asked. While the program is frozen at an
// event its pages are kept as they were read, until the continue. Every change goes through the program.
#include "platform/debugging.h"

#include "platform/debug_port.h"
#include "platform/debugged_programs.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::debugging {
namespace {

namespace port = debug_port;
using port::Message;

constexpr uint64_t address_space_end = uint64_t{1} << 32;

// The bytes from the range's start to the first page that cannot be read, by the program's page records.
uint32_t readable_size(const uint8_t* memory, uint32_t address, uint32_t size)
{
    const uint64_t end = std::min(uint64_t{address} + size, address_space_end);
    for (uint64_t page = address / port::memory_page_size; page * port::memory_page_size < end; ++page)
        if ((memory[port::memory_records_offset + page] & port::memory_record_protection_bits) <= PAGE_NOACCESS)
            return static_cast<uint32_t>(std::max<uint64_t>(page * port::memory_page_size, address) - address);
    return static_cast<uint32_t>(end - address);
}

// Copies the readable start of the range out of the program's memory file, as the program answers a read request;
// the count copied.
uint32_t copy_memory(const Connection& connection, uint32_t address, uint8_t* buffer, uint32_t size)
{
    const uint32_t readable = readable_size(connection.memory, address, size);
    if (readable > 0)
        std::memcpy(buffer, connection.memory + address, readable);
    return readable;
}

// Whether the program's word in its memory file still names its living thread, which the host's kernel changes as
// the program ends, before its socket hangs up.
bool lives_by_its_word(const Connection& connection)
{
    const auto* word = reinterpret_cast<const uint32_t*>(connection.memory + port::memory_liveness_offset);
    const uint32_t owner = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    return owner != 0 && (owner & port::liveness_ended_bit) == 0;
}

// Whether the program's memory can be read from its file: a program that is gone is answered as through the port,
// although its file outlives it. Its word says so without a call to the system; a program whose word says nothing is
// asked whether its socket has hung up. Called with `io` held.
bool reads_file(const Connection& connection)
{
    if (!connection.memory || connection.gone)
        return false;
    if (lives_by_its_word(connection))
        return true;
    pollfd hung_up = {connection.socket, 0, 0};
    return poll(&hung_up, 1, 0) == 0;
}

// What the program holds of the range that starts at a page: from its memory file, or with a request and a few pages
// that follow. Nothing when the program is gone. Called with `io` held.
std::optional<Reply> fetch_pages(Connection& connection, uint32_t page, uint32_t& wanted)
{
    if (reads_file(connection)) {
        wanted = cached_page_size;
        Reply reply = {0, std::vector<uint8_t>(wanted)};
        reply.answer.resize(copy_memory(connection, page, reply.answer.data(), wanted));
        reply.error = reply.answer.size() < wanted ? ERROR_PARTIAL_COPY : 0;
        return reply;
    }
    wanted = static_cast<uint32_t>(std::min<uint64_t>(read_ahead, address_space_end - page));
    const port::RangeRequest request{page, wanted};
    std::optional<Reply> reply;
    if (send_pending_context(connection) &&
        port::send(connection.socket, Message::read_memory, port::bytes_of(request)))
        while (!connection.gone && !(reply = read_message(connection))) {
        }
    else
        connection.gone = true;
    return reply;
}

// Reads memory of a frozen program through its pages, each fetched whole once. What is read is the readable start of
// the range, as the program itself answers. Called with `io` held.
BOOL read_frozen(Connection& connection, uint32_t address, uint8_t* buffer, uint32_t size, uint32_t* read)
{
    uint32_t done = 0;
    while (done < size) {
        const uint32_t here = address + done;
        const uint32_t page = here & ~(cached_page_size - 1);
        auto found = connection.pages.find(page);
        if (found == connection.pages.end() && connection.pages.size() >= most_cached_pages)
            connection.pages.clear();
        // A whole page of the memory file is kept where it stands: nothing changes it while the program is frozen,
        // and each change that the debugger makes forgets the page.
        if (found == connection.pages.end()) {
            bool kept = connection.file_pages.contains(page);
            if (!kept && reads_file(connection) &&
                readable_size(connection.memory, page, cached_page_size) == cached_page_size) {
                if (connection.file_pages.size() >= most_cached_pages)
                    connection.file_pages.clear();
                kept = connection.file_pages.insert(page).second;
            }
            if (kept) {
                const uint32_t piece = std::min(size - done, page + cached_page_size - here);
                std::memcpy(buffer + done, connection.memory + here, piece);
                done += piece;
                if (read)
                    *read = done;
                continue;
            }
        }
        if (found == connection.pages.end()) {
            uint32_t wanted = 0;
            const std::optional<Reply> reply = fetch_pages(connection, page, wanted);
            if (!reply)
                return fail(ERROR_PROCESS_ABORTED);
            const size_t whole = std::min<size_t>(reply->answer.size(), wanted) / cached_page_size * cached_page_size;
            for (size_t at = 0; at < whole; at += cached_page_size)
                connection.pages[static_cast<uint32_t>(page + at)].assign(
                    reply->answer.begin() + at, reply->answer.begin() + at + cached_page_size);
            found = connection.pages.find(page);
            if (found == connection.pages.end()) {
                // The page cannot be read whole: what of it can is as much as the program gives.
                const uint32_t part = static_cast<uint32_t>(std::min<size_t>(reply->answer.size(), wanted));
                const uint32_t usable = part > here - page ? std::min(part - (here - page), size - done) : 0;
                if (usable > 0)
                    std::memcpy(buffer + done, reply->answer.data() + (here - page), usable);
                done += usable;
                if (read)
                    *read = done;
                return done < size ? fail(reply->error ? reply->error : ERROR_PARTIAL_COPY) : TRUE;
            }
        }
        const uint32_t piece = std::min(size - done, page + cached_page_size - here);
        std::memcpy(buffer + done, found->second.data() + (here - page), piece);
        done += piece;
        if (read)
            *read = done;
    }
    return TRUE;
}

} // namespace

Connection::~Connection()
{
    if (memory)
        munmap(const_cast<uint8_t*>(memory), port::memory_file_size);
}

// Sealed against shrinking, the file can be mapped whole without a read ever running past its end.
void keep_memory_file(Connection& connection, int file)
{
    if (file < 0)
        return;
    struct stat status = {};
    const int seals = fcntl(file, F_GET_SEALS);
    void* mapping = MAP_FAILED;
    if (!connection.memory && fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<uint64_t>(status.st_size) == port::memory_file_size && seals >= 0 && (seals & F_SEAL_SHRINK))
        mapping = mmap(nullptr, port::memory_file_size, PROT_READ, MAP_SHARED | MAP_NORESERVE, file, 0);
    close(file);
    if (mapping != MAP_FAILED)
        connection.memory = static_cast<const uint8_t*>(mapping);
}

void forget_pages(Connection& connection, uint32_t address, uint32_t size)
{
    std::lock_guard lock(connection.io);
    const uint64_t end = uint64_t{address} + size;
    const uint32_t first_page = address & ~(cached_page_size - 1);
    auto first = connection.pages.lower_bound(first_page);
    auto last = end > 0xFFFFFFFF ? connection.pages.end() : connection.pages.lower_bound(static_cast<uint32_t>(end));
    connection.pages.erase(first, last);
    auto first_kept = connection.file_pages.lower_bound(first_page);
    auto last_kept =
        end > 0xFFFFFFFF ? connection.file_pages.end() : connection.file_pages.lower_bound(static_cast<uint32_t>(end));
    connection.file_pages.erase(first_kept, last_kept);
}

BOOL ReadProcessMemory(HANDLE hProcess, LPVOID lpBaseAddress, void* lpBuffer, uint32_t nSize,
                       uint32_t* lpNumberOfBytesRead)
{
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    const auto connection = connection_for(hProcess, Object::Kind::process);
    if (!connection)
        return FALSE;
    auto* const buffer = static_cast<uint8_t*>(lpBuffer);
    {
        std::lock_guard lock(connection->io);
        if (connection->is_frozen() && nSize <= read_ahead)
            return read_frozen(*connection, lpBaseAddress, buffer, nSize, lpNumberOfBytesRead);
        if (reads_file(*connection)) {
            const uint32_t done = copy_memory(*connection, lpBaseAddress, buffer, nSize);
            if (lpNumberOfBytesRead)
                *lpNumberOfBytesRead = done;
            return done < nSize ? fail(ERROR_PARTIAL_COPY) : TRUE;
        }
    }
    uint32_t done = 0;
    while (done < nSize) {
        const port::RangeRequest request{lpBaseAddress + done, std::min(nSize - done, largest_piece)};
        const auto reply = call(*connection, Message::read_memory, port::bytes_of(request));
        if (!reply)
            return fail(ERROR_PROCESS_ABORTED);
        const uint32_t got = static_cast<uint32_t>(std::min<size_t>(reply->answer.size(), request.size));
        if (got > 0) // an empty answer has no data to copy from
            std::memcpy(buffer + done, reply->answer.data(), got);
        done += got;
        if (lpNumberOfBytesRead)
            *lpNumberOfBytesRead = done;
        if (reply->error)
            return fail(reply->error);
    }
    return TRUE;
}

BOOL WriteProcessMemory(HANDLE hProcess, LPVOID lpBaseAddress, const void* lpBuffer, uint32_t nSize,
                        uint32_t* lpNumberOfBytesWritten)
{
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    const auto connection = connection_for(hProcess, Object::Kind::process);
    if (!connection)
        return FALSE;
    uint32_t done = 0;
    while (done < nSize) {
        const uint32_t address = lpBaseAddress + done;
        const uint32_t piece = std::min(nSize - done, largest_piece);
        const auto reply = call(*connection, Message::write_memory, port::bytes_of(address),
                                {static_cast<const uint8_t*>(lpBuffer) + done, piece});
        forget_pages(*connection, address, piece);
        if (!reply)
            return fail(ERROR_PROCESS_ABORTED);
        uint32_t written = 0;
        std::span<const uint8_t> answer = reply->answer;
        port::take(answer, written);
        done += std::min(written, piece);
        if (lpNumberOfBytesWritten)
            *lpNumberOfBytesWritten = done;
        if (reply->error)
            return fail(reply->error);
    }
    return TRUE;
}

BOOL VirtualProtectEx(HANDLE hProcess, LPVOID lpAddress, uint32_t dwSize, DWORD flNewProtect, DWORD* lpflOldProtect)
{
    const auto connection = connection_for(hProcess, Object::Kind::process);
    if (!connection)
        return FALSE;
    if (!lpflOldProtect)
        return fail(ERROR_INVALID_PARAMETER);
    const port::ProtectRequest request{lpAddress, dwSize, flNewProtect};
    const auto reply = call(*connection, Message::protect, port::bytes_of(request));
    forget_pages(*connection, 0, 0xFFFFFFFF); // what can be read may have changed
    if (!reply)
        return fail(ERROR_PROCESS_ABORTED);
    if (reply->error)
        return fail(reply->error);
    std::span<const uint8_t> answer = reply->answer;
    return port::take(answer, *lpflOldProtect) ? TRUE : fail(ERROR_INVALID_PARAMETER);
}

uint32_t VirtualQueryEx(HANDLE hProcess, LPVOID lpAddress, MEMORY_BASIC_INFORMATION* lpBuffer, uint32_t dwLength)
{
    const auto connection = connection_for(hProcess, Object::Kind::process);
    if (!connection)
        return 0;
    if (!lpBuffer || dwLength < sizeof *lpBuffer)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    const auto reply = call(*connection, Message::query, port::bytes_of(lpAddress));
    if (!reply)
        return fail(ERROR_PROCESS_ABORTED);
    if (reply->error)
        return fail(reply->error);
    std::span<const uint8_t> answer = reply->answer;
    return port::take(answer, *lpBuffer) ? sizeof *lpBuffer : fail(ERROR_INVALID_PARAMETER);
}

} // namespace qz::debugging
