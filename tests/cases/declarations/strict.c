/* What only -A objects to. */
/* options: -A -w-par */
int;                                         /* error: E2321 Declaration does not specify a tag or an identifier */
enum trailing { one, };                      /* error: E2272 Identifier expected */
enum huge { beyond = 0x80000000 };           /* error: E2185 The value for 'beyond' */
struct bits { short s : 3; };                /* error: E2117 Bit fields must be signed or unsigned int */
int takes(struct unseen* p);                 /* warning: W8015 Declare 'unseen' prior to use in prototype */
int small(char);
int small(c) char c; { return c; }           /* error: E2342 Type mismatch in parameter 'c' */
int sees(enum { inner = 2 } e) { return inner; }
void main(void) {}                           /* error: E2067 main must have a return type of int */

enum never_defined forward;                  /* error: E2447 'never_defined' must be a previously defined enumeration tag */
extern int linked;
static int linked;                           /* warning: W8020 'linked' is declared as both external and static */
