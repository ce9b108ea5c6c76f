// The merged call stack of a thread: headers collected from each stack source, one per frame address.
#include "debugger/win32src/evaluation/callstack.h"

#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>

namespace qz::dbk {
namespace {

// Enough for the frame's address and the first character of its function's name.
constexpr uint32_t probe_size = 16;

// A header reads ":XXXXXXXX" and then, when the frame's function is known, its name.
bool has_symbols(const char* text)
{
    if (text[0] == ':')
        ++text;
    for (int skipped = 0; skipped < 8 && *text; ++skipped)
        ++text;
    return *text != 0;
}

} // namespace

uint32_t StackComposite::getCallCount(StackSource* primary, std::span<StackSource* const> others)
{
    TraceScope trace(trace_class::plain, "StackComposite::getCallCount");
    collectHdrs(primary, others);
    return static_cast<uint32_t>(hdrs_.size());
}

void StackComposite::collectHdrs(StackSource* primary, std::span<StackSource* const> others)
{
    TraceScope trace(trace_class::plain, "StackComposite::collectHdrs");
    hdrs_.clear();
    int contributing = 0;
    if (primary && collectFrom(primary))
        contributing = 1;
    if (!primary || contributing > 0) {
        for (StackSource* source : others)
            if (source != primary && collectFrom(source))
                ++contributing;
    }
    if (contributing > 1) {
        std::ranges::stable_sort(hdrs_, [](const CallHeader& a, const CallHeader& b) {
            dbkCheck(a.frameAddress && b.frameAddress, "a && b");
            return a.frameAddress < b.frameAddress;
        });
    }
    collected_ = true;
}

// Adds the frames of one source; true when it succeeded and added some. A frame without an address ends a source
// whose frames would only be doubtful additions to what others reported.
bool StackComposite::collectFrom(StackSource* source)
{
    TraceScope trace(trace_class::plain, "StackComposite::collectHdrs(%p:%s)", static_cast<void*>(source),
                     source->sourceName());
    const int32_t count = source->callCount(thread_);
    dbkTrace("%s: getCallCount: %d", source->sourceName(), count);
    const bool headersBefore = !hdrs_.empty();
    bool failed = false;
    size_t added = 0;
    for (int32_t frame = 1; frame <= count; ++frame) {
        char text[probe_size] = {};
        const uint32_t address = source->callHeader(thread_, static_cast<uint32_t>(frame), text, sizeof text);
        if (address == 0) {
            failed = true;
            if (headersBefore)
                break;
            continue;
        }
        const CallHeader made = {static_cast<uint32_t>(frame), source, address, has_symbols(text)};
        const auto same = std::ranges::find(hdrs_, address, &CallHeader::frameAddress);
        if (same == hdrs_.end()) {
            hdrs_.push_back(made);
            ++added;
        } else if (!same->hasSymbols && made.hasSymbols) {
            *same = made;
        }
    }
    return !failed && added > 0;
}

const StackComposite::CallHeader* StackComposite::header(uint32_t n)
{
    if (!dbkCheck(collected_, "collected"))
        return nullptr;
    if (!dbkCheck(n >= 1 && n <= hdrs_.size(), "n >= 0 && n < hdrsUsed"))
        return nullptr;
    return &hdrs_[n - 1];
}

void StackComposite::getCallHeader(uint32_t n, char* header, uint32_t size)
{
    TraceScope trace(trace_class::plain, "StackComposite::getCallHeader(%u)", n);
    header[0] = 0;
    const CallHeader* found = this->header(n);
    if (!found)
        return;
    const uint32_t address = found->source->callHeader(thread_, found->frame, header, size);
    dbkTraceClass(trace_class::stack_sources, "StackSource(%s)::getCallHeader(%d) => hdr:%s, frameAddr:%p",
                  found->source->sourceName(), static_cast<int>(found->frame), header,
                  reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
}

DbkCodePos StackComposite::getCallPos(uint32_t n, DbkCodePos* functionStart, DbkCodePos* functionEnd, uint32_t* flags)
{
    TraceScope trace(trace_class::plain, "StackComposite::getCallPos(%u)", n);
    const DbkCodePos unknown = {static_cast<uint32_t>(-6), 0, 0};
    const CallHeader* found = header(n);
    if (!found)
        return unknown;
    return found->source->callPos(thread_, found->frame, functionStart, functionEnd, flags);
}

void StackComposite::forget()
{
    hdrs_.clear();
    collected_ = false;
}

} // namespace qz::dbk
