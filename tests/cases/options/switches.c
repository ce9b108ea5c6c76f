/* What switches do to the predefined macros and the layout, and how a pragma takes them back. */
/* options: -K -5 -tWRV -pr -a2 -b- -DONE=1;EMPTY -DONE=2 -DGONE -UGONE -D__FLAT__=2 '-DLIST=a\;b' */
/* mode: compile */
/* message: W8017: Redefinition of 'ONE' is not identical */
#define CHECK(name, condition) char name[(condition) ? 1 : -1]

#if !defined EMPTY || defined GONE || !defined _RTLDLL || !defined __FASTCALL__ || defined __CDECL__ || defined __CONSOLE__
#error wrong macros
#endif
CHECK(values, ONE == 1 EMPTY && __FLAT__ == 2 && _M_IX86 == 500 && _CHAR_UNSIGNED && __VESTRIOC__ == 0x540);
typedef int LIST();

struct two { char c; double d; };
enum small { only };
CHECK(from_the_command_line, sizeof(struct two) == 10 && sizeof(enum small) == 1 && (char)-1 > 0);

#pragma option -a16 -K- -O2 -Os=40
struct eight { char c; double d; };
CHECK(from_a_pragma, sizeof(struct eight) == 16 && (char)-1 < 0);
#pragma checkoption -Og -Oi -k- -Ot=40

#pragma option -a. -K. -O.2
#pragma checkoption -a2 -K -O- -O-g -O-i -k -Os
