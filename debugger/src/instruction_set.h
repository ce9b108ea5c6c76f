// The 32-bit x86 integer instructions of the 486 and Pentium generation, with the x87, MMX and conditional-move
// extensions and sysenter/sysexit, as tables: for each opcode its mnemonic, its operands and how it moves control.
// The tables follow the processor's own opcode maps; a decoder walks them, and nothing here knows about a debuggee.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz::debugger {

// Mnemonics in index order: the placeholders that send the decoder to a group or x87 table first, then the names.
// A name that starts with '$' takes "d" or "w" by the operand size, one with '@' takes "d" for 32-bit operands only,
// and "%a%b" means a for 16-bit and b for 32-bit operands.
// clang-format off
#define QZ_MNEMONICS(X)                                                                                                \
    X(None, "") X(Grp1, "") X(Grp2, "") X(Grp3, "") X(Grp4, "") X(Grp5, "") X(Grp6, "") X(Grp7, "") X(Grp8, "")        \
    X(Grp9, "") X(Grp1A, "") X(Grp11, "") X(GrpA, "") X(Cop1, "") X(Cop2, "") X(Cop3, "") X(Cop4, "") X(Cop5, "")      \
    X(Cop6, "") X(Cop7, "") X(Cop8, "") X(Cop2a, "") X(Cop2b, "") X(Cop2c, "") X(Cop2d, "") X(Cop2e, "")               \
    X(Cop3a, "") X(Cop4a, "") X(Cop7a, "") X(Cop8a, "") X(aaa, "aaa") X(aad, "aad") X(aam, "aam") X(aas, "aas")        \
    X(adc, "adc") X(add, "add") X(and_, "and") X(arpl, "arpl") X(bound, "bound") X(bsf, "bsf") X(bsr, "bsr")           \
    X(bswap, "bswap") X(bt, "bt") X(btc, "btc") X(btr, "btr") X(bts, "bts") X(call, "call") X(cbw, "%cbw%cwde")        \
    X(clc, "clc") X(cld, "cld") X(cli, "cli") X(clts, "clts") X(cmc, "cmc") X(cmp, "cmp") X(cmpsb, "cmpsb")            \
    X(cmps, "$cmps") X(cmpxchg, "cmpxchg") X(cmpxchg8b, "cmpxchg8b") X(cpuid, "cpuid") X(cwd, "%cwd%cdq")              \
    X(daa, "daa") X(das, "das") X(dec, "dec") X(div, "div") X(enter, "enter") X(hlt, "hlt") X(idiv, "idiv")            \
    X(imul, "imul") X(in, "in") X(inc, "inc") X(insb, "insb") X(ins, "$ins") X(int_, "int") X(into, "into")            \
    X(invd, "invd") X(invlpg, "invlpg") X(iret, "iret") X(jb, "jb") X(jbe, "jbe") X(jcxz, "jcxz") X(jl, "jl")          \
    X(jle, "jle") X(jmp, "jmp") X(jnb, "jnb") X(jnbe, "jnbe") X(jnl, "jnl") X(jnle, "jnle") X(jno, "jno")              \
    X(jnp, "jnp") X(jns, "jns") X(jnz, "jnz") X(jo, "jo") X(jp, "jp") X(js, "js") X(jz, "jz") X(lahf, "lahf")          \
    X(lar, "lar") X(lds, "lds") X(lea, "lea") X(leave, "leave") X(les, "les") X(lfs, "lfs") X(lgdt, "lgdt")            \
    X(lgs, "lgs") X(lidt, "lidt") X(lldt, "lldt") X(lmsw, "lmsw") X(lodsb, "lodsb") X(lods, "$lods") X(loop, "loop")   \
    X(loope, "loope") X(loopne, "loopne") X(lsl, "lsl") X(lss, "lss") X(ltr, "ltr") X(mov, "mov") X(movsb, "movsb")    \
    X(movsx, "movsx") X(movs, "$movs") X(movzx, "movzx") X(mul, "mul") X(neg, "neg") X(nop, "nop") X(not_, "not")      \
    X(or_, "or") X(out, "out") X(outsb, "outsb") X(outs, "$outs") X(pop, "pop") X(popa, "@popa") X(popf, "@popf")      \
    X(push, "push") X(pusha, "@pusha") X(pushf, "@pushf") X(rcl, "rcl") X(rcr, "rcr") X(rdmsr, "rdmsr")                \
    X(rdtsc, "rdtsc") X(ret, "ret") X(rol, "rol") X(ror, "ror") X(rsm, "rsm") X(sahf, "sahf") X(sar, "sar")            \
    X(sbb, "sbb") X(scasb, "scasb") X(scas, "$scas") X(setb, "setb") X(setbe, "setbe") X(setl, "setl")                 \
    X(setle, "setle") X(setnb, "setnb") X(setnbe, "setnbe") X(setnl, "setnl") X(setnle, "setnle") X(setno, "setno")    \
    X(setnp, "setnp") X(setns, "setns") X(setnz, "setnz") X(seto, "seto") X(setp, "setp") X(sets, "sets")              \
    X(setz, "setz") X(sgdt, "sgdt") X(shl, "shl") X(shld, "shld") X(shr, "shr") X(shrd, "shrd") X(sidt, "sidt")        \
    X(sldt, "sldt") X(smsw, "smsw") X(stc, "stc") X(std, "std") X(sti, "sti") X(stosb, "stosb") X(stos, "$stos")       \
    X(str, "str") X(sub, "sub") X(test, "test") X(verr, "verr") X(verw, "verw") X(wait, "wait") X(wbinvd, "wbinvd")    \
    X(wrmsr, "wrmsr") X(xadd, "xadd") X(xchg, "xchg") X(xlat, "xlat") X(xor_, "xor") X(f2xm1, "f2xm1")                 \
    X(fabs, "fabs") X(fadd, "fadd") X(faddp, "faddp") X(fiadd, "fiadd") X(fbld, "fbld") X(fbstp, "fbstp")              \
    X(fchs, "fchs") X(fclex, "fclex") X(fnclex, "fnclex") X(fcom, "fcom") X(fcomp, "fcomp") X(fcompp, "fcompp")        \
    X(fcos, "fcos") X(fdecstp, "fdecstp") X(fdiv, "fdiv") X(fdivp, "fdivp") X(fidiv, "fidiv") X(fdivr, "fdivr")        \
    X(fdivrp, "fdivrp") X(fidivr, "fidivr") X(ffree, "ffree") X(ficom, "ficom") X(ficomp, "ficomp") X(fild, "fild")    \
    X(fincstp, "fincstp") X(fninit, "fninit") X(fist, "fist") X(fistp, "fistp") X(fld, "fld") X(fld1, "fld1")          \
    X(fldl2t, "fldl2t") X(fldl2e, "fldl2e") X(fldpi, "fldpi") X(fldlg2, "fldlg2") X(fldln2, "fldln2")                  \
    X(fldz, "fldz") X(fldcw, "fldcw") X(fldenv, "fldenv") X(fmul, "fmul") X(fmulp, "fmulp") X(fimul, "fimul")          \
    X(fnop, "fnop") X(fpatan, "fpatan") X(fprem, "fprem") X(fprem1, "fprem1") X(fptan, "fptan")                        \
    X(frndint, "frndint") X(frstor, "frstor") X(fsave, "fsave") X(fnsave, "fnsave") X(fscale, "fscale")                \
    X(fsin, "fsin") X(fsincos, "fsincos") X(fsqrt, "fsqrt") X(fst, "fst") X(fstp, "fstp") X(fstcw, "fstcw")            \
    X(fnstcw, "fnstcw") X(fstenv, "fstenv") X(fnstenv, "fnstenv") X(fstsw, "fstsw") X(fnstsw, "fnstsw")                \
    X(fsub, "fsub") X(fsubp, "fsubp") X(fisub, "fisub") X(fsubr, "fsubr") X(fsubrp, "fsubrp") X(fisubr, "fisubr")      \
    X(ftst, "ftst") X(fucom, "fucom") X(fucomp, "fucomp") X(fucompp, "fucompp") X(fwait, "fwait") X(fxam, "fxam")      \
    X(fxch, "fxch") X(fxtract, "fxtract") X(fyl2x, "fyl2x") X(fyl2xp1, "fyl2xp1") X(feni, "feni") X(fdisi, "fdisi")    \
    X(fsetpm, "fsetpm") X(emms, "emms") X(movd, "movd") X(movq, "movq") X(packssdw, "packssdw")                        \
    X(packsswb, "packsswb") X(packuswb, "packuswb") X(paddb, "paddb") X(paddd, "paddd") X(paddsb, "paddsb")            \
    X(paddsw, "paddsw") X(paddusb, "paddusb") X(paddusw, "paddusw") X(paddw, "paddw") X(pand, "pand")                  \
    X(pandn, "pandn") X(pcmpeqb, "pcmpeqb") X(pcmpeqd, "pcmpeqd") X(pcmpeqw, "pcmpeqw") X(pcmpgtb, "pcmpgtb")          \
    X(pcmpgtd, "pcmpgtd") X(pcmpgtw, "pcmpgtw") X(pmaddwd, "pmaddwd") X(pmulhw, "pmulhw") X(pmullw, "pmullw")          \
    X(por, "por") X(pslld, "pslld") X(psllq, "psllq") X(psllw, "psllw") X(psrad, "psrad") X(psraw, "psraw")            \
    X(psrld, "psrld") X(psrlq, "psrlq") X(psrlw, "psrlw") X(psubb, "psubb") X(psubd, "psubd") X(psubsb, "psubsb")      \
    X(psubsw, "psubsw") X(psubusb, "psubusb") X(psubusw, "psubusw") X(psubw, "psubw") X(punpckhbw, "punpckhbw")        \
    X(punpckhdq, "punpckhdq") X(punpckhwd, "punpckhwd") X(punpcklbw, "punpcklbw") X(punpckldq, "punpckld" "q")         \
    X(punpcklwd, "punpcklwd") X(pxor, "pxor") X(cmovo, "cmovo") X(cmovno, "cmovno") X(cmovb, "cmovb")                  \
    X(cmovnb, "cmovnb") X(cmovz, "cmovz") X(cmovnz, "cmovnz") X(cmovbe, "cmovbe") X(cmovnbe, "cmovnbe")                \
    X(cmovs, "cmo" "vs") X(cmovns, "cmovns") X(cmovp, "c" "m" "o" "v" "p") X(cmovnp, "cmovnp") X(cmovl, "cmovl")       \
    X(cmovnl, "cmov" "nl") X(cmovle, "cmovle") X(cmovnle, "cmovnle") X(fcmovb, "fcmovb") X(fcmovbe, "fcmovbe")         \
    X(fcmove, "fcmove") X(fcmovu, "fcmovu") X(fcmovnb, "fcmovnb") X(fcmovnbe, "fcmovnbe") X(fcmovne, "fcmovne")        \
    X(fcmovnu, "fcmovnu") X(fucomi, "fucomi") X(fucomip, "fucomip") X(fcomi, "fcomi") X(fcomip, "fcomip")              \
    X(sysenter, "sysenter") X(sysexit, "sysexit")
// clang-format on

enum class Mnemonic : uint16_t {
#define QZ_MNEMONIC_ENUM(name, text) name,
    QZ_MNEMONICS(QZ_MNEMONIC_ENUM)
#undef QZ_MNEMONIC_ENUM
        count
};

// The table text of a mnemonic, with its '$', '@' or '%' form; empty for the placeholders.
std::string_view mnemonic_name(Mnemonic mnemonic);

// The first name placeholder-free mnemonic; everything from here on is an instruction.
constexpr Mnemonic first_instruction = Mnemonic::aaa;

// Register codes as the debuggee's register values are asked for them. The e-forms 25 to 32 stand for ax to di or
// eax to edi by the operand size; 33 to 40 are the combined names of a register that is a byte or a dword.
enum class RegisterCode : uint8_t {
    None,
    al,
    cl,
    dl,
    bl,
    ah,
    ch,
    dh,
    bh,
    ax,
    cx,
    dx,
    bx,
    sp,
    bp,
    si,
    di,
    eax,
    ecx,
    edx,
    ebx,
    esp,
    ebp,
    esi,
    edi,
    eAX,
    eCX,
    eDX,
    eBX,
    eSP,
    eBP,
    eSI,
    eDI,
    eaxal,
    ecxcl,
    edxdl,
    ebxbl,
    espah,
    ebpch,
    esidh,
    edibh,
    es,
    cs,
    ss,
    ds,
    fs,
    gs,
    EOL
};

std::string_view register_name(RegisterCode code);

// Operand sizes as the tables give them; word_or_dword and far_by_size follow the instruction's operand size.
enum class SizeCode : uint8_t {
    none,
    byte,
    word,
    dword,
    word_or_dword,
    far16,
    far32,
    far_by_size,
    qword,
    tenbyte,
    real4,
    real8,
    real10
};

// The bytes that a memory operand of this size touches, and the "dword ptr " text that names it (or none).
uint32_t size_in_bytes(SizeCode size);
std::string_view size_text(SizeCode size);

// How an operand's text and value are found.
enum class OperandClass : uint8_t {
    invalid = 0,
    far_pointer = 2,        // a selector:offset immediate
    fixed = 3,              // the register or constant that the type names
    immediate = 4,          // a constant in the instruction
    register_or_memory = 5, // the ModRM operand: a register when mod is 3, else memory
    memory = 6,             // the ModRM operand, which must be memory
    general_register = 7,   // the register that ModRM bits 3-5 select
    segment_register = 8,   // likewise, a segment register
    special_register = 9,   // likewise, a control, debug or test register
    rm_register = 10,       // the register that ModRM bits 0-2 select, whatever the mod
    memory_offset = 11,     // an address in the instruction
    mmx_register = 12,      // the MMX register that ModRM bits 3-5 select
    relative = 13,          // a branch displacement
    x87_stack = 14,         // st(i)
    implicit = 15,          // an operand that the mnemonic implies: no text
};

// Operand types in code order.
// clang-format off
#define QZ_OPERAND_TYPES(X)                                                                                            \
    X(None, invalid, none, None, "") X(quiet_al, fixed, byte, al, "quiet_al")                                          \
    X(quiet_dl, fixed, byte, dl, "quiet_dl") X(al, fixed, byte, al, "al") X(cl, fixed, byte, cl, "cl")                 \
    X(dl, fixed, byte, dl, "dl") X(bl, fixed, byte, bl, "bl") X(ah, fixed, byte, ah, "ah")                             \
    X(ch, fixed, byte, ch, "ch") X(dh, fixed, byte, dh, "dh") X(bh, fixed, byte, bh, "bh")                             \
    X(quiet_ax, fixed, word, ax, "quiet_ax") X(quiet_dx, fixed, word, dx, "quiet_dx") X(ax, fixed, word, ax, "ax")     \
    X(cx, fixed, word, cx, "cx") X(dx, fixed, word, dx, "dx") X(bx, fixed, word, bx, "bx")                             \
    X(sp, fixed, word, sp, "sp") X(bp, fixed, word, bp, "bp") X(si, fixed, word, si, "si")                             \
    X(di, fixed, word, di, "di") X(quiet_eax, fixed, dword, eax, "quiet_eax")                                          \
    X(quiet_edx, fixed, dword, edx, "quiet_edx") X(eax, fixed, dword, eax, "eax") X(ecx, fixed, dword, ecx, "ecx")     \
    X(edx, fixed, dword, edx, "edx") X(ebx, fixed, dword, ebx, "ebx") X(esp, fixed, dword, esp, "esp")                 \
    X(ebp, fixed, dword, ebp, "ebp") X(esi, fixed, dword, esi, "esi") X(edi, fixed, dword, edi, "edi")                 \
    X(quiet_eAX, fixed, word_or_dword, eAX, "quiet_eAX") X(quiet_eDX, fixed, word_or_dword, eDX, "quiet_eDX")          \
    X(eAX, fixed, word_or_dword, eAX, "eAX") X(eCX, fixed, word_or_dword, eCX, "eCX")                                  \
    X(eDX, fixed, word_or_dword, eDX, "eDX") X(eBX, fixed, word_or_dword, eBX, "eBX")                                  \
    X(eSP, fixed, word_or_dword, eSP, "eSP") X(eBP, fixed, word_or_dword, eBP, "eBP")                                  \
    X(eSI, fixed, word_or_dword, eSI, "eSI") X(eDI, fixed, word_or_dword, eDI, "eDI")                                  \
    X(eAXal, fixed, none, eaxal, "eaxal") X(eCXcl, fixed, none, ecxcl, "ecxcl")                                        \
    X(eDXdl, fixed, none, edxdl, "edxdl") X(eBXbl, fixed, none, ebxbl, "ebxbl")                                        \
    X(eSPah, fixed, none, espah, "espah") X(eBPch, fixed, none, ebpch, "ebpch")                                        \
    X(eSIdh, fixed, none, esidh, "esidh") X(eDIbh, fixed, none, edibh, "edibh") X(es, fixed, word, es, "es")           \
    X(cs, fixed, word, cs, "cs") X(ss, fixed, word, ss, "ss") X(ds, fixed, word, ds, "ds")                             \
    X(fs, fixed, word, fs, "fs") X(gs, fixed, word, gs, "gs") X(hs, invalid, word, None, "hs?")                        \
    X(is, invalid, word, None, "is?") X(cr0, fixed, dword, None, "cr0") X(cr1, invalid, dword, None, "cr1")              \
    X(cr2, fixed, dword, None, "cr2") X(cr3, fixed, dword, None, "cr3") X(cr4, fixed, dword, None, "cr4")              \
    X(cr5, invalid, dword, None, "cr5?") X(cr6, invalid, dword, None, "cr6?") X(cr7, invalid, dword, None, "cr7?")     \
    X(dr0, fixed, dword, None, "dr0") X(dr1, fixed, dword, None, "dr1") X(dr2, fixed, dword, None, "dr2")              \
    X(dr3, fixed, dword, None, "dr3") X(dr4, fixed, dword, None, "dr4") X(dr5, fixed, dword, None, "dr5")              \
    X(dr6, fixed, dword, None, "dr6") X(dr7, fixed, dword, None, "dr7") X(tr0, invalid, dword, None, "tr0?")           \
    X(tr1, invalid, dword, None, "tr1?") X(tr2, invalid, dword, None, "tr2?") X(tr3, fixed, dword, None, "tr3")        \
    X(tr4, fixed, dword, None, "tr4") X(tr5, fixed, dword, None, "tr5") X(tr6, fixed, dword, None, "tr6")              \
    X(tr7, fixed, dword, None, "tr7") X(one, fixed, none, None, "1") X(three, fixed, none, None, "3")                  \
    X(Ap, far_pointer, far_by_size, None, "Ap") X(Cd, special_register, dword, None, "Cd")                             \
    X(Dd, special_register, dword, None, "Dd") X(Eb, register_or_memory, byte, None, "Eb")                             \
    X(Ew, register_or_memory, word, None, "Ew") X(Ed, register_or_memory, dword, None, "Ed")                           \
    X(Ev, register_or_memory, word_or_dword, None, "Ev") X(En, register_or_memory, none, None, "En")                   \
    X(Ef, register_or_memory, real4, None, "Ef") X(Ep, memory, far_by_size, None, "Ep")                                \
    X(Fw, implicit, word, None, "Fw") X(Fd, implicit, dword, None, "Fd") X(Fv, implicit, word_or_dword, None, "Fv")    \
    X(Gb, general_register, byte, None, "Gb") X(Gw, general_register, word, None, "Gw")                                \
    X(Gd, general_register, dword, None, "Gd") X(Gv, general_register, word_or_dword, None, "Gv")                      \
    X(Ib, immediate, byte, None, "Ib") X(Isb, immediate, byte, None, "Isb") X(Iw, immediate, word, None, "Iw")         \
    X(Id, immediate, dword, None, "Id") X(Iv, immediate, word_or_dword, None, "Iv")                                    \
    X(Iu, immediate, byte, None, "Iu") X(Jb, relative, byte, None, "Jb") X(Jw, relative, word, None, "Jw")             \
    X(Jd, relative, dword, None, "Jd") X(Jv, relative, word_or_dword, None, "Jv") X(M_, memory, none, None, "M_")      \
    X(Ma, memory, none, None, "Ma") X(Mn, memory, none, None, "Mn") X(Mf, memory, none, None, "Mf")                    \
    X(Mp, memory, far_by_size, None, "Mp") X(Ms, memory, none, None, "Ms") X(Mw, memory, word, None, "Mw")             \
    X(Md, memory, dword, None, "Md") X(Ml, memory, qword, None, "Ml") X(M4, memory, real4, None, "M4")                 \
    X(M8, memory, real8, None, "M8") X(MX, memory, real10, None, "MX") X(Mx, memory, tenbyte, None, "Mx")              \
    X(Ob, memory_offset, byte, None, "Ob") X(Ow, memory_offset, word, None, "Ow")                                      \
    X(Od, memory_offset, dword, None, "Od") X(Ov, memory_offset, word_or_dword, None, "Ov")                            \
    X(Rw, rm_register, word, None, "Rw") X(Rd, rm_register, dword, None, "Rd")                                         \
    X(Sw, segment_register, word, None, "Sw") X(Td, special_register, dword, None, "Td")                               \
    X(Xb, implicit, byte, None, "Xb") X(Xw, implicit, word, None, "Xw") X(Xd, implicit, dword, None, "Xd")             \
    X(Xv, implicit, word_or_dword, None, "Xv") X(Yb, implicit, byte, None, "Yb") X(Yw, implicit, word, None, "Yw")     \
    X(Yd, implicit, dword, None, "Yd") X(Yv, implicit, word_or_dword, None, "Yv") X(ZX, x87_stack, none, None, "ZX")   \
    X(st0, x87_stack, none, None, "0X") X(st1, x87_stack, none, None, "1X") X(mm0, fixed, qword, None, "mm0")          \
    X(mm1, fixed, qword, None, "mm1") X(mm2, fixed, qword, None, "mm2") X(mm3, fixed, qword, None, "mm" "3")           \
    X(mm4, fixed, qword, None, "mm4") X(mm5, fixed, qword, None, "mm5") X(mm6, fixed, qword, None, "m" "m" "6")        \
    X(mm7, fixed, qword, None, "mm7") X(Pl, mmx_register, qword, None, "Pl")                                           \
    X(Pd, mmx_register, dword, None, "P" "d") X(Ql, register_or_memory, qword, None, "Ql")                             \
    X(Qd, register_or_memory, dword, None, "Qd") X(PRl, rm_register, qword, None, "PRl")
// clang-format on

enum class OperandType : uint8_t {
#define QZ_OPERAND_ENUM(name, kind, size, code, text) name,
    QZ_OPERAND_TYPES(QZ_OPERAND_ENUM)
#undef QZ_OPERAND_ENUM
        count
};

struct OperandTypeInfo {
    OperandClass kind;
    SizeCode size;
    RegisterCode code; // the register of a fixed operand
    std::string_view text;
};

const OperandTypeInfo& operand_info(OperandType type);

// An operand whose name begins "quiet_" is implied by the mnemonic and is not printed.
bool is_quiet(OperandType type);

// How an instruction moves control; the kernel's step handlers read these values as they stand.
enum class TransferKind : uint8_t { data = 0, jump = 4, conditional_jump = 8, call = 16, ret = 32, statement = 64 };
enum class TargetForm : uint8_t { none = 0, direct = 1, indirect = 2 };

enum class EntryKind : uint8_t { undefined, instruction, escape, prefix };

// What a prefix byte contributes.
enum class PrefixRole : uint8_t {
    none,
    segment_es,
    segment_cs,
    segment_ss,
    segment_ds,
    segment_fs,
    segment_gs,
    lock,
    repnz,
    rep,
    operand_size,
    address_size
};

// One opcode: its mnemonic (or the group that resolves it), up to three operands and what it does to control flow.
// The ModRM byte, the displacement and the immediate that follow it are found from the operand types.
struct OpcodeEntry {
    EntryKind kind = EntryKind::undefined;
    Mnemonic mnemonic = Mnemonic::None;
    uint8_t operand_count = 0;
    OperandType operands[3] = {};
    TransferKind transfer = TransferKind::data;
    TargetForm target = TargetForm::none;
    bool conditional = false; // the conditional jumps, the set family, the loop family, jcxz
    bool call_like = false;   // what a step over runs whole: every call, int, into and the loop family
    PrefixRole prefix = PrefixRole::none;
};

const OpcodeEntry& one_byte_entry(uint8_t opcode);
const OpcodeEntry& two_byte_entry(uint8_t opcode);

// The entry that ModRM bits 3-5 select from a group; `Grp1` to `Grp11`.
const OpcodeEntry& group_entry(Mnemonic group, uint8_t reg);

// The MMX shifts by an immediate, 0x0F 0x71 to 0x73, by ModRM bits 4-5 and the low bits of the opcode.
const OpcodeEntry& mmx_shift_entry(uint8_t opcode, uint8_t modrm);

// The x87 instruction of escape 0xD8 to 0xDF with this ModRM byte.
const OpcodeEntry& x87_entry(uint8_t escape, uint8_t modrm);

} // namespace qz::debugger
