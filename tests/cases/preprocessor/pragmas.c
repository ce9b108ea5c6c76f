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
#pragma pack(3)             /* error: E2047 */
#pragma pack(push,)         /* error: E2047 */
#pragma pack(1)
#pragma pack()
#pragma checkoption -a8

#include "inputs/leaves_options.h"
HAS_SIZE(one, 9)
#pragma checkoption -a8     /* error: E2471 */
#pragma option pop -a8      /* error: E2073 */
#pragma option pop          /* warning: W8046 */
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
#define M 3                 /* warning: W8017 */
#pragma warning(disable: 4100 4005; once: 1)
#define M 4
#pragma warn -12            /* error: E2047 */

#pragma message("a" "b")    /* message: ab */
#pragma message("x") y      /* warning: W8025 */
#pragma alignment           /* message: The alignment is 8 bytes, the enum size is 4 bytes */
#pragma sizeof(struct two)  /* message: is 10 bytes (alignment 2) */
#pragma sizeof(int)         /* error: E2272 */
#pragma unknown "/*"

void with_parameter(int);
#pragma startup with_parameter /* error: E2109 */
#pragma exit absent         /* error: E2451 */
#pragma comment(exestr)     /* error: E2047 */
#pragma intrinsic nothing   /* warning: W8025 */
#pragma package(weak)
#pragma package(deny)       /* error: E2177 */
#pragma package(unknown)    /* error: E2112 */ /* error: E2177 */
#pragma option -g300        /* error: E2074 */ /* error: E2075 */
int retired(void);
#pragma obsolete retired
int calls_retired(void) { return retired(); } /* warning: W8053 'retired()' is obsolete */
/* warning: W8010 */ // a line comment that goes on \
   is one line
