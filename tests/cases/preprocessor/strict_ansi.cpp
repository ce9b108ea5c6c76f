// Under strict ANSI C++ the keywords of a condition are plain names, but true and false keep their values.
// options: -A
#if !true || false || new
#error a condition knows true and false
#endif

int main()
{
    return 0;
}
