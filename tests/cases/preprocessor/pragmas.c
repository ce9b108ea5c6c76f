/* mode: compile */
/* options: -j0 -wmsg */
#define HAS_SIZE(tag, size) struct tag { char c; double d; }; typedef int tag##_checked[sizeof(struct tag) == size ? 1 : -1];

#pragma pack(push, r1, 2)
HAS_SIZE(two, 10)
#pragma pack(push, 4)
HAS_SIZE(four, 12)
#pragma pack(pop, r1)
HAS_SIZE(eight, 16)
#pragma pack(pop)           /* warning: W8083 Pragma pack pop with no matching pack push */
#pragma pack(3)             /* error: E2047 Bad pragma directive syntax */
#pragma pack(push,)         /* error: E2047 Bad pragma directive syntax */
#pragma pack(1)
#pragma pack()
#pragma checkoption -a8

#include "inputs/leaves_options.h"
HAS_SIZE(one, 9)
#pragma checkoption -a8     /* error: E2471 pragma checkoption failed: options are not as expected */
#pragma option pop -a8      /* error: E2073 Nothing allowed after pragma option pop */
#pragma option pop          /* warning: W8046 Pragma option pop with no matching option push */
#pragma option word         /* error: E2075 Incorrect pragma directive option: word */

#pragma option push -K
typedef int char_is_unsigned[(char)-1 > 0 ? 1 : -1];
#pragma option pop
typedef int char_is_signed_again[(char)-1 < 0 ? 1 : -1];

#pragma ostrelheader begin
HAS_SIZE(library, 12)
#pragma ostrelheader end.

#define M 1
#pragma warn -dup
#define M 2
#pragma warn .8017
#define M 3                 /* warning: W8017 Redefinition of 'M' is not identical */
#pragma warning(disable: 4100 4005; once: 1)
#define M 4
#pragma warn -12            /* error: E2047 Bad pragma directive syntax */

#pragma message("a" "b")    /* message: ab */
#pragma message("x") y      /* warning: W8025 Ill-formed pragma */
#pragma alignment           /* message: The alignment is 8 bytes, the enum size is 4 bytes */
#pragma sizeof(struct two)  /* message: is 10 bytes (alignment 2) */
#pragma sizeof(int)         /* error: E2272 Identifier expected */
#pragma unknown "/*"

void with_parameter(int);
#pragma startup with_parameter /* error: E2109 Not an allowed type */
#pragma exit absent         /* error: E2451 Undefined symbol 'absent' */
#pragma comment(exestr)     /* error: E2047 Bad pragma directive syntax */
#pragma intrinsic nothing   /* warning: W8025 Ill-formed pragma */
#pragma package(weak)
#pragma package(deny)       /* error: E2177 Redeclaration of #pragma package with different arguments */
#pragma package(unknown)    /* error: E2112 Unknown unit directive: 'unknown' */ /* error: E2177 Redeclaration of #pragma package with different arguments */
#pragma option -g300        /* error: E2074 Value after -g or -j should be between 0 and 255 inclusive */ /* error: E2075 Incorrect pragma directive option: -g300 */
int retired(void);
#pragma obsolete retired
int calls_retired(void) { return retired(); } /* warning: W8053 'retired()' is obsolete */
/* warning: W8010 Continuation character \ found in // comment */ // a line comment that goes on \
   is one line
