// The rows of the opcode maps. Families that differ only in their operation or their condition are filled in by loops.
#include "compiler/backend/listing/opcode_tables.h"

#include <array>

namespace qz::backend {
namespace {

using Group = Instruction[8];
using Map = std::array<Instruction, 256>;

constexpr Instruction unknown{"???"};

constexpr Group alu_group = {{"add"}, {"or"}, {"adc"}, {"sbb"}, {"and"}, {"sub"}, {"xor"}, {"cmp"}};
constexpr Group shift_group = {{"rol"}, {"ror"}, {"rcl"}, {"rcr"}, {"shl"}, {"shr"}, {"sal"}, {"sar"}};
constexpr Group unary_byte_group = {{"test", "Eb,Ib"}, unknown, {"not"}, {"neg"}, {"mul"}, {"imul"}, {"div"}, {"idiv"}};
constexpr Group unary_group = {{"test", "Ev,Iv"}, unknown, {"not"}, {"neg"}, {"mul"}, {"imul"}, {"div"}, {"idiv"}};
constexpr Group indirect_group = {{"inc"}, {"dec"},           {"call"}, {"call  far", "Ep"},
                                  {"jmp"}, {"jmp far", "Ep"}, {"push"}, unknown};
constexpr Group selector_group = {{"sldt"}, {"str"}, {"lldt"}, {"ltr"}, {"verr"}, {"verw"}, unknown, unknown};
constexpr Group system_group = {{"sgdt"},       {"sidt"},         {"lgdt"},       {"lidt"},
                                {"smsw", "Ew"}, {"invlpg", "Eb"}, {"lmsw", "Ew"}, {"invlpg", "Eb"}};
constexpr Group bit_test_group = {unknown, unknown, unknown, unknown, {"bt"}, {"bts"}, {"btr"}, {"btc"}};

constexpr std::string_view jumps[] = {"jo", "jno", "jb", "jnb", "je", "jne", "jbe", "ja",
                                      "js", "jns", "jp", "jnp", "jl", "jnl", "jle", "jg"};
constexpr std::string_view sets[] = {"seto", "setno", "setb", "setnb", "sete", "setne", "setbe", "seta",
                                     "sets", "setns", "setp", "setnp", "setl", "setnl", "setle", "setg"};

// Consecutive opcodes, from `first` on.
constexpr void put(Map& map, size_t first, std::initializer_list<Instruction> rows)
{
    for (const Instruction& row : rows)
        map[first++] = row;
}

// clang-format off
constexpr Map one_byte_map = [] {
    Map map;
    for (size_t i = 0; i < 8; ++i) {
        std::string_view name = alu_group[i].mnemonic;
        put(map, 8 * i, {{name, "Eb,Gb"}, {name, "Ev,Gv"}, {name, "Gb,Eb"}, {name, "Gv,Ev"}, {name, "Ab,Ib"},
                         {name, "Av,Iv"}});
        map[0x40 + i] = {"inc", "Rv"};
        map[0x48 + i] = {"dec", "Rv"};
        map[0x50 + i] = {"push", "Rv"};
        map[0x58 + i] = {"pop", "Rv"};
        map[0x90 + i] = {"xchg", "Av,Rv"};
        map[0xB0 + i] = {"mov", "Rb,Ib"};
        map[0xB8 + i] = {"mov", "Rv,Iv"};
    }
    for (size_t i = 0; i < 16; ++i)
        map[0x70 + i] = {jumps[i], "Jb"};

    put(map, 0x06, {{"push", "es"}, {"pop", "es"}});
    put(map, 0x0E, {{"push", "cs"}});
    put(map, 0x16, {{"push", "ss"}, {"pop", "ss"}});
    put(map, 0x1E, {{"push", "ds"}, {"pop", "ds"}});
    put(map, 0x27, {{"daa"}});
    put(map, 0x2F, {{"das"}});
    put(map, 0x37, {{"aaa"}});
    put(map, 0x3F, {{"aas"}});
    put(map, 0x60, {{"pusha"}, {"popa"}, {"bound", "Gv,En"}, {"arpl", "Ew,Gw"}});
    put(map, 0x68, {{"push", "Iv"}, {"imul", "Gv,Ev,Iv"}, {"push", "Ib"}, {"imul", "Gv,Ev,Ib"},
                    {"insb"}, {"ins$"}, {"outsb"}, {"outs$"}});
    put(map, 0x80, {{"", "Eb,Ib", alu_group}, {"", "Ev,Iv", alu_group}, {"", "Eb,Ib", alu_group},
                    {"", "Ev,Ib", alu_group},
                    {"test", "Eb,Gb"}, {"test", "Ev,Gv"}, {"xchg", "Eb,Gb"}, {"xchg", "Ev,Gv"},
                    {"mov", "Eb,Gb"}, {"mov", "Ev,Gv"}, {"mov", "Gb,Eb"}, {"mov", "Gv,Ev"},
                    {"mov", "Ew,Sw"}, {"lea", "Gv,Ev"}, {"mov", "Sw,Ew"}, {"pop", "Ev"}, {"nop"}});
    put(map, 0x98, {{"cwde"}, {"cdq"}, {"call", "Pv"}, {"wait"}, {"pushf"}, {"popf"}, {"sahf"}, {"lahf"},
                    {"mov", "Ab,Ob"}, {"mov", "Av,Ov"}, {"mov", "Ob,Ab"}, {"mov", "Ov,Av"},
                    {"movsb"}, {"movs$"}, {"cmpsb"}, {"cmps$"}, {"test", "Ab,Ib"}, {"test", "Av,Iv"},
                    {"stosb"}, {"stos$"}, {"lodsb"}, {"lods$"}, {"scasb"}, {"scas$"}});
    put(map, 0xC0, {{"", "Eb,Ib", shift_group}, {"", "Ev,Ib", shift_group}, {"ret", "Uw"}, {"ret"},
                    {"les", "Gv,Ep"}, {"lds", "Gv,Ep"}, {"mov", "Eb,Ib"}, {"mov", "Ev,Iv"},
                    {"enter", "Uw,Ub"}, {"leave"}, {"retf", "Uw"}, {"retf"},
                    {"int", "3"}, {"int", "Ub"}, {"into"}, {"iret"},
                    {"", "Eb,1", shift_group}, {"", "Ev,1", shift_group},
                    {"", "Eb,cl", shift_group}, {"", "Ev,cl", shift_group},
                    {"DB        D4"}, {"DB        D5"}, {"DB        D6"}, {"xlat"}});
    put(map, 0xE0, {{"loopnz", "Jb"}, {"loopz", "Jb"}, {"loop", "Jb"}, {"jcxz", "Jb"},
                    {"in", "al,Ub"}, {"in", "ax,Ub"}, {"out", "Ub,al"}, {"out", "Ub,ax"},
                    {"call", "Jv"}, {"jmp", "Jv"}, {"jmp", "Pv"}, {"jmp", "Jb"},
                    {"in", "al,dx"}, {"in", "ax,dx"}, {"out", "dx,al"}, {"out", "dx,ax"},
                    {"lock"}, {"DB        F1"}, {"repnz"}, {"rep"}, {"hlt"}, {"cmc"},
                    {"", "Eb", unary_byte_group}, {"", "Ev", unary_group},
                    {"clc"}, {"stc"}, {"cli"}, {"sti"}, {"cld"}, {"std"},
                    {"", "Eb", indirect_group}, {"", "Ev", indirect_group}});
    return map;
}();

constexpr Map two_byte_map = [] {
    Map map;
    map.fill(unknown);
    for (size_t i = 0; i < 16; ++i) {
        map[0x80 + i] = {jumps[i], "Jv"};
        map[0x90 + i] = {sets[i], "Eb"};
        map[0xC8 + i % 8] = {"bswap", "Rd"};
    }
    put(map, 0x00, {{"", "Ew", selector_group}, {"", "Ep", system_group}, {"lar", "Gv,Ev"}, {"lsl", "Gv,Ev"},
                    unknown, {"loadall"}, {"clts"}, unknown, {"invd"}, {"wbinvd"}});
    put(map, 0x20, {{"mov", "Md,Cd"}, {"mov", "Md,Dd"}, {"mov", "Cd,Md"}, {"mov", "Dd,Md"},
                    {"mov", "Md,Td"}, unknown, {"mov", "Td,Md"}});
    put(map, 0xA0, {{"push", "fs"}, {"pop", "fs"}, unknown, {"bt", "Ev,Gv"},
                    {"shld", "Ev,Gv,Ib"}, {"shld", "Ev,Gv,cl"}, {"cmpxchg", "Eb,Gb"}, {"cmpxchg", "Ev,Gv"},
                    {"push", "gs"}, {"pop", "gs"}, unknown, {"bts", "Ev,Gv"},
                    {"shrd", "Ev,Gv,Ib"}, {"shrd", "Ev,Gv,cl"}, unknown, {"imul", "Gv,Ev"}});
    put(map, 0xB2, {{"lss", "Gv,Ep"}, {"btr", "Ev,Gv"}, {"lfs", "Gv,Ep"}, {"lgs", "Gv,Ep"},
                    {"movzx", "Gv,Eb"}, {"movzx", "Gv,Ew"}});
    put(map, 0xBA, {{"", "Ev,Ib", bit_test_group}, {"btc", "Ev,Gv"}, {"bsf", "Gv,Ev"}, {"bsr", "Gv,Ev"},
                    {"movsx", "Gv,Eb"}, {"movsx", "Gv,Ew"}, {"xadd", "Eb,Gb"}, {"xadd", "Ev,Gv"}});
    return map;
}();

constexpr Instruction unassigned{"esc"};

constexpr Group real_arithmetic = {{"fadd"}, {"fmul"}, {"fcom"}, {"fcomp"}, {"fsub"}, {"fsubr"}, {"fdiv"}, {"fdivr"}};
constexpr Group integer_arithmetic = {{"fiadd"}, {"fimul"}, {"ficom"}, {"ficomp"},
                                      {"fisub"}, {"fisubr"}, {"fidiv"}, {"fidivr"}};
constexpr Group float_moves = {{"fld"}, unassigned, {"fst"}, {"fstp"},
                               {"fldenv", "En"}, {"fldcw", "Ew"}, {"fnstenv", "En"}, {"fnstcw", "Ew"}};
constexpr Group long_moves = {{"fild"}, unassigned, {"fist"}, {"fistp"},
                              unassigned, {"fld", "Et"}, unassigned, {"fstp", "Et"}};
constexpr Group double_moves = {{"fld"}, unassigned, {"fst"}, {"fstp"},
                                {"frstor", "En"}, unassigned, {"fnsave", "En"}, {"fnstsw", "Ew"}};
constexpr Group short_moves = {{"fild"}, unassigned, {"fist"}, {"fistp"},
                               {"fbld", "Et"}, {"fild", "Eq"}, {"fbstp", "Et"}, {"fistp", "Eq"}};

// By the low three bits of the opcode.
constexpr Group float_memory_forms = {
    {"", "Ed", real_arithmetic}, {"", "Ed", float_moves},  {"", "Ed", integer_arithmetic}, {"", "Ed", long_moves},
    {"", "Eq", real_arithmetic}, {"", "Eq", double_moves}, {"", "Ew", integer_arithmetic}, {"", "Ew", short_moves}};

// Each covers `count` values of the ModRM byte.
struct FloatRegisterForm {
    uint16_t code;
    int count;
    Instruction instruction;
};

constexpr FloatRegisterForm float_register_forms[] = {
    {0xD8C0, 8, {"fadd", "st,Fn"}}, {0xD8C8, 8, {"fmul", "st,Fn"}}, {0xD8D0, 8, {"fcom", "Fn"}},
    {0xD8D8, 8, {"fcomp", "Fn"}}, {0xD8E0, 8, {"fsub", "st,Fn"}}, {0xD8E8, 8, {"fsubr", "st,Fn"}},
    {0xD8F0, 8, {"fdiv", "st,Fn"}}, {0xD8F8, 8, {"fdivr", "st,Fn"}},
    {0xD9C0, 8, {"fld", "Fn"}}, {0xD9C8, 8, {"fxch", "Fn"}}, {0xD9D0, 1, {"fnop"}},
    {0xD9E0, 1, {"fchs"}}, {0xD9E1, 1, {"fabs"}}, {0xD9E4, 1, {"ftst"}}, {0xD9E5, 1, {"fxam"}},
    {0xD9E8, 1, {"fld1"}}, {0xD9E9, 1, {"fldl2t"}}, {0xD9EA, 1, {"fldl2e"}}, {0xD9EB, 1, {"fldpi"}},
    {0xD9EC, 1, {"fldlg2"}}, {0xD9ED, 1, {"fldln2"}}, {0xD9EE, 1, {"fldz"}},
    {0xD9F0, 1, {"f2xm1"}}, {0xD9F1, 1, {"fyl2x"}}, {0xD9F2, 1, {"fptan"}}, {0xD9F3, 1, {"fpatan"}},
    {0xD9F4, 1, {"fxtract"}}, {0xD9F5, 1, {"fprem1"}}, {0xD9F6, 1, {"fdecstp"}}, {0xD9F7, 1, {"fincstp"}},
    {0xD9F8, 1, {"fprem"}}, {0xD9F9, 1, {"fyl2xp1"}}, {0xD9FA, 1, {"fsqrt"}}, {0xD9FB, 1, {"fsincos"}},
    {0xD9FC, 1, {"frndint"}}, {0xD9FD, 1, {"fscale"}}, {0xD9FE, 1, {"fsin"}}, {0xD9FF, 1, {"fcos"}},
    {0xDAE9, 1, {"fucompp"}},
    {0xDBE0, 1, {"feni"}}, {0xDBE1, 1, {"fdisi"}}, {0xDBE2, 1, {"fclex"}}, {0xDBE3, 1, {"finit"}},
    {0xDBE4, 1, {"fsetpm"}},
    {0xDCC0, 8, {"fadd", "Fn,st"}}, {0xDCC8, 8, {"fmul", "Fn,st"}}, {0xDCE0, 8, {"fsubr", "Fn,st"}},
    {0xDCE8, 8, {"fsub", "Fn,st"}}, {0xDCF0, 8, {"fdivr", "Fn,st"}}, {0xDCF8, 8, {"fdiv", "Fn,st"}},
    {0xDDC0, 8, {"ffree", "Fn"}}, {0xDDD0, 8, {"fst", "Fn"}}, {0xDDD8, 8, {"fstp", "Fn"}},
    {0xDDE0, 8, {"fucom", "Fn"}}, {0xDDE8, 8, {"fucomp", "Fn"}},
    {0xDEC0, 8, {"faddp", "Fn,st"}}, {0xDEC8, 8, {"fmulp", "Fn,st"}}, {0xDED9, 1, {"fcompp"}},
    {0xDEE0, 8, {"fsubrp", "Fn,st"}}, {0xDEE8, 8, {"fsubp", "Fn,st"}}, {0xDEF0, 8, {"fdivrp", "Fn,st"}},
    {0xDEF8, 8, {"fdivp", "Fn,st"}},
    {0xDFE0, 1, {"fnstsw", "ax"}},
};
// clang-format on

} // namespace

const Instruction& one_byte_instruction(uint8_t opcode)
{
    return one_byte_map[opcode];
}

const Instruction& two_byte_instruction(uint8_t opcode)
{
    return two_byte_map[opcode];
}

Instruction float_instruction(uint8_t opcode, uint8_t modrm)
{
    constexpr uint8_t first_register_form = 0xC0;
    if (modrm < first_register_form)
        return float_memory_forms[opcode % 8];
    int code = opcode << 8 | modrm;
    for (const FloatRegisterForm& form : float_register_forms)
        if (code >= form.code && code < form.code + form.count)
            return form.instruction;
    return unassigned;
}

} // namespace qz::backend
