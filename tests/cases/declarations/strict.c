/* What only -A objects to. */
/* options: -A -w-par */
int;                                         /* error: E2321 */
enum trailing { one, };                      /* error: E2272 */
enum huge { beyond = 0x80000000 };           /* error: E2185 The value for 'beyond' */
struct bits { short s : 3; };                /* error: E2117 */
int takes(struct unseen* p);                 /* warning: W8015 Declare 'unseen' prior to use in prototype */
int small(char);
int small(c) char c; { return c; }           /* error: E2342 */
int sees(enum { inner = 2 } e) { return inner; }
void main(void) {}                           /* error: E2067 */

enum never_defined forward;                  /* error: E2447 */
extern int linked;
static int linked;                           /* warning: W8020 */
