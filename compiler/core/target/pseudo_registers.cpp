#include "compiler/core/target/pseudo_registers.h"

#include "platform/text.h"

namespace qz {
namespace {

constexpr TypeKind byte = TypeKind::unsigned_char;
constexpr TypeKind word = TypeKind::unsigned_short;
constexpr TypeKind dword = TypeKind::unsigned_long;
constexpr TypeKind real = TypeKind::long_double;
constexpr int8_t absent = -1;

using enum debug_format::RegisterNumber;

constexpr debug_format::RegisterNumber x87(int depth)
{
    return static_cast<debug_format::RegisterNumber>(static_cast<int>(first_x87) + depth);
}

// clang-format off
constexpr PseudoRegisterEntry entries[] = {
    {"_EAX", 0, dword, eax, 0}, {"_EDX", 2, dword, edx, 12}, {"_EBX", 4, dword, ebx, 4}, {"_ECX", 6, dword, ecx, 8},
    {"_ESI", 8, dword, esi, 16}, {"_EDI", 9, dword, edi, 20}, {"_EBP", 10, dword, ebp, 24},
    {"_ESP", 11, dword, esp, 28},
    {"_FS", 16, word, fs, 48}, {"_GS", 17, word, gs, 50},
    {"_AX", 0, word, ax, 0}, {"_DX", 2, word, dx, 12}, {"_BX", 4, word, bx, 4}, {"_CX", 6, word, cx, 8},
    {"_SI", 8, word, si, 16}, {"_DI", 9, word, di, 20}, {"_BP", 10, word, bp, 24}, {"_SP", 11, word, sp, 28},
    {"_ES", 12, word, es, 46}, {"_DS", 13, word, ds, 42}, {"_CS", 14, word, cs, 40}, {"_SS", 15, word, ss, 44},
    {"_AL", 0, byte, al, 0}, {"_BL", 4, byte, bl, 4}, {"_CL", 6, byte, cl, 8}, {"_DL", 2, byte, dl, 12},
    {"_AH", 1, byte, ah, 1}, {"_BH", 5, byte, bh, 5}, {"_CH", 7, byte, ch, 9}, {"_DH", 3, byte, dh, 13},
    {"_FLAGS", -1, TypeKind::unsigned_int, flags, 36}, {"_DSSI", 18, dword, none, absent},
    {"_FP0", 12, real, x87(0), absent}, {"_FP1", 13, real, x87(1), absent}, {"_FP2", 14, real, x87(2), absent},
    {"_FP3", 15, real, x87(3), absent}, {"_FP4", 16, real, x87(4), absent}, {"_FP5", 17, real, x87(5), absent},
    {"_FP6", 18, real, x87(6), absent}, {"_FP7", 19, real, x87(7), absent},
};
// clang-format on

// Only the evaluator knows it.
constexpr PseudoRegisterEntry instruction_pointer = {"_EIP", -1, dword, eip, 32};

} // namespace

constexpr std::span<const PseudoRegisterEntry> pseudo_register_table = entries;

const PseudoRegisterEntry* lookup_pseudo_register_name(std::string_view name)
{
    for (const PseudoRegisterEntry& entry : entries)
        if (entry.name == name)
            return &entry;
    return name == instruction_pointer.name ? &instruction_pointer : nullptr;
}

const PseudoRegisterEntry* lookup_pseudo_register(std::string_view text)
{
    std::string name = platform::upper_case(text);
    return lookup_pseudo_register_name(name.starts_with('_') ? name : '_' + name);
}

int debug_register_number(TypeKind kind, int32_t key)
{
    TypeKind width = type_kind_properties(kind).width_class;
    for (const PseudoRegisterEntry& entry : entries)
        if (entry.key == key && (entry.type == real || type_kind_properties(entry.type).width_class == width))
            return static_cast<int>(entry.debug_number);
    return 0;
}

} // namespace qz
