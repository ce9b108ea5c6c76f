// Reading and writing the memory of a debugged program, and its protections. While the program is frozen at an
// event its pages are kept as it answered them, until the continue.
#include "platform/debugging.h"

#include "platform/debug_port.h"
#include "platform/debugged_programs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

namespace qz::debugging {
namespace {

namespace port = debug_port;
using port::Message;

// Reads memory of a frozen program through its pages, each fetched whole once with a few that follow it. What is
// read is the readable start of the range, as the program itself answers. Called with `io` held.
BOOL read_frozen(Connection& connection, uint32_t address, uint8_t* buffer, uint32_t size, uint32_t* read)
{
    uint32_t done = 0;
    while (done < size) {
        const uint32_t here = address + done;
        const uint32_t page = here & ~(cached_page_size - 1);
        auto found = connection.pages.find(page);
        if (found == connection.pages.end()) {
            if (connection.pages.size() >= most_cached_pages)
                connection.pages.clear();
            const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(read_ahead, (uint64_t{1} << 32) - page));
            const port::RangeRequest request{page, wanted};
            std::optional<Reply> reply;
            if (send_pending_context(connection) &&
                port::send(connection.socket, Message::read_memory, port::bytes_of(request)))
                while (!connection.gone && !(reply = read_message(connection))) {
                }
            else
                connection.gone = true;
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

void forget_pages(Connection& connection, uint32_t address, uint32_t size)
{
    std::lock_guard lock(connection.io);
    const uint64_t end = uint64_t{address} + size;
    auto first = connection.pages.lower_bound(address & ~(cached_page_size - 1));
    auto last = end > 0xFFFFFFFF ? connection.pages.end() : connection.pages.lower_bound(static_cast<uint32_t>(end));
    connection.pages.erase(first, last);
}

BOOL ReadProcessMemory(HANDLE hProcess, LPVOID lpBaseAddress, void* lpBuffer, uint32_t nSize,
                       uint32_t* lpNumberOfBytesRead)
{
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    const auto connection = connection_for(hProcess, Object::Kind::process);
    if (!connection)
        return FALSE;
    if (nSize <= read_ahead) {
        std::lock_guard lock(connection->io);
        if (connection->is_frozen())
            return read_frozen(*connection, lpBaseAddress, static_cast<uint8_t*>(lpBuffer), nSize, lpNumberOfBytesRead);
    }
    uint32_t done = 0;
    while (done < nSize) {
        const port::RangeRequest request{lpBaseAddress + done, std::min(nSize - done, largest_piece)};
        const auto reply = call(*connection, Message::read_memory, port::bytes_of(request));
        if (!reply)
            return fail(ERROR_PROCESS_ABORTED);
        const uint32_t got = static_cast<uint32_t>(std::min<size_t>(reply->answer.size(), request.size));
        if (got > 0) // an empty answer has no data to copy from
            std::memcpy(static_cast<uint8_t*>(lpBuffer) + done, reply->answer.data(), got);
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
