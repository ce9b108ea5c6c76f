// The call stack of a stopped thread, merged from every source that knows frames of it.
//
// Each evaluator of a process walks the stack with the debug information it holds, so two evaluators may report the
// same frame, one with its function's name and one without. The composite asks the thread's current evaluator
// first, then the others, keeps one header per frame address (the one with a symbol), and orders the frames by
// address, innermost first, when more than one source contributed.
#pragma once

#include "debugger/win32src/dbktypes.h"

#include <span>
#include <vector>

namespace qz::dbk {

class W32ThreadView;

// A source of call-stack frames of a thread. Frames are numbered from 1, innermost first.
class StackSource {
public:
    virtual int32_t callCount(W32ThreadView* thread) = 0;
    // Writes the frame's header text and returns the frame's address, 0 when the frame cannot be had.
    virtual uint32_t callHeader(W32ThreadView* thread, uint32_t frame, char* text, uint32_t size) = 0;
    virtual DbkCodePos callPos(W32ThreadView* thread, uint32_t frame, DbkCodePos* functionStart,
                               DbkCodePos* functionEnd, uint32_t* flags) = 0;
    virtual const char* sourceName() const = 0;

protected:
    ~StackSource() = default;
};

// The sources that a composite keeps between a count and the questions about its frames must outlive the thread's
// stop; the thread forgets the headers when it runs on.
class StackComposite {
public:
    explicit StackComposite(W32ThreadView* thread) : thread_(thread) {}

    // The thread calls these only while it is stopped. The count collects the headers anew from `primary` (may be
    // none) and then from `others`; the header and the position of frame `n` (from 1) are asked of the source
    // that reported it, and are empty (the position {-6, 0, 0}) for a frame that the last count did not list.
    uint32_t getCallCount(StackSource* primary, std::span<StackSource* const> others);
    void getCallHeader(uint32_t n, char* header, uint32_t size);
    DbkCodePos getCallPos(uint32_t n, DbkCodePos* functionStart, DbkCodePos* functionEnd, uint32_t* flags);
    // The thread ran or a source went: the headers no longer describe its stack.
    void forget();

private:
    struct CallHeader {
        uint32_t frame; // within its source
        StackSource* source;
        uint32_t frameAddress;
        bool hasSymbols;
    };

    void collectHdrs(StackSource* primary, std::span<StackSource* const> others);
    bool collectFrom(StackSource* source);
    const CallHeader* header(uint32_t n);

    W32ThreadView* thread_;
    std::vector<CallHeader> hdrs_;
    bool collected_ = false;
};

} // namespace qz::dbk
