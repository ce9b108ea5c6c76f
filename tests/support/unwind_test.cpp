// Unwinding the handler chain, as the run-time library and a debugger's calls into the program do it.
#include "tests/support/guest.h"

namespace qz::test {
namespace {

class Unwinding : public Guest {};

// Two frames: the inner one is told that it is left and unlinked, the outer one stays, and the caller goes on at the
// resume address with the result. Exit code: the result, ten for each handler call, fifty if the chain is wrong.
TEST_F(Unwinding, RtlUnwindGoesOnAtItsResumeAddress)
{
    const std::string source = R"(
        extrn   RtlUnwind:near
        public  _main
_DATA   segment dword public use32 'DATA'
calls   dd      0
_DATA   ends
_TEXT   segment dword public use32 'CODE'
handler:
        inc     calls
        mov     eax,1
        ret
_main:  push    ebx
        push    offset handler
        push    dword ptr fs:[0]
        mov     fs:[0],esp
        mov     ebx,esp
        push    offset handler
        push    dword ptr fs:[0]
        mov     fs:[0],esp
        push    7
        push    0
        push    offset resume
        push    ebx
        call    RtlUnwind
        mov     eax,99
        jmp     done
resume: mov     ecx,calls
        imul    ecx,10
        add     eax,ecx
        cmp     fs:[0],ebx
        je      done
        add     eax,50
done:   mov     esp,ebx
        pop     dword ptr fs:[0]
        add     esp,4
        pop     ebx
        ret
_TEXT   ends
        end
)";
    EXPECT_EQ(build_and_run(source).status, 17);
}

} // namespace
} // namespace qz::test
