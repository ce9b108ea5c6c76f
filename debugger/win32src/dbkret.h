// The result word of every kernel operation, and the error codes that it carries.
//
// Kernel operations return the component status S_OK; their outcome is a DbkRet_t written through their last
// argument. Bits 0-1 hold the status, bits 2-25 a count (the deferred number of a DEFERRED result, or for an error 0
// or the all-ones value that sends the caller to the session's last-error record), bits 26-30 the error code. Bit 31
// belongs to whoever wrote the word first and survives every rewrite.
#pragma once

#include <cstdint>

namespace qz::dbk {

enum class DbkStatus : uint32_t { OK = 0, DEFERRED = 1, ERR = 2 };

// The codes that the session and the base objects produce; other objects add their own numbers.
enum class DbkErr : uint32_t {
    none = 0,
    osRefused = 1,         // the operating system refused; the last-error record holds its code
    busy = 3,              // another operation of the kind is pending, or no thread is in a state for it
    memoryAccess = 4,      // the program's memory could not be read or written
    wrongState = 5,        // the process or thread is not in the state that the operation needs
    cannotOpenFile = 7,    // the executable file cannot be opened
    invalidExecutable = 8, // the executable header is invalid
    badArgument = 9,       // unknown id, unknown option, no error information
    evalError = 11,        // an evaluation or inspection result is an error
    modifyError = 12,      // a modify result is an error
    conditionError = 13,   // a condition evaluation is an error
    protectError = 16,     // the source pages could not be protected for a statement step
    noProgramPath = 18,    // a restart of a process that was attached, not started
    badOption = 19,        // unknown option kind or bad option record
    threadGone = 21,       // the thread ended, or the operation was cancelled, before it completed
    remoteConnection = 25, // unknown host name, socket or connection failure, or a malformed packet
    unknownHost = 26,      // no remote connection has that host id
    refusedOnOldHost = 28, // a second native debuggee, or monitoring of spawned processes, on an old host
};

struct DbkRet_t {
    // The count of an error whose details are in the session's last-error record.
    static constexpr uint32_t detailsInLastError = 0xFFFFFF;

    uint32_t word = 0;

    DbkStatus status() const { return static_cast<DbkStatus>(word & status_mask); }
    uint32_t count() const { return (word & count_mask) >> count_shift; }
    uint32_t deferredNumber() const { return count(); }
    DbkErr errCode() const { return static_cast<DbkErr>((word & error_mask) >> error_shift); }
    bool keptBit() const { return (word & kept_mask) != 0; }

    bool isOk() const { return status() == DbkStatus::OK; }
    bool isDeferred() const { return status() == DbkStatus::DEFERRED; }
    bool isErr() const { return status() == DbkStatus::ERR; }

    void setOk() { word &= kept_mask; }
    void setDeferred(uint32_t number)
    {
        word = (word & kept_mask) | static_cast<uint32_t>(DbkStatus::DEFERRED) | (number << count_shift & count_mask);
    }
    void setErr(DbkErr code, uint32_t errorCount = 0)
    {
        word = (word & kept_mask) | static_cast<uint32_t>(DbkStatus::ERR) | (errorCount << count_shift & count_mask) |
               (static_cast<uint32_t>(code) << error_shift & error_mask);
    }
    // An error whose OS code the last-error record holds.
    void setOsErr(DbkErr code) { setErr(code, detailsInLastError); }

    static DbkRet_t ok() { return {}; }
    // An OK result that carries a count, as an enumeration reports how many items it gave.
    static DbkRet_t okCount(uint32_t count)
    {
        DbkRet_t ret;
        ret.word = count << count_shift & count_mask;
        return ret;
    }
    static DbkRet_t err(DbkErr code, uint32_t errorCount = 0)
    {
        DbkRet_t ret;
        ret.setErr(code, errorCount);
        return ret;
    }
    static DbkRet_t deferred(uint32_t number)
    {
        DbkRet_t ret;
        ret.setDeferred(number);
        return ret;
    }

    friend bool operator==(const DbkRet_t&, const DbkRet_t&) = default;

private:
    static constexpr uint32_t status_mask = 0x3;
    static constexpr uint32_t count_shift = 2;
    static constexpr uint32_t count_mask = 0xFFFFFFu << count_shift;
    static constexpr uint32_t error_shift = 26;
    static constexpr uint32_t error_mask = 0x1Fu << error_shift;
    static constexpr uint32_t kept_mask = 0x80000000u;
};

static_assert(sizeof(DbkRet_t) == 4);

} // namespace qz::dbk
