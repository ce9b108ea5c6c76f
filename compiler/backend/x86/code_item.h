// The machine code of one function, with everything that refers into it: labels, jumps and other marked places (the
// code items), relocations and source lines. The code generator builds it, the scheduler reorders it, the listing and
// the debug information read it, and `commit_function_code` appends it to a segment.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "compiler/backend/registers/registers.h"
#include "compiler/core/base/source_position.h"

namespace qz::backend {

struct BackendNode;

// The condition codes as instructions encode them.
enum class Condition : uint8_t { o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g };

constexpr Condition negated(Condition condition)
{
    return Condition(static_cast<uint8_t>(condition) ^ 1);
}

// A place in the code. Labels live in the pool of the function that they belong to.
struct CodeLabel {
    uint32_t offset = 0;     // from the start of the function, once its code is finished
    uint32_t number = 0;     // counted over the unit from 1; the listing writes "@" and this
    uint32_t item = 0;       // the index of the item that places it
    uint32_t references = 0; // by jumps and address fields
    bool placed = false;
    bool pinned = false;    // tables or debug records point here: it is listed, and no instruction moves across it
    bool described = false; // only debug records point here: it is listed, but instructions may move across it
};

enum class ItemKind : uint8_t {
    removed,          // a jump that turned out to be needless
    conditional_jump, // to `label`
    jump,             // to `label`
    loop_jump,        // LOOP or JECXZ and their kin, which have no near form
    tail_copy,        // a jump replaced by a copy of the few bytes with which the function ends at `label`
    label,
    tail_label,  // as `label`, aligned to 4; only data follows
    jump_table,  // `length` bytes of data follow
    inline_data, // `length` bytes given to `__emit__` follow
    inline_asm,  // `length` bytes stand for the statement `text`
    end,
};

struct CodeItem {
    ItemKind kind;
    uint8_t jump_code = 0; // a `Condition`, or the `JumpCode` of a loop jump
    uint8_t size = 0;      // the bytes of the jump, the copy or the padding that the item itself stands for
    uint32_t offset = 0;
    uint32_t length = 0;
    CodeLabel* label = nullptr;
    std::string_view text = {};
};

enum class CodeFixupKind : uint8_t { absolute, self_relative };

// A dword of the code to which the address of `target`, or the distance to it, is added by the linker.
struct CodeFixup {
    uint32_t offset;
    CodeFixupKind kind;
    BackendNode* target;
    CodeLabel* label = nullptr; // set where `target` is the function itself and the dword points at this label
};

// From `offset` on, the code belongs to the source at `position`.
struct CodeLine {
    uint32_t offset;
    SourcePosition position;
    CandidateSet live_variables = 0; // the candidates that are live and in a register
    RegisterMask live_registers = {};
    uint32_t items_before = 0; // tells, until the jumps have their sizes, on which side of one the line begins
    // Within a statement, where a variable's register is given over to other values: only the live set changes, and
    // no line record is written.
    bool continues_statement = false;
};

struct TailCopy {
    CodeLabel* label;
    uint32_t length;
};

// All offsets count from the start of the function, and each list is in their order.
struct FunctionCode {
    BackendNode* leaf = nullptr; // the function
    std::vector<uint8_t> bytes;
    std::vector<CodeItem> items;
    std::vector<CodeFixup> fixups;
    std::vector<CodeLine> lines;
    std::vector<TailCopy> tail_copies;
    CodeLabel* end_label = nullptr; // behind the last instruction, in front of the constants

    // Set by `commit_function_code`.
    uint32_t segment_offset = 0;              // of the function in its segment
    uint32_t first_line = 0;                  // how many line records the segment held before
    std::vector<uint32_t> live_label_numbers; // of each line

    // The number in the "?live" label that the listing puts at the first line and wherever `live_variables` changes:
    // a line record's number times 16, plus the count of the statement's entries before it.
    uint32_t live_label_number(size_t line) const { return live_label_numbers[line]; }
};

// The entries of a statement after its first: at most so many, that their labels stay apart from the next line's.
constexpr uint32_t most_statement_continuations = 15;

// The function, or thunk, that was generated last.
FunctionCode& function_code();

// Appends it to the current segment: its bytes, its fix-ups and its lines. Its symbol has been placed there before.
void commit_function_code();

// A label of the current function that is not placed yet.
CodeLabel* new_code_label();

} // namespace qz::backend
