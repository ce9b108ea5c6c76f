// The opcode maps: the one-byte map, the two-byte map after 0x0F, the groups that ModRM bits 3-5 complete, and the
// x87 escapes, whose register forms have tables of their own. An entry left out is an undefined opcode.
#include "debugger/src/instruction_set.h"

#include <array>

namespace qz::debugger {
namespace {

using M = Mnemonic;
using enum OperandType;
using Map = std::array<OpcodeEntry, 256>;

constexpr OpcodeEntry op(Mnemonic mnemonic, OperandType first = None, OperandType second = None,
                         OperandType third = None)
{
    OpcodeEntry entry;
    entry.kind = EntryKind::instruction;
    entry.mnemonic = mnemonic;
    entry.operands[0] = first;
    entry.operands[1] = second;
    entry.operands[2] = third;
    entry.operand_count = uint8_t((first != None) + (second != None) + (third != None));
    return entry;
}

// A branch whose target the first operand gives: a displacement or pointer in the instruction, or a ModRM operand.
constexpr OpcodeEntry branch(TransferKind transfer, Mnemonic mnemonic, OperandType target)
{
    OpcodeEntry entry = op(mnemonic, target);
    entry.transfer = transfer;
    bool in_instruction = target == Jb || target == Jw || target == Jd || target == Jv || target == Ap;
    entry.target = in_instruction ? TargetForm::direct : TargetForm::indirect;
    entry.call_like = transfer == TransferKind::call;
    return entry;
}

constexpr OpcodeEntry jump(Mnemonic mnemonic, OperandType target)
{
    return branch(TransferKind::jump, mnemonic, target);
}

constexpr OpcodeEntry call(Mnemonic mnemonic, OperandType target)
{
    return branch(TransferKind::call, mnemonic, target);
}

constexpr OpcodeEntry conditional_jump(Mnemonic mnemonic, OperandType target)
{
    OpcodeEntry entry = branch(TransferKind::conditional_jump, mnemonic, target);
    entry.conditional = true;
    return entry;
}

// The loop family runs whole in a step over.
constexpr OpcodeEntry loop(Mnemonic mnemonic)
{
    OpcodeEntry entry = conditional_jump(mnemonic, Jb);
    entry.call_like = true;
    return entry;
}

// A return takes its target from the stack.
constexpr OpcodeEntry ret(Mnemonic mnemonic, OperandType popped = None)
{
    OpcodeEntry entry = op(mnemonic, popped);
    entry.transfer = TransferKind::ret;
    entry.target = TargetForm::indirect;
    return entry;
}

// Both forms of int call a handler; into is run whole by a step over, yet transfers no control when it falls through.
constexpr OpcodeEntry interrupt(Mnemonic mnemonic, OperandType number, TransferKind transfer)
{
    OpcodeEntry entry = op(mnemonic, number);
    entry.transfer = transfer;
    entry.call_like = true;
    return entry;
}

constexpr OpcodeEntry conditional(OpcodeEntry entry)
{
    entry.conditional = true;
    return entry;
}

constexpr OpcodeEntry prefix(PrefixRole role)
{
    OpcodeEntry entry;
    entry.kind = EntryKind::prefix;
    entry.prefix = role;
    return entry;
}

constexpr OpcodeEntry placeholder(Mnemonic group, OperandType first = None, OperandType second = None)
{
    return op(group, first, second);
}

// The eight arithmetic operations of 0x00 to 0x3F, each in its six forms.
constexpr void put_arithmetic(Map& map, uint8_t base, Mnemonic mnemonic)
{
    map[base + 0] = op(mnemonic, Eb, Gb);
    map[base + 1] = op(mnemonic, Ev, Gv);
    map[base + 2] = op(mnemonic, Gb, Eb);
    map[base + 3] = op(mnemonic, Gv, Ev);
    map[base + 4] = op(mnemonic, al, Ib);
    map[base + 5] = op(mnemonic, eAX, Iv);
}

constexpr OperandType byte_registers[] = {al, cl, dl, bl, ah, ch, dh, bh};
constexpr OperandType sized_registers[] = {eAX, eCX, eDX, eBX, eSP, eBP, eSI, eDI};

// Conditions in encoding order, as the jumps, set and move families use them.
constexpr Mnemonic short_jumps[] = {M::jo, M::jno, M::jb, M::jnb, M::jz, M::jnz, M::jbe, M::jnbe,
                                    M::js, M::jns, M::jp, M::jnp, M::jl, M::jnl, M::jle, M::jnle};
constexpr Mnemonic sets[] = {M::seto, M::setno, M::setb, M::setnb, M::setz, M::setnz, M::setbe, M::setnbe,
                             M::sets, M::setns, M::setp, M::setnp, M::setl, M::setnl, M::setle, M::setnle};
constexpr Mnemonic moves[] = {M::cmovo, M::cmovno, M::cmovb, M::cmovnb, M::cmovz, M::cmovnz, M::cmovbe, M::cmovnbe,
                              M::cmovs, M::cmovns, M::cmovp, M::cmovnp, M::cmovl, M::cmovnl, M::cmovle, M::cmovnle};

constexpr Map make_one_byte_map()
{
    Map map{};
    put_arithmetic(map, 0x00, M::add);
    put_arithmetic(map, 0x08, M::or_);
    put_arithmetic(map, 0x10, M::adc);
    put_arithmetic(map, 0x18, M::sbb);
    put_arithmetic(map, 0x20, M::and_);
    put_arithmetic(map, 0x28, M::sub);
    put_arithmetic(map, 0x30, M::xor_);
    put_arithmetic(map, 0x38, M::cmp);
    map[0x06] = op(M::push, es);
    map[0x07] = op(M::pop, es);
    map[0x0E] = op(M::push, cs);
    map[0x0F].kind = EntryKind::escape;
    map[0x16] = op(M::push, ss);
    map[0x17] = op(M::pop, ss);
    map[0x1E] = op(M::push, ds);
    map[0x1F] = op(M::pop, ds);
    map[0x26] = prefix(PrefixRole::segment_es);
    map[0x27] = op(M::daa);
    map[0x2E] = prefix(PrefixRole::segment_cs);
    map[0x2F] = op(M::das);
    map[0x36] = prefix(PrefixRole::segment_ss);
    map[0x37] = op(M::aaa);
    map[0x3E] = prefix(PrefixRole::segment_ds);
    map[0x3F] = op(M::aas);
    for (int r = 0; r < 8; ++r) {
        map[0x40 + r] = op(M::inc, sized_registers[r]);
        map[0x48 + r] = op(M::dec, sized_registers[r]);
        map[0x50 + r] = op(M::push, sized_registers[r]);
        map[0x58 + r] = op(M::pop, sized_registers[r]);
        map[0xB0 + r] = op(M::mov, byte_registers[r], Ib);
        map[0xB8 + r] = op(M::mov, sized_registers[r], Iv);
    }
    map[0x60] = op(M::pusha);
    map[0x61] = op(M::popa);
    map[0x62] = op(M::bound, Gv, Ma);
    map[0x63] = op(M::arpl, Ew, Gw);
    map[0x64] = prefix(PrefixRole::segment_fs);
    map[0x65] = prefix(PrefixRole::segment_gs);
    map[0x66] = prefix(PrefixRole::operand_size);
    map[0x67] = prefix(PrefixRole::address_size);
    map[0x68] = op(M::push, Iv);
    map[0x69] = op(M::imul, Gv, Ev, Iv);
    map[0x6A] = op(M::push, Isb);
    map[0x6B] = op(M::imul, Gv, Ev, Isb);
    map[0x6C] = op(M::insb, Yb, quiet_dx);
    map[0x6D] = op(M::ins, Yv, quiet_dx);
    map[0x6E] = op(M::outsb, quiet_dx, Xb);
    map[0x6F] = op(M::outs, quiet_dx, Xv);
    for (int c = 0; c < 16; ++c) {
        map[0x70 + c] = conditional_jump(short_jumps[c], Jb);
    }
    map[0x80] = placeholder(M::Grp1, Eb, Ib);
    map[0x81] = placeholder(M::Grp1, Ev, Iv);
    map[0x82] = placeholder(M::Grp1, Eb, Ib);
    map[0x83] = placeholder(M::Grp1, Ev, Isb);
    map[0x84] = op(M::test, Eb, Gb);
    map[0x85] = op(M::test, Ev, Gv);
    map[0x86] = op(M::xchg, Eb, Gb);
    map[0x87] = op(M::xchg, Ev, Gv);
    map[0x88] = op(M::mov, Eb, Gb);
    map[0x89] = op(M::mov, Ev, Gv);
    map[0x8A] = op(M::mov, Gb, Eb);
    map[0x8B] = op(M::mov, Gv, Ev);
    map[0x8C] = op(M::mov, Ev, Sw);
    map[0x8D] = op(M::lea, Gv, M_);
    map[0x8E] = op(M::mov, Sw, Ew);
    map[0x8F] = placeholder(M::Grp1A, Ev);
    map[0x90] = op(M::nop);
    for (int r = 1; r < 8; ++r) {
        map[0x90 + r] = op(M::xchg, sized_registers[r], eAX);
    }
    map[0x98] = op(M::cbw);
    map[0x99] = op(M::cwd);
    map[0x9A] = call(M::call, Ap);
    map[0x9B] = op(M::wait);
    map[0x9C] = op(M::pushf, Fv);
    map[0x9D] = op(M::popf, Fv);
    map[0x9E] = op(M::sahf);
    map[0x9F] = op(M::lahf);
    map[0xA0] = op(M::mov, al, Ob);
    map[0xA1] = op(M::mov, eAX, Ov);
    map[0xA2] = op(M::mov, Ob, al);
    map[0xA3] = op(M::mov, Ov, eAX);
    map[0xA4] = op(M::movsb, Yb, Xb);
    map[0xA5] = op(M::movs, Yv, Xv);
    map[0xA6] = op(M::cmpsb, Xb, Yb);
    map[0xA7] = op(M::cmps, Xv, Yv);
    map[0xA8] = op(M::test, al, Ib);
    map[0xA9] = op(M::test, eAX, Iv);
    map[0xAA] = op(M::stosb, Yb, quiet_al);
    map[0xAB] = op(M::stos, Yv, quiet_eAX);
    map[0xAC] = op(M::lodsb, quiet_al, Xb);
    map[0xAD] = op(M::lods, quiet_eAX, Xv);
    map[0xAE] = op(M::scasb, quiet_al, Yb);
    map[0xAF] = op(M::scas, quiet_eAX, Yv);
    map[0xC0] = placeholder(M::Grp2, Eb, Ib);
    map[0xC1] = placeholder(M::Grp2, Ev, Ib);
    map[0xC2] = ret(M::ret, Iw);
    map[0xC3] = ret(M::ret);
    map[0xC4] = op(M::les, Gv, Mp);
    map[0xC5] = op(M::lds, Gv, Mp);
    map[0xC6] = placeholder(M::Grp11, Eb, Ib);
    map[0xC7] = placeholder(M::Grp11, Ev, Iv);
    map[0xC8] = op(M::enter, Iw, Ib);
    map[0xC9] = op(M::leave);
    map[0xCA] = ret(M::ret, Iw);
    map[0xCB] = ret(M::ret);
    map[0xCC] = interrupt(M::int_, three, TransferKind::call);
    map[0xCD] = interrupt(M::int_, Ib, TransferKind::call);
    map[0xCE] = interrupt(M::into, None, TransferKind::data);
    map[0xCF] = ret(M::iret);
    map[0xD0] = placeholder(M::Grp2, Eb, one);
    map[0xD1] = placeholder(M::Grp2, Ev, one);
    map[0xD2] = placeholder(M::Grp2, Eb, cl);
    map[0xD3] = placeholder(M::Grp2, Ev, cl);
    map[0xD4] = op(M::aam, Ib);
    map[0xD5] = op(M::aad, Ib);
    map[0xD7] = op(M::xlat);
    constexpr Mnemonic escapes[] = {M::Cop1, M::Cop2, M::Cop3, M::Cop4, M::Cop5, M::Cop6, M::Cop7, M::Cop8};
    for (int e = 0; e < 8; ++e) {
        map[0xD8 + e] = placeholder(escapes[e]);
    }
    map[0xE0] = loop(M::loopne);
    map[0xE1] = loop(M::loope);
    map[0xE2] = loop(M::loop);
    map[0xE3] = conditional_jump(M::jcxz, Jb);
    map[0xE4] = op(M::in, al, Ib);
    map[0xE5] = op(M::in, eAX, Ib);
    map[0xE6] = op(M::out, Ib, al);
    map[0xE7] = op(M::out, Ib, eAX);
    map[0xE8] = call(M::call, Jv);
    map[0xE9] = jump(M::jmp, Jv);
    map[0xEA] = jump(M::jmp, Ap);
    map[0xEB] = jump(M::jmp, Jb);
    map[0xEC] = op(M::in, al, dx);
    map[0xED] = op(M::in, eAX, dx);
    map[0xEE] = op(M::out, dx, al);
    map[0xEF] = op(M::out, dx, eAX);
    map[0xF0] = prefix(PrefixRole::lock);
    map[0xF2] = prefix(PrefixRole::repnz);
    map[0xF3] = prefix(PrefixRole::rep);
    map[0xF4] = op(M::hlt);
    map[0xF5] = op(M::cmc);
    map[0xF6] = placeholder(M::Grp3, Eb);
    map[0xF7] = placeholder(M::Grp3, Ev);
    map[0xF8] = op(M::clc);
    map[0xF9] = op(M::stc);
    map[0xFA] = op(M::cli);
    map[0xFB] = op(M::sti);
    map[0xFC] = op(M::cld);
    map[0xFD] = op(M::std);
    map[0xFE] = placeholder(M::Grp4);
    map[0xFF] = placeholder(M::Grp5, Ev);
    return map;
}

constexpr Map make_two_byte_map()
{
    Map map{};
    map[0x00] = placeholder(M::Grp6);
    map[0x01] = placeholder(M::Grp7);
    map[0x02] = op(M::lar, Gv, Ev);
    map[0x03] = op(M::lsl, Gv, Ev);
    map[0x06] = op(M::clts);
    map[0x08] = op(M::invd);
    map[0x09] = op(M::wbinvd);
    map[0x20] = op(M::mov, Rd, Cd);
    map[0x21] = op(M::mov, Rd, Dd);
    map[0x22] = op(M::mov, Cd, Rd);
    map[0x23] = op(M::mov, Dd, Rd);
    map[0x24] = op(M::mov, Rd, Td);
    map[0x26] = op(M::mov, Td, Rd);
    map[0x30] = op(M::wrmsr);
    map[0x31] = op(M::rdtsc);
    map[0x32] = op(M::rdmsr);
    map[0x34] = op(M::sysenter);
    map[0x35] = op(M::sysexit);
    for (int c = 0; c < 16; ++c) {
        map[0x40 + c] = op(moves[c], Gv, Ev);
        map[0x80 + c] = conditional_jump(short_jumps[c], Jv);
        map[0x90 + c] = conditional(op(sets[c], Eb));
    }
    constexpr std::pair<uint8_t, Mnemonic> mmx[] = {
        {0x60, M::punpcklbw}, {0x61, M::punpcklwd}, {0x62, M::punpckldq}, {0x63, M::packsswb},  {0x64, M::pcmpgtb},
        {0x65, M::pcmpgtw},   {0x66, M::pcmpgtd},   {0x67, M::packuswb},  {0x68, M::punpckhbw}, {0x69, M::punpckhwd},
        {0x6A, M::punpckhdq}, {0x6B, M::packssdw},  {0x74, M::pcmpeqb},   {0x75, M::pcmpeqw},   {0x76, M::pcmpeqd},
        {0xD1, M::psrlw},     {0xD2, M::psrld},     {0xD3, M::psrlq},     {0xD5, M::pmullw},    {0xD8, M::psubusb},
        {0xD9, M::psubusw},   {0xDB, M::pand},      {0xDC, M::paddusb},   {0xDD, M::paddusw},   {0xDF, M::pandn},
        {0xE1, M::psraw},     {0xE2, M::psrad},     {0xE5, M::pmulhw},    {0xE8, M::psubsb},    {0xE9, M::psubsw},
        {0xEB, M::por},       {0xEC, M::paddsb},    {0xED, M::paddsw},    {0xEF, M::pxor},      {0xF1, M::psllw},
        {0xF2, M::pslld},     {0xF3, M::psllq},     {0xF5, M::pmaddwd},   {0xF8, M::psubb},     {0xF9, M::psubw},
        {0xFA, M::psubd},     {0xFC, M::paddb},     {0xFD, M::paddw},     {0xFE, M::paddd},
    };
    for (auto [opcode, mnemonic] : mmx) {
        // The unpacks of the low halves read a dword from memory.
        map[opcode] = op(mnemonic, Pl, opcode <= 0x62 ? Qd : Ql);
    }
    map[0x6E] = op(M::movd, Pl, Ed);
    map[0x6F] = op(M::movq, Pl, Ql);
    map[0x71] = placeholder(M::GrpA, PRl, Ib);
    map[0x72] = placeholder(M::GrpA, PRl, Ib);
    map[0x73] = placeholder(M::GrpA, PRl, Ib);
    map[0x77] = op(M::emms);
    map[0x7E] = op(M::movd, Ed, Pl);
    map[0x7F] = op(M::movq, Ql, Pl);
    map[0xA0] = op(M::push, fs);
    map[0xA1] = op(M::pop, fs);
    map[0xA2] = op(M::cpuid);
    map[0xA3] = op(M::bt, Ev, Gv);
    map[0xA4] = op(M::shld, Ev, Gv, Ib);
    map[0xA5] = op(M::shld, Ev, Gv, cl);
    map[0xA8] = op(M::push, gs);
    map[0xA9] = op(M::pop, gs);
    map[0xAA] = op(M::rsm);
    map[0xAB] = op(M::bts, Ev, Gv);
    map[0xAC] = op(M::shrd, Ev, Gv, Ib);
    map[0xAD] = op(M::shrd, Ev, Gv, cl);
    map[0xAF] = op(M::imul, Gv, Ev);
    map[0xB0] = op(M::cmpxchg, Eb, Gb);
    map[0xB1] = op(M::cmpxchg, Ev, Gv);
    map[0xB2] = op(M::lss, Gv, Mp);
    map[0xB3] = op(M::btr, Ev, Gv);
    map[0xB4] = op(M::lfs, Gv, Mp);
    map[0xB5] = op(M::lgs, Gv, Mp);
    map[0xB6] = op(M::movzx, Gv, Eb);
    map[0xB7] = op(M::movzx, Gv, Ew);
    map[0xBA] = placeholder(M::Grp8, Ev, Ib);
    map[0xBB] = op(M::btc, Ev, Gv);
    map[0xBC] = op(M::bsf, Gv, Ev);
    map[0xBD] = op(M::bsr, Gv, Ev);
    map[0xBE] = op(M::movsx, Gv, Eb);
    map[0xBF] = op(M::movsx, Gv, Ew);
    map[0xC0] = op(M::xadd, Eb, Gb);
    map[0xC1] = op(M::xadd, Ev, Gv);
    map[0xC7] = placeholder(M::Grp9);
    for (int r = 0; r < 8; ++r) {
        map[0xC8 + r] = op(M::bswap, sized_registers[r]);
    }
    return map;
}

constexpr Map one_byte_map = make_one_byte_map();
constexpr Map two_byte_map = make_two_byte_map();

// Group members take the placeholder's operands where they give none of their own.
constexpr OpcodeEntry group1[8] = {op(M::add),  op(M::or_), op(M::adc),  op(M::sbb),
                                   op(M::and_), op(M::sub), op(M::xor_), op(M::cmp)};
constexpr OpcodeEntry group2[8] = {op(M::rol), op(M::ror), op(M::rcl), op(M::rcr),
                                   op(M::shl), op(M::shr), {},         op(M::sar)};
constexpr OpcodeEntry group3[8] = {op(M::test, None, Ib), {},         op(M::not_), op(M::neg), op(M::mul),
                                   op(M::imul),           op(M::div), op(M::idiv)};
constexpr OpcodeEntry group4[8] = {op(M::inc, Eb), op(M::dec, Eb)};
constexpr OpcodeEntry group5[8] = {op(M::inc),       op(M::dec),       call(M::call, Ev), call(M::call, Ep),
                                   jump(M::jmp, Ev), jump(M::jmp, Ep), op(M::push)};
constexpr OpcodeEntry group6[8] = {op(M::sldt, Ev), op(M::str, Ev),  op(M::lldt, Ew),
                                   op(M::ltr, Ew),  op(M::verr, Ew), op(M::verw, Ew)};
constexpr OpcodeEntry group7[8] = {op(M::sgdt, Ms), op(M::sidt, Ms),  op(M::lgdt, Ms),
                                   op(M::lidt, Ms), op(M::smsw, Ev),  {},
                                   op(M::lmsw, Ew), op(M::invlpg, M_)};
constexpr OpcodeEntry group8[8] = {{}, {}, {}, {}, op(M::bt), op(M::bts), op(M::btr), op(M::btc)};
constexpr OpcodeEntry group9[8] = {{}, op(M::cmpxchg8b, Ml)};
constexpr OpcodeEntry group1a[8] = {op(M::pop)};
constexpr OpcodeEntry group11[8] = {op(M::mov)};
constexpr OpcodeEntry undefined_entry{};

// 0x0F 0x71 to 0x73 by their low bits, then by ModRM bits 4-5.
constexpr OpcodeEntry mmx_shifts[3][4] = {
    {{}, op(M::psrlw), op(M::psraw), op(M::psllw)},
    {{}, op(M::psrld), op(M::psrad), op(M::pslld)},
    {{}, op(M::psrlq), {}, op(M::psllq)},
};

// The x87 memory forms by escape and ModRM bits 3-5.
constexpr OpcodeEntry x87_memory[8][8] = {
    {op(M::fadd, M4), op(M::fmul, M4), op(M::fcom, M4), op(M::fcomp, M4), op(M::fsub, M4), op(M::fsubr, M4),
     op(M::fdiv, M4), op(M::fdivr, M4)},
    {op(M::fld, M4),
     {},
     op(M::fst, M4),
     op(M::fstp, M4),
     op(M::fldenv, Mn),
     op(M::fldcw, Mw),
     op(M::fnstenv, Mn),
     op(M::fnstcw, Mw)},
    {op(M::fiadd, Md), op(M::fimul, Md), op(M::ficom, Md), op(M::ficomp, Md), op(M::fisub, Md), op(M::fisubr, Md),
     op(M::fidiv, Md), op(M::fidivr, Md)},
    {op(M::fild, Md), {}, op(M::fist, Md), op(M::fistp, Md), {}, op(M::fld, MX), {}, op(M::fstp, MX)},
    {op(M::fadd, M8), op(M::fmul, M8), op(M::fcom, M8), op(M::fcomp, M8), op(M::fsub, M8), op(M::fsubr, M8),
     op(M::fdiv, M8), op(M::fdivr, M8)},
    {op(M::fld, M8), {}, op(M::fst, M8), op(M::fstp, M8), op(M::frstor, Mn), {}, op(M::fnsave, Mn), op(M::fnstsw, Mw)},
    {op(M::fiadd, Mw), op(M::fimul, Mw), op(M::ficom, Mw), op(M::ficomp, Mw), op(M::fisub, Mw), op(M::fisubr, Mw),
     op(M::fidiv, Mw), op(M::fidivr, Mw)},
    {op(M::fild, Mw),
     {},
     op(M::fist, Mw),
     op(M::fistp, Mw),
     op(M::fbld, Mx),
     op(M::fild, Ml),
     op(M::fbstp, Mx),
     op(M::fistp, Ml)},
};

// The register forms by escape and ModRM bits 3-5; a placeholder there is completed by ModRM bits 0-2.
constexpr OpcodeEntry x87_register[8][8] = {
    {op(M::fadd, st0, ZX), op(M::fmul, st0, ZX), op(M::fcom, ZX), op(M::fcomp, ZX), op(M::fsub, st0, ZX),
     op(M::fsubr, st0, ZX), op(M::fdiv, st0, ZX), op(M::fdivr, st0, ZX)},
    {op(M::fld, ZX), op(M::fxch, ZX), op(M::Cop2a), {}, op(M::Cop2b), op(M::Cop2c), op(M::Cop2d), op(M::Cop2e)},
    {op(M::fcmovb, st0, ZX),
     op(M::fcmove, st0, ZX),
     op(M::fcmovbe, st0, ZX),
     op(M::fcmovu, st0, ZX),
     {},
     op(M::Cop3a),
     {},
     {}},
    {op(M::fcmovnb, st0, ZX),
     op(M::fcmovne, st0, ZX),
     op(M::fcmovnbe, st0, ZX),
     op(M::fcmovnu, st0, ZX),
     op(M::Cop4a),
     op(M::fucomi, st0, ZX),
     op(M::fcomi, st0, ZX),
     {}},
    {op(M::fadd, ZX, st0),
     op(M::fmul, ZX, st0),
     {},
     {},
     op(M::fsubr, ZX, st0),
     op(M::fsub, ZX, st0),
     op(M::fdivr, ZX, st0),
     op(M::fdiv, ZX, st0)},
    {op(M::ffree, ZX), {}, op(M::fst, ZX), op(M::fstp, ZX), op(M::fucom, ZX), op(M::fucomp, ZX), {}, {}},
    {op(M::faddp, ZX, st0),
     op(M::fmulp, ZX, st0),
     {},
     op(M::Cop7a),
     op(M::fsubrp, ZX, st0),
     op(M::fsubp, ZX, st0),
     op(M::fdivrp, ZX, st0),
     op(M::fdivp, ZX, st0)},
    {{}, {}, {}, {}, op(M::Cop8a), op(M::fucomip, st0, ZX), op(M::fcomip, st0, ZX), {}},
};

// The register forms that stand alone, by ModRM bits 0-2.
constexpr OpcodeEntry x87_fnop[8] = {op(M::fnop)};
constexpr OpcodeEntry x87_sign[8] = {op(M::fchs), op(M::fabs), {}, {}, op(M::ftst), op(M::fxam)};
constexpr OpcodeEntry x87_constants[8] = {op(M::fld1),   op(M::fldl2t), op(M::fldl2e), op(M::fldpi),
                                          op(M::fldlg2), op(M::fldln2), op(M::fldz)};
constexpr OpcodeEntry x87_functions[8] = {op(M::f2xm1),   op(M::fyl2x),  op(M::fptan),   op(M::fpatan),
                                          op(M::fxtract), op(M::fprem1), op(M::fdecstp), op(M::fincstp)};
constexpr OpcodeEntry x87_more_functions[8] = {op(M::fprem),   op(M::fyl2xp1), op(M::fsqrt), op(M::fsincos),
                                               op(M::frndint), op(M::fscale),  op(M::fsin),  op(M::fcos)};
constexpr OpcodeEntry x87_fucompp[8] = {{}, op(M::fucompp)};
constexpr OpcodeEntry x87_control[8] = {op(M::feni), op(M::fdisi), op(M::fnclex), op(M::fninit), op(M::fsetpm)};
constexpr OpcodeEntry x87_fcompp[8] = {{}, op(M::fcompp)};
constexpr OpcodeEntry x87_status[8] = {op(M::fnstsw, ax)};

const OpcodeEntry* x87_row(Mnemonic placeholder)
{
    switch (placeholder) {
    case M::Cop2a: return x87_fnop;
    case M::Cop2b: return x87_sign;
    case M::Cop2c: return x87_constants;
    case M::Cop2d: return x87_functions;
    case M::Cop2e: return x87_more_functions;
    case M::Cop3a: return x87_fucompp;
    case M::Cop4a: return x87_control;
    case M::Cop7a: return x87_fcompp;
    case M::Cop8a: return x87_status;
    default: return nullptr;
    }
}

} // namespace

const OpcodeEntry& one_byte_entry(uint8_t opcode)
{
    return one_byte_map[opcode];
}

const OpcodeEntry& two_byte_entry(uint8_t opcode)
{
    return two_byte_map[opcode];
}

const OpcodeEntry& group_entry(Mnemonic group, uint8_t reg)
{
    switch (group) {
    case M::Grp1: return group1[reg];
    case M::Grp2: return group2[reg];
    case M::Grp3: return group3[reg];
    case M::Grp4: return group4[reg];
    case M::Grp5: return group5[reg];
    case M::Grp6: return group6[reg];
    case M::Grp7: return group7[reg];
    case M::Grp8: return group8[reg];
    case M::Grp9: return group9[reg];
    case M::Grp1A: return group1a[reg];
    case M::Grp11: return group11[reg];
    default: return undefined_entry;
    }
}

const OpcodeEntry& mmx_shift_entry(uint8_t opcode, uint8_t modrm)
{
    uint8_t reg = modrm >> 3 & 7;
    bool register_form = modrm >= 0xC0;
    if (opcode < 0x71 || opcode > 0x73 || reg % 2 != 0 || !register_form)
        return undefined_entry;
    return mmx_shifts[opcode - 0x71][reg / 2];
}

const OpcodeEntry& x87_entry(uint8_t escape, uint8_t modrm)
{
    uint8_t reg = modrm >> 3 & 7;
    if (modrm < 0xC0)
        return x87_memory[escape - 0xD8][reg];
    const OpcodeEntry& entry = x87_register[escape - 0xD8][reg];
    const OpcodeEntry* row = x87_row(entry.mnemonic);
    return row ? row[modrm & 7] : entry;
}

} // namespace qz::debugger
