// The debuggee event log: what the program does besides stopping (processes starting and ending, modules loaded and
// unloaded, debug strings, window messages) is written as records into an event buffer, and the client pulls them
// one by one, oldest first. The buffer is a chain of 4096-byte blocks; each entry is its 16-bit length, its bytes and
// the length again, so that the chain can be walked both ways, and a block is freed once its last entry is read.
#pragma once

#include "debugger/win32src/dbktypes.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace qz::dbk {

class ProcView;
class PEFile;
struct DbkOrbEvent;

class EventBuf {
public:
    static constexpr uint32_t blockSize = 4096;
    static constexpr uint32_t headerSize = 12;

    // Writes one entry; false when it is too large or no block can be had.
    bool allocate(const void* bytes, uint32_t size);
    bool isEmpty() const { return blocks_.empty() || (bottom_.block == top_.block && bottom_.offset == top_.offset); }
    // Copies the oldest entry (at most `capacity` bytes) and removes it; answers its size, 0 when empty.
    uint32_t takeOldest(void* out, uint32_t capacity);
    void clear();
    size_t blockCount() const { return blocks_.size(); }

private:
    struct Block {
        uint8_t bytes[blockSize];
        uint32_t used = headerSize;
    };
    struct Mark {
        size_t block = 0; // index into blocks_, counted from the oldest block
        uint32_t offset = headerSize;
        uint32_t sequence = 0;
    };
    // The place for a piece of `size` bytes at the top, chaining a new block when it does not fit.
    uint8_t* place(uint32_t size);
    void dropOldestBlock();

    std::deque<std::unique_ptr<Block>> blocks_;
    Mark top_, bottom_;
};

// The producer of one process's log.
class LogEvMgr {
public:
    explicit LogEvMgr(ProcView* process) : process_(process) {}

    void procCreateEv(uint32_t osThreadId);
    void procExitEv(uint32_t osThreadId);
    void moduleLoadEv(const PEFile& module, uint32_t osThreadId);
    void moduleUnloadEv(const std::string& name, uint32_t osThreadId);
    void odsEv(const char* text, uint32_t osThreadId);
    // A window-hook record: process id, thread id, window, sent flag, message, wParam, lParam.
    void wndMsgEv(const uint32_t (&record)[7]);
    // An OLE remote call: its kind (OLE_CALL_STARTED, _RECEIVED or _RETURNED), the interface's 16-byte IID, the
    // method number (-1 when the client starts it) and, when it returned, its HRESULT.
    void oleEv(uint32_t kind, const uint8_t (&iid)[16], uint32_t value, uint32_t value2, uint32_t osThreadId);
    // An ORB event. In the stored record the text words hold the offset of their text within the record, as the
    // record is copied to the client: the texts follow the 40-byte event from offset 68, each with its terminator, cut
    // short where all of them would not fit.
    void orbEv(const DbkOrbEvent& event);

    // The oldest record; false when the log is empty (the record is then left as it was).
    bool getNextEvent(DbkLogEvent& event);
    void clear() { buffer_.clear(); }

private:
    DbkLogEvent header(uint32_t kind, uint32_t osThreadId) const;
    // Whether a stored record is told to the client at once (ntfyNewEventLogData) or waits for its next read.
    enum class Tell : uint32_t { LATER, NOW };
    void log(const DbkLogEvent& event, uint32_t storedSize, Tell tell);
    std::string processName() const;

    ProcView* process_;
    EventBuf buffer_;
};

} // namespace qz::dbk
