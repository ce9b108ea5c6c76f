// What the front end and the compile driver call in the back end without going through the entry table: the beginning
// and the end of a unit, thunks, and two services for the inline assembler.
#pragma once

#include "compiler/backend/entry_table.h"

#include <string>

namespace qz {

// Gives `output_name` its extension, opens the assembler file if one is wanted, and returns the file's name.
std::string backend_begin_unit(std::string_view source_name, std::string_view output_name);

enum class UnitOutcome : uint8_t { succeeded, failed };

// Completes the object or assembler file, or removes it.
void backend_end_unit(UnitOutcome outcome);

bool backend_uses_floating_point();

// Whether the back end expands the built-in function of this kind only under `#pragma intrinsic`.
bool builtin_kind_is_intrinsic(int kind);

// Each thunk generator places the thunk's symbol in the current segment, generates and lists its code, and writes its
// debug record. The current segment stays selected.
struct ThunkRequest {
    SymbolRecord* thunk;
    bool this_in_register;   // the function that is reached is __fastcall
    int32_t this_offset = 0; // otherwise, where `this` lies among the arguments
};

void gen_adjustor_thunk(const ThunkRequest& request, int32_t adjustment, SymbolRecord* target);
void gen_vbase_adjustor_thunk(const ThunkRequest& request, int32_t displacement_offset, int32_t adjustment,
                              SymbolRecord* target);
void gen_vcall_thunk(const ThunkRequest& request, int32_t table_pointer_offset, int32_t slot_offset);
void gen_dynamic_thunk(const ThunkRequest& request, int32_t table_pointer_offset, int32_t method_index,
                       SymbolRecord* dispatcher);

// The jump instructions of the inline assembler.
enum class AsmJumpKind : uint8_t {
    none,
    jmp,
    jl,
    jg,
    jb,
    ja,
    jle,
    jge,
    jbe,
    jae,
    je,
    jne,
    jc,
    jnc,
    jo,
    jno,
    js,
    jns,
    jp,
    jnp,
    loope,
    loopne,
    jcxz,
    jecxz,
    loop,
};

// Turns a goto from `make_goto` into the given jump to the same label. Only while code is generated.
void make_asm_jump_node(AsmJumpKind kind, CodeStatement goto_statement);

// Notes a register that the next assembler statement names, as one bit of a pair each for EAX, EDX, EBX and ECX, then a
// bit for ESI and one for EDI.
void note_asm_register_use(uint32_t register_bits);

// The text that stands for a variable in an assembler statement; the listing puts its address there.
std::string encode_asm_symbol_reference(SymbolRecord* symbol);

namespace backend {

constexpr char asm_symbol_mark = '\x1A';

// Takes the reference that begins with `asm_symbol_mark` off the front of the text.
SymbolRecord* decode_asm_symbol_reference(std::string_view& text);

enum class BackendMessage : uint8_t { out_of_memory, overflow, loop_out_of_range, cannot_create, write_error };

// Prints a message of the back end's own and leaves the compile, which has then failed.
[[noreturn]] void backend_fatal(BackendMessage message, std::string_view argument = {});

} // namespace backend
} // namespace qz
