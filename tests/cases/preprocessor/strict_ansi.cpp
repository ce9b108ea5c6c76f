// Under strict ANSI C++ the keywords of a condition are plain names, but true and false keep their values; and every
// character of a name counts, whatever the identifier length says.
// options: -A
#pragma option -i8
#if !true || false || new
#error a condition knows true and false
#endif

int abcdefgh1 = 1;
int abcdefgh2 = 2;

int main()
{
    return abcdefgh1 + abcdefgh2 == 3 ? 0 : 1;
}
