// The names of the instruction tables: mnemonics, registers, operand types and sizes.
#include "debugger/src/instruction_set.h"

#include <array>

namespace qz::debugger {
namespace {

constexpr std::string_view mnemonic_names[] = {
#define QZ_MNEMONIC_NAME(name, text) text,
    // The names come one to an entry, each with its comma, so none is glued to the next.
    QZ_MNEMONICS(QZ_MNEMONIC_NAME) // NOLINT(bugprone-suspicious-missing-comma)
#undef QZ_MNEMONIC_NAME
};
static_assert(std::size(mnemonic_names) == size_t(Mnemonic::count));

constexpr std::string_view register_names[] = {
    "",      "al",    "cl",    "dl",    "bl",    "ah",  "ch",  "dh",  "bh",  "ax",    "cx",    "dx",
    "bx",    "sp",    "bp",    "si",    "di",    "eax", "ecx", "edx", "ebx", "esp",   "ebp",   "esi",
    "edi",   "eax",   "ecx",   "edx",   "ebx",   "esp", "ebp", "esi", "edi", "eaxal", "ecxcl", "edxdl",
    "ebxbl", "espah", "ebpch", "esidh", "edibh", "es",  "cs",  "ss",  "ds",  "fs",    "gs",    "",
};
static_assert(std::size(register_names) == size_t(RegisterCode::EOL) + 1);

constexpr OperandTypeInfo operand_infos[] = {
#define QZ_OPERAND_INFO(name, kind, size, code, text) {OperandClass::kind, SizeCode::size, RegisterCode::code, text},
    QZ_OPERAND_TYPES(QZ_OPERAND_INFO)
#undef QZ_OPERAND_INFO
};
static_assert(std::size(operand_infos) == size_t(OperandType::count));

struct SizeInfo {
    uint32_t bytes;
    std::string_view text;
};

// A word-or-dword or far-by-size code is resolved before its size is asked for.
constexpr SizeInfo sizes[] = {
    {0, ""},
    {1, "byte ptr "},
    {2, "word ptr "},
    {4, "dword ptr "},
    {4, "dword ptr "},
    {4, ""},
    {4, ""},
    {4, ""},
    {8, "qword ptr "},
    {10, "tbyte ptr "},
    {4, "dword ptr "},
    {8, "qword ptr "},
    {10, "tbyte ptr "},
};
static_assert(std::size(sizes) == size_t(SizeCode::real10) + 1);

} // namespace

std::string_view mnemonic_name(Mnemonic mnemonic)
{
    return mnemonic_names[size_t(mnemonic)];
}

std::string_view register_name(RegisterCode code)
{
    return register_names[size_t(code)];
}

uint32_t size_in_bytes(SizeCode size)
{
    return sizes[size_t(size)].bytes;
}

std::string_view size_text(SizeCode size)
{
    return sizes[size_t(size)].text;
}

const OperandTypeInfo& operand_info(OperandType type)
{
    return operand_infos[size_t(type)];
}

bool is_quiet(OperandType type)
{
    return operand_info(type).text.starts_with("quiet_");
}

} // namespace qz::debugger
