// The pages of a stopped program that the kernel has read, kept until the program runs on or is written to: most
// requests of a stop read the same few pages again.
#include "debugger/win32src/process/proc32.h"

#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qz::dbk {
namespace {

namespace dbg = debugging;

} // namespace

const MemCache::Slot* MemCache::findPage(uint32_t address)
{
    const uint32_t base = address - address % pageSize;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i]->base == base) {
            std::rotate(slots_.begin(), slots_.begin() + static_cast<ptrdiff_t>(i),
                        slots_.begin() + static_cast<ptrdiff_t>(i) + 1);
            return slots_.front().get();
        }
    std::unique_ptr<Slot> slot;
    if (slots_.size() == capacity) {
        dbkTrace("MemCache::addPage page slot spill");
        slot = std::move(slots_.back());
        slots_.pop_back();
    } else if (!spare_.empty()) {
        slot = std::move(spare_.back());
        spare_.pop_back();
    } else {
        slot = std::make_unique<Slot>();
    }
    uint32_t read = 0;
    const bool filled = dbg::ReadProcessMemory(process_, base, slot->bytes.data(), pageSize, &read) && read == pageSize;
    dbkTrace("readProcessMemory(cache) addr 0x%x count %d->%d", base, pageSize, read);
    if (!filled) {
        spare_.push_back(std::move(slot));
        return nullptr;
    }
    slot->base = base;
    slots_.insert(slots_.begin(), std::move(slot));
    return slots_.front().get();
}

bool MemCache::read(uint32_t address, uint8_t* buffer, uint32_t length)
{
    if (length >= pageSize)
        return false;
    while (length > 0) {
        const Slot* slot = findPage(address);
        if (!slot)
            return false;
        const uint32_t offset = address - slot->base;
        const uint32_t piece = std::min(length, pageSize - offset);
        std::memcpy(buffer, slot->bytes.data() + offset, piece);
        address += piece;
        buffer += piece;
        length -= piece;
    }
    return true;
}

MemCache::~MemCache()
{
    dbkTrace("MemCache::~MemCache()");
}

void MemCache::flushCache()
{
    dbkTrace("flushCache");
    // The slots are kept for the pages of the next stop: a stop that reads a page or two costs no allocation.
    for (std::unique_ptr<Slot>& slot : slots_)
        spare_.push_back(std::move(slot));
    slots_.clear();
}

} // namespace qz::dbk
