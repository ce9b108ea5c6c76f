#include "compiler/expr/asm/asm_keywords.h"

#include "platform/text.h"

#include <algorithm>
#include <array>

namespace qz {
namespace {

using enum AsmJumpKind;

// A blank follows each word.
constexpr std::pair<TokenCode, std::string_view> word_lists[] = {
    {TokenCode::asm_instruction,
     "aaa aad aam aas adc add and arpl bound bsf bsr bswap bt btc btr bts cbw cdq clc cld cli clts cmc cmova "
     "cmovae cmovb cmovbe cmovc cmove cmovg cmovge cmovl cmovle cmovna cmovnae cmovnb cmovnbe cmovnc cmovne cmovng "
     "cmovnge cmovnl cmovnle cmovno cmovnp cmovns cmovnz cmovo cmovp cmovpe cmovpo cmovs cmovz cmp cmpxchg "
     "cmpxchg8b cpuid cwd cwde daa das db dd dec div dw emms enter extrn f2xm1 fabs fadd faddp fbld fbstp fchs "
     "fclex fcmovb fcmovbe fcmove fcmovnb fcmovnbe fcmovne fcmovnu fcmovu fcom fcomi fcomip fcomp fcompp fdecstp "
     "fdisi fdiv fdivp fdivr fdivrp feni ffree fiadd ficom ficomp fidiv fidivr fild fimul fincstp finit fist fistp "
     "fisub fisubr fld fld1 fldcw fldenv fldl2e fldl2t fldlg2 fldln2 fldpi fldz fmul fmulp fnclex fndisi fneni "
     "fninit fnop fnsave fnstcw fnstenv fnstsw fpatan fprem fptan frndint frstor fsave fscale fsqrt fst fstcw "
     "fstenv fstp fstsw fsub fsubp fsubr fsubrp ftst fucom fucomi fucomip fucomp fucompp fwait fxam fxch fxtract "
     "fyl2x fyl2xp1 hlt idiv imul in inc int into invd invlpg iret iretd lahf lar lds lea leave les lfs lgdt lgs "
     "lidt lldt lmsw lsl lss ltr mov movd movq movsx movzx mul neg nop not offset or out packssdw packsswb "
     "packuswb paddb paddd paddsb paddsw paddusb paddusw paddw pand pandn pcmpeqb pcmpeqd pcmpeqw pcmpgtb pcmpgtd "
     "pcmpgtw pmaddwd pmulhw pmullw pop popa popad popf popfd por pshiftd pshiftq pshiftw pslld psllq psllw psrad "
     "psraw psrld psrlq psrlw psubb psubd psubsb psubsw psubusb psubusw psubw punpckhbw punpckhdq punpckhwd "
     "punpcklbw punpckldq punpcklwd push pusha pushad pushf pushfd pxor rcl rcr rdmsr ret rol ror rsm sahf sal sar "
     "sbb seg seta setae setb setbe setc sete setg setge setl setle setna setnae setnb setnbe setnc setne setng "
     "setnge setnl setnle setno setnp setns setnz seto setp setpe setpo sets setz sgdt shl shld shr shrd sidt sldt "
     "smsw stc std sti str sub test verr verw wait wbinvd wrmsr xadd xchg xlat xlatb xor "},
    {TokenCode::asm_call, "call "},
    {TokenCode::asm_repeat_prefix, "rep repe repne repnz repz "},
    {TokenCode::asm_string_instruction,
     "cmps cmpsb cmpsd cmpsw ins insb insd insw lods lodsb lodsd lodsw movs movsb movsd movsw outs outsb outsd "
     "outsw scas scasb scasd scasw stos stosb stosd stosw "},
    {TokenCode::asm_size_operator, "byte dword fword pword qword tbyte word "},
    {TokenCode::asm_register,
     "$ ah al ax bh bl bp bx ch cl cs cx dh di dl ds dx eax ebp ebx ecx edi edx es esi esp fs gs mm si sp ss st "},
    {TokenCode::asm_lock_prefix, "lock "},
    {TokenCode::asm_far, "far "},
    {TokenCode::asm_near, "near "},
    {TokenCode::asm_short, "short "},
    {TokenCode::asm_ptr, "ptr "},
};

constexpr std::pair<std::string_view, AsmJumpKind> jumps[] = {
    {"ja", ja},         {"jae", jae},     {"jb", jb},   {"jbe", jbe},   {"jc", jc},       {"jcxz", jcxz},
    {"je", je},         {"jecxz", jecxz}, {"jg", jg},   {"jge", jge},   {"jl", jl},       {"jle", jle},
    {"jmp", jmp},       {"jna", jbe},     {"jnae", jb}, {"jnb", jae},   {"jnbe", ja},     {"jnc", jnc},
    {"jne", jne},       {"jng", jle},     {"jnge", jl}, {"jnl", jge},   {"jnle", jg},     {"jno", jno},
    {"jnp", jnp},       {"jns", jns},     {"jnz", jne}, {"jo", jo},     {"jp", jp},       {"jpe", jp},
    {"jpo", jnp},       {"js", js},       {"jz", je},   {"loop", loop}, {"loope", loope}, {"loopne", loopne},
    {"loopnz", loopne}, {"loopz", loope}};

constexpr size_t keyword_count = 439;

constexpr auto keywords = [] {
    std::array<AsmKeyword, keyword_count> table{};
    auto next = table.begin();
    for (auto [code, words] : word_lists)
        for (size_t start = 0, end = 0; (end = words.find(' ', start)) != words.npos; start = end + 1)
            *next++ = {words.substr(start, end - start), code};
    for (auto [name, kind] : jumps)
        *next++ = {name, TokenCode::asm_jump, kind};
    std::sort(table.begin(), table.end(), [](const AsmKeyword& a, const AsmKeyword& b) { return a.name < b.name; });
    return table;
}();

static_assert(!keywords.front().name.empty());

} // namespace

const AsmKeyword* find_asm_keyword(std::string_view word)
{
    std::string name = platform::lower_case(word);
    auto found =
        std::partition_point(keywords.begin(), keywords.end(), [&](const AsmKeyword& k) { return k.name < name; });
    return found != keywords.end() && found->name == name ? &*found : nullptr;
}

} // namespace qz
