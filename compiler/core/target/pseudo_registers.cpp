#include "compiler/core/target/pseudo_registers.h"

#include "platform/text.h"

namespace qz {
namespace {

constexpr TypeKind byte = TypeKind::unsigned_char;
constexpr TypeKind word = TypeKind::unsigned_short;
constexpr TypeKind dword = TypeKind::unsigned_long;
constexpr TypeKind real = TypeKind::long_double;
constexpr int8_t absent = -1;

// clang-format off
constexpr PseudoRegisterEntry entries[] = {
    {"_EAX", 0, dword, 17, 0},    {"_EDX", 2, dword, 19, 12},   {"_EBX", 4, dword, 20, 4},    {"_ECX", 6, dword, 18, 8},
    {"_ESI", 8, dword, 23, 16},   {"_EDI", 9, dword, 24, 20},   {"_EBP", 10, dword, 22, 24},  {"_ESP", 11, dword, 21, 28},
    {"_FS", 16, word, 29, 48},    {"_GS", 17, word, 30, 50},
    {"_AX", 0, word, 9, 0},       {"_DX", 2, word, 11, 12},     {"_BX", 4, word, 12, 4},      {"_CX", 6, word, 10, 8},
    {"_SI", 8, word, 15, 16},     {"_DI", 9, word, 16, 20},     {"_BP", 10, word, 14, 24},    {"_SP", 11, word, 13, 28},
    {"_ES", 12, word, 25, 46},    {"_DS", 13, word, 28, 42},    {"_CS", 14, word, 26, 40},    {"_SS", 15, word, 27, 44},
    {"_AL", 0, byte, 1, 0},       {"_BL", 4, byte, 4, 4},       {"_CL", 6, byte, 2, 8},       {"_DL", 2, byte, 3, 12},
    {"_AH", 1, byte, 5, 1},       {"_BH", 5, byte, 8, 5},       {"_CH", 7, byte, 6, 9},       {"_DH", 3, byte, 7, 13},
    {"_FLAGS", -1, TypeKind::unsigned_int, 32, 36},             {"_DSSI", 18, dword, 0, absent},
    {"_FP0", 12, real, 128, absent}, {"_FP1", 13, real, 129, absent}, {"_FP2", 14, real, 130, absent},
    {"_FP3", 15, real, 131, absent}, {"_FP4", 16, real, 132, absent}, {"_FP5", 17, real, 133, absent},
    {"_FP6", 18, real, 134, absent}, {"_FP7", 19, real, 135, absent},
};
// clang-format on

// Only the evaluator knows it.
constexpr PseudoRegisterEntry instruction_pointer = {"_EIP", -1, dword, 33, 32};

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
    return lookup_pseudo_register_name('_' + platform::upper_case(text));
}

int debug_register_number(TypeKind kind, int32_t key)
{
    TypeKind width = type_kind_properties(kind).width_class;
    for (const PseudoRegisterEntry& entry : entries)
        if (entry.key == key && (entry.type == real || type_kind_properties(entry.type).width_class == width))
            return entry.debug_number;
    return 0;
}

} // namespace qz
