// The types and values of literals.
// variants: none
int type(char) { return 1; }
int type(unsigned char) { return 2; }
int type(wchar_t) { return 3; }
int type(short) { return 4; }
int type(int) { return 5; }
int type(unsigned) { return 6; }
int type(long) { return 7; }
int type(unsigned long) { return 8; }
int type(__int64) { return 9; }
int type(unsigned __int64) { return 10; }
int type(float) { return 11; }
int type(double) { return 12; }
int type(long double) { return 13; }

#define CHECK(condition) if (!(condition)) return __LINE__
#define IS(literal, expected) CHECK(type(literal) == type((expected)0))

int main()
{
    IS(2147483647, int);
    IS(2147483648, unsigned long);
    IS(0x80000000, unsigned long);
    IS(4294967296, __int64);
    IS(4294967296u, unsigned __int64);
    IS(0xFFFFFFFFFFFFFFFF, unsigned __int64);
    IS(12u, unsigned);
    IS(12L, long);
    IS(12LU, unsigned long);
    IS(300i8, char);
    IS(5ui8, unsigned char);
    IS(5i16, short);
    IS(5i32, long);
    IS(1.5f, float);
    IS(1e10, double);
    IS(.5L, long double);
    IS('a', char);
    IS('ab', int);
    IS(L'a', wchar_t);

    CHECK(300i8 == 44 && 017 == 15 && 0xe+1 == 15 && 1e-1 == .1);
    // Just above a halfway point of double or float, but not of the extended format: rounded once, upwards.
    CHECK(9007199254740993.0000001 == 9007199254740994.0 && 16777217.0000000000001f == 16777218.0f);
    CHECK('ab' == 0x6261 && '\377' == -1 && '\x41' == 'A' && '\?' == 63);
    CHECK(sizeof "\1011" == 3 && "\1011"[0] == 'A' && "\1011"[1] == '1');
    CHECK("\x41g"[1] == 'g' && "\xg"[0] == 'x');
    CHECK(sizeof L"ab" == 6 && L"\x80"[0] == 0x20AC);
    CHECK(sizeof __DATE__ == 12 && __TIME__[2] == ':' && __cplusplus == 1);
    return 0;
}
