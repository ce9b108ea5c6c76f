// Every display format on every kind of value, from one stopped program.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view kinds_program = R"(struct Inner { int v; };
struct L3 { Inner in; };
struct L2 { L3 l3; };
struct L1 { L2 l2; };
struct Many { int m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19; };
struct Bits { unsigned a : 3; int b : 5; };
enum Color { red = 1, green = 5 };
char ch = 'A';
signed char sc = -2;
unsigned char uc = 200;
short sh = -1;
unsigned short us = 65535;
int in = -1;
unsigned int un = 4000000000u;
long lg = 123456;
__int64 big = -5;
unsigned __int64 ubig = 0xFFFFFFFFFFFFFFFF;
float fl = 1.5f;
double db = 0.1;
long double ld = 2.5;
bool yes = true;
wchar_t wc = L'Z';
char *str = "tab\there\x1B\"q";
char *nul = 0;
char buf[6] = "abc";
int ten[10] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
Color color = green;
Color nocolor = (Color)0;
Bits bits = { 5, -3 };
L1 deep = { { { { 4 } } } };
Many many = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 };
int *pointer = &ten[2];
int main()
{
    return ch + in;
}
)";

TEST(Formats, EveryKindInEveryFormat)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(kinds_program), 36, "t.cpp")) << program.failure;
    const uint32_t ten = program.evaluator->getSymbolAddress(program.module, "ten");
    char pointer_text[16], ten_text[16];
    std::snprintf(pointer_text, sizeof pointer_text, ":%08X", ten + 8);
    std::snprintf(ten_text, sizeof ten_text, ":%08X", ten);
    const std::pair<std::string, std::string> cases[] = {
        {"ch", "'A'"},
        {"ch,d", "65"},
        {"ch,x", "0x41"},
        {"ch,dx", "65 (0x41)"},
        {"sc", "'\xFE'"}, // only control characters are escaped
        {"sc,d", "-2"},
        {"uc,d", "200"},
        {"uc,x", "0xC8"},
        {"sh", "-1"},
        {"sh,x", "0xFFFF"},
        {"us", "65535"},
        {"in", "-1"},
        {"in,x", "0xFFFFFFFF"},
        {"in,h", "0xFFFFFFFF"},
        {"un", "4000000000"},
        {"lg,dx", "123456 (0x1E240)"},
        {"in + 66,c", "'A'"},
        {"big", "-5"},
        {"ubig", "18446744073709551615"},
        {"ubig,x", "0xFFFFFFFFFFFFFFFF"},
        {"fl", "1.5"},
        {"db", "0.1"},
        {"db,f3", "0.1"},
        {"1.0/3", "0.333333333333333"},
        {"1.0/3,f3", "0.333"},
        {"ld", "2.5"},
        {"yes", "true"},
        {"!yes", "false"},
        {"wc", "'Z'"},
        {"str", "\"tab\\there\\x1B\\\"q\""},
        {"nul", "NULL"},
        {"buf", "\"abc\\0\\0\\0\""},
        {"ten", "{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }"},
        {"ten,p", ten_text},
        {"pointer", pointer_text},
        {"*pointer", "2"},
        {"pointer[1]", "3"},
        {"ten[2],3", "2, 3, 4"},
        {"ten[1],3x", "0x1, 0x2, 0x3"},
        {"ch,m", "41"},
        {"ten[1],m", "01 00 00 00"},
        {"ten[1],md", "1 0 0 0"},
        {"buf,ms", "\"abc\\0\\0\\0\""},
        {"color", "5 /* green */"},
        {"nocolor", "0"},
        {"bits", "{ 5, -3 }"},
        {"bits,r", "{ a:5, b:-3 }"},
        {"bits.b", "-3"},
        {"deep", "{ { { :"},
        {"many", "{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, ... }"},
        {"\"hi\"", "\"hi\""},
        {"\"ab\" \"cd\"", "\"abcd\""}, // adjacent literals are one
        {"L\"ab\"", "\"ab\""},
        {"sizeof(Many)", "80"},
        {"ch,", "1: E2198 Not a valid expression format type"},
        {"ch,q", "1: E2198 Not a valid expression format type"},
        {"ch,dd", "1: E2198 Not a valid expression format type"},
        {"(in + 1),2", "1: E2362 Repeat count needs an lvalue"},
        {"(in + 1),m", "1: E2277 Lvalue required"},
        {"&_EAX", "1: E2027 Must take address of a memory location"},
        {"", "1: E2188 Expression syntax"},
        {"in +", "1: E2188 Expression syntax"},
    };
    for (const auto& [text, shown] : cases) {
        const std::string result = program.eval(text);
        if (text == "deep")
            EXPECT_THAT(result, testing::StartsWith(shown)) << text;
        else
            EXPECT_EQ(result, shown) << text;
    }

    // A literal keeps its first 1024 characters.
    char result[2048] = {};
    int32_t editable = 0;
    uint32_t location = 0, size = 0;
    const std::string long_literal = "\"" + std::string(1100, 'x') + "\"";
    ASSERT_EQ(program.call().evaluate(long_literal.c_str(), result, sizeof result, &editable, 1, 0, 0, 255, nullptr,
                                      &location, &size),
              0);
    EXPECT_EQ(std::string(result), "\"" + std::string(1024, 'x') + "\"");
}

} // namespace
} // namespace qz::test
