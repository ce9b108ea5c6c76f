// The routines that generated code calls, against the host's arithmetic and their register contracts.
#include "tests/support/guest.h"

namespace qz::test {
namespace {

using Helpers = Guest;

struct Operation {
    std::string helper;
    std::optional<uint64_t> (*result)(uint64_t, uint64_t);
};

bool divides(uint64_t a, uint64_t b)
{
    return b != 0 && !(a == uint64_t{1} << 63 && b == UINT64_MAX);
}

std::vector<uint64_t> boundary_values()
{
    std::vector<uint64_t> values = {10, 0x123456789ABCDEF, 0xFFFFFFFE00000001, 0x1FFFFFFFD, 0xC000000080000001};
    for (int bit : {0, 5, 6, 31, 32, 33, 47, 62, 63})
        for (int step : {-1, 0, 1})
            values.insert(values.end(), {(uint64_t{1} << bit) + step, -((uint64_t{1} << bit) + step)});
    return values;
}

// Runs the helper over rows of left, right and expected. It fails at a wrong result or a changed register.
std::string table_driver(const std::string& helper, const std::string& rows)
{
    const std::string pass_right =
        helper.find("sh") != helper.npos ? "mov ecx,[esi+8]\n" : "push [esi+12]\npush [esi+8]\n";
    return as_main("extrn " + helper +
                   ":near, _printf:near\nmov esi,offset rows\n"
                   "next: mov ebx,esi\nmov edi,esi\nmov ebp,esp\nmov eax,[esi]\nmov edx,[esi+4]\n" +
                   pass_right + "call " + helper +
                   "\nxor eax,[esi+16]\nxor edx,[esi+20]\nxor ebx,esi\nxor edi,esi\nxor ebp,esp\n"
                   "or eax,edx\nor eax,ebx\nor eax,edi\nor eax,ebp\njnz wrong\n"
                   "add esi,24\ncmp esi,offset rows_end\njb next\nret\n"
                   "wrong: push [esi+12]\npush [esi+8]\npush [esi+4]\npush [esi]\npush offset format\ncall _printf\n"
                   "add esp,20\nret\nformat db '%I64X %I64X',0\nrows:\n" +
                   rows + "rows_end:");
}

TEST_F(Helpers, ComputeWith64Bits)
{
    using Result = std::optional<uint64_t>;
    const Operation operations[] = {
        {"__llmul", [](uint64_t a, uint64_t b) -> Result { return a * b; }},
        {"__lludiv", [](uint64_t a, uint64_t b) { return b ? Result(a / b) : Result(); }},
        {"__llumod", [](uint64_t a, uint64_t b) { return b ? Result(a % b) : Result(); }},
        {"__lldiv", [](uint64_t a, uint64_t b) { return divides(a, b) ? Result(int64_t(a) / int64_t(b)) : Result(); }},
        {"__llmod", [](uint64_t a, uint64_t b) { return divides(a, b) ? Result(int64_t(a) % int64_t(b)) : Result(); }},
        {"__llshl", [](uint64_t a, uint64_t b) -> Result { return a << b % 64; }},
        {"__llushr", [](uint64_t a, uint64_t b) -> Result { return a >> b % 64; }},
        {"__llshr", [](uint64_t a, uint64_t b) -> Result { return int64_t(a) >> b % 64; }},
    };
    for (const Operation& operation : operations) {
        std::string rows;
        for (uint64_t a : boundary_values())
            for (uint64_t b : boundary_values())
                if (const Result result = operation.result(a, b))
                    rows += "dq " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(*result) + "\n";
        const Outcome outcome = build_and_run(table_driver(operation.helper, rows));
        EXPECT_EQ(outcome.status, 0) << operation.helper << " " << outcome.output;
    }
}

TEST_F(Helpers, TruncateRealsAndRestoreTheRounding)
{
    EXPECT_EQ(build_and_run(as_main("extrn __ftol:near, __ftoul:near, _printf:near\n"
                                    "fld negative\ncall __ftol\npush edx\npush eax\n"
                                    "fld huge\ncall __ftoul\npush edx\npush eax\n"
                                    "fld negative\npush 0\nfistp dword ptr [esp]\n"
                                    "push offset format\ncall _printf\nadd esp,24\nret\n"
                                    "negative dd 0C0300000h\nhuge dd 5F400000h\nformat db '%d %I64X %I64d',0"))
                  .output,
              "-3 C000000000000000 -2");
}

TEST_F(Helpers, AllocaMovesThePendingArguments)
{
    EXPECT_EQ(build_and_run(as_main("extrn ___alloca_helper:near, _printf:near, _memset:near\n"
                                    "push ebp\nmov ebp,esp\npush 2\npush 1\n"
                                    "push 2\npush 101\ncall ___alloca_helper\npop ecx\n"
                                    "push 101\npush 0\npush eax\ncall _memset\nadd esp,12\n"
                                    "push offset format\ncall _printf\nleave\nret\nformat db '%d %d',0"))
                  .output,
              "1 2");
}

TEST_F(Helpers, CheckerRoutinesKeepEverythingAndCanBeObserved)
{
    const Outcome outcome =
        build_and_run(as_main("extrn _QG_DA_EPY:near, __QG_observer:dword, _printf:near\n"
                              "mov __QG_observer,offset observer\nmov eax,40\nmov ecx,1\nfld1\nstc\n"
                              "push 4\npush 5\npush 6\ncall _QG_DA_EPY\n"
                              "adc eax,ecx\npush 0\nfistp dword ptr [esp]\npop edx\nadd eax,edx\nret\n"
                              "observer: mov eax,[esp+12]\npush [eax+8]\npush [esp+12]\npush [esp+12]\n"
                              "push offset format\ncall _printf\nadd esp,16\nfldz\nret\nformat db '%s %d %d',0"),
                      "qg32.lib");
    EXPECT_EQ(outcome.output, "DA_EPY 3 4");
    EXPECT_EQ(outcome.status, 43);
}

} // namespace
} // namespace qz::test
