// The debuggee event log and its buffer.
#include "debugger/win32src/process/evlog.h"

#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "debugger/win32src/process/pefile.h"
#include "debugger/win32src/process/procview.h"
#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

namespace qz::dbk {
namespace {

constexpr uint32_t largest_entry = 8192;
constexpr uint32_t name_size = 256;

void put_word(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, 4);
}

void put_name(uint8_t* at, const std::string& text)
{
    const size_t length = std::min<size_t>(text.size(), name_size - 1);
    std::memcpy(at, text.data(), length);
    at[length] = 0;
}

} // namespace

// ---- the buffer

uint8_t* EventBuf::place(uint32_t size)
{
    if (blocks_.empty() || blocks_.back()->used + size > blockSize) {
        auto block = std::make_unique<Block>();
        dbkTrace("AddEventBufBlk nblk %lx size %d", static_cast<unsigned long>(blocks_.size()), blockSize);
        blocks_.push_back(std::move(block));
        top_.block = blocks_.size() - 1;
        top_.offset = headerSize;
    }
    Block& block = *blocks_.back();
    if (!dbkCheck(block.used + size <= blockSize, "( topMark.blk->top <= ((char*)topMark.blk) + EventBufBlkSz)"))
        return nullptr;
    uint8_t* at = block.bytes + block.used;
    block.used += size;
    top_.offset = block.used;
    return at;
}

bool EventBuf::allocate(const void* bytes, uint32_t size)
{
    if (!dbkCheck(size <= largest_entry && size + 2 * sizeof(uint16_t) + headerSize <= blockSize, "(0)"))
        return false;
    const bool wasEmpty = isEmpty();
    if (wasEmpty) {
        // An empty buffer starts again at the start of its one block.
        blocks_.clear();
        top_ = bottom_ = {};
    }
    const uint16_t length = static_cast<uint16_t>(size);
    uint8_t* lead = place(sizeof length);
    if (wasEmpty)
        bottom_ = {top_.block, headerSize, 0};
    uint8_t* body = lead ? place(size) : nullptr;
    uint8_t* trail = body ? place(sizeof length) : nullptr;
    if (!trail)
        return false;
    std::memcpy(lead, &length, sizeof length);
    std::memcpy(body, bytes, size);
    std::memcpy(trail, &length, sizeof length);
    if (wasEmpty) {
        bottom_.sequence = 1;
        top_.sequence = 2;
    } else {
        ++top_.sequence;
    }
    return true;
}

void EventBuf::dropOldestBlock()
{
    blocks_.pop_front();
    if (top_.block > 0)
        --top_.block;
    bottom_.block = 0;
    bottom_.offset = headerSize;
}

uint32_t EventBuf::takeOldest(void* out, uint32_t capacity)
{
    if (isEmpty())
        return 0;
    // Each piece is where the bottom mark stands, or at the start of the next block when its own was full.
    auto piece = [&](uint32_t size) -> const uint8_t* {
        if (bottom_.offset + size > blocks_[bottom_.block]->used) {
            if (bottom_.block == 0 && blocks_.size() > 1)
                dropOldestBlock();
            else
                return nullptr;
        }
        const uint8_t* at = blocks_[bottom_.block]->bytes + bottom_.offset;
        bottom_.offset += size;
        return at;
    };
    uint16_t length = 0;
    const uint8_t* lead = piece(sizeof length);
    if (!lead)
        return 0;
    std::memcpy(&length, lead, sizeof length);
    const uint8_t* body = piece(length);
    if (!body || !piece(sizeof length))
        return 0;
    std::memcpy(out, body, std::min<uint32_t>(length, capacity));
    ++bottom_.sequence;
    // A block that the bottom mark has left is freed at once.
    if (bottom_.block == 0 && bottom_.offset == blocks_[0]->used && blocks_.size() > 1)
        dropOldestBlock();
    if (isEmpty())
        clear();
    return length;
}

void EventBuf::clear()
{
    blocks_.clear();
    top_ = bottom_ = {};
}

// ---- the producer

std::string LogEvMgr::processName() const
{
    if (const std::string& path = process_->programPath(); !path.empty())
        return path;
    char name[64];
    std::snprintf(name, sizeof name, "Attached/Spawned Process 0x%X", process_->osProcId());
    return name;
}

DbkLogEvent LogEvMgr::header(uint32_t kind, uint32_t osThreadId) const
{
    DbkLogEvent event;
    event.kind = kind;
    event.eventNumber = process_->session()->eventNumber();
    event.osThreadId = osThreadId;
    return event;
}

void LogEvMgr::log(const DbkLogEvent& event, uint32_t storedSize, Tell tell)
{
    if (!buffer_.allocate(&event, storedSize))
        return;
    if (tell == Tell::LATER)
        return;
    dbkCheck(!buffer_.isEmpty(), "!evBuf->isEmpty()");
    if (IDbkProcClntOps* ops = process_->clntOps())
        ops->ntfyNewEventLogData();
}

void LogEvMgr::procCreateEv(uint32_t osThreadId)
{
    DbkLogEvent event = header(DbkLogEvent::PROCESS_STARTED, osThreadId);
    put_name(event.body, processName());
    put_word(event.body + name_size, osThreadId);
    log(event, 276, Tell::LATER);
}

void LogEvMgr::procExitEv(uint32_t osThreadId)
{
    DbkLogEvent event = header(DbkLogEvent::PROCESS_ENDED, osThreadId);
    put_name(event.body, processName());
    put_word(event.body + name_size, osThreadId);
    log(event, 276, Tell::LATER);
}

void LogEvMgr::moduleLoadEv(const PEFile& module, uint32_t osThreadId)
{
    DbkLogEvent event = header(DbkLogEvent::MODULE_LOADED, osThreadId);
    put_name(event.body, module.name());
    put_word(event.body + name_size, module.debugInfoKind() != DbkEval::ASM ? 1 : 0);
    put_word(event.body + name_size + 4, module.imageBase());
    log(event, 280, Tell::NOW);
}

void LogEvMgr::moduleUnloadEv(const std::string& name, uint32_t osThreadId)
{
    DbkLogEvent event = header(DbkLogEvent::MODULE_UNLOADED, osThreadId);
    put_name(event.body, name);
    log(event, 272, Tell::NOW);
}

void LogEvMgr::odsEv(const char* text, uint32_t osThreadId)
{
    DbkLogEvent event = header(DbkLogEvent::OUTPUT_DEBUG_STRING, osThreadId);
    put_name(event.body, text);
    log(event, 272, Tell::NOW);
}

void LogEvMgr::wndMsgEv(const uint32_t (&record)[7])
{
    const bool sent = record[3] != 0;
    dbkTrace("LogEvMgr::wndMsgEv %s pid 0x%x tId 0x%x hWnd 0x%x msg 0x%x wP 0x%x lP 0x%x", sent ? "SENT" : "POSTED",
             record[0], record[1], record[2], record[4], record[5], record[6]);
    DbkLogEvent event = header(sent ? DbkLogEvent::WINDOW_MESSAGE_SENT : DbkLogEvent::WINDOW_MESSAGE_POSTED, record[1]);
    put_word(event.body, 0);
    put_word(event.body + 4, record[2]);
    put_word(event.body + 8, record[4]);
    put_word(event.body + 12, record[5]);
    put_word(event.body + 16, record[6]);
    log(event, 36, Tell::LATER);
}

void LogEvMgr::oleEv(uint32_t kind, const uint8_t (&iid)[16], uint32_t value, uint32_t value2, uint32_t osThreadId)
{
    DbkLogEvent event = header(kind, osThreadId);
    std::memcpy(event.body, iid, sizeof iid);
    put_word(event.body + 16, value);
    put_word(event.body + 20, kind == DbkLogEvent::OLE_CALL_RETURNED ? value2 : 0);
    log(event, 40, Tell::NOW);
}

void LogEvMgr::orbEv(const DbkOrbEvent& orbEvent)
{
    constexpr uint32_t record_offset = 16;  // the body's place in the record
    constexpr uint32_t strings_offset = 68; // of the record
    constexpr size_t string_room = sizeof(DbkLogEvent) - strings_offset;
    DbkLogEvent event = header(DbkLogEvent::ORB_EVENT, orbEvent.osThreadId);
    std::array<char, string_room> strings{};
    // Texts that do not fit all together are cut to an equal share of the room.
    std::optional<PackedOrbEvent> packed = packOrbEventStrings(orbEvent, strings);
    if (!packed) {
        const size_t share = string_room / maximumOrbEventStrings - 1;
        DbkOrbEvent cut = orbEvent;
        std::array<std::string, DbkOrbEvent::wordCount> kept;
        for (int number = DbkOrbEvent::firstWord; number < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++number)
            if (const char* text = orbEvent.word(number).text) {
                kept[number - DbkOrbEvent::firstWord] = std::string(text).substr(0, share);
                cut.word(number).text = kept[number - DbkOrbEvent::firstWord].c_str();
            }
        packed = packOrbEventStrings(cut, strings);
    }
    if (!dbkCheck(packed.has_value(), "out of memory for orb event"))
        return;
    uint32_t words[10] = {packed->event.kind, packed->event.osProcessId, packed->event.osThreadId};
    const uint32_t textWords = orbEventTextWords(packed->event.kind);
    for (int number = DbkOrbEvent::firstWord; number < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++number) {
        const DbkOrbEvent::Word& word = packed->event.word(number);
        words[number] = (textWords & 1u << number) ? strings_offset + static_cast<uint32_t>(word.text - strings.data())
                                                   : word.number;
    }
    for (size_t i = 0; i < std::size(words); ++i)
        put_word(event.body + 4 * i, words[i]);
    std::memcpy(reinterpret_cast<uint8_t*>(&event) + strings_offset, strings.data(), packed->size);
    static_assert(strings_offset - record_offset == 52);
    log(event, static_cast<uint32_t>(strings_offset + packed->size), Tell::NOW);
}

bool LogEvMgr::getNextEvent(DbkLogEvent& event)
{
    if (buffer_.isEmpty())
        return false;
    DbkLogEvent copy;
    const uint32_t size = buffer_.takeOldest(&copy, sizeof copy);
    if (size == 0)
        return false;
    std::memcpy(&event, &copy, std::min<uint32_t>(size, sizeof event));
    event.structSize = sizeof(DbkLogEvent);
    return true;
}

} // namespace qz::dbk
