/* options: -w */
int x;                     /* error: E2344 Earlier declaration of 'x' */
long x;                    /* error: E2356 Type mismatch in redeclaration of 'x' */
int once = 1;
int once = 2;              /* error: E2445 Variable 'once' is initialized more than once */
int promoted();            /* error: E2344 Earlier declaration of 'promoted' */
int promoted(float);       /* error: E2356 Type mismatch in redeclaration of 'promoted' */
int unchanged();
int unchanged(int);
extern int completed[];
int completed[3];
char has_its_bound[sizeof completed == 12 ? 1 : -1];
typedef int T;
typedef int T;
struct S { int m; char m; }; /* error: E2238 Multiple declaration for 'm' */ /* error: E2344 Earlier declaration of 'm' */
enum first { first_value };
enum second { second_value };
enum first as_integer;
int as_integer;
enum first as_other;       /* error: E2344 Earlier declaration of 'as_other' */
enum second as_other;      /* error: E2356 Type mismatch in redeclaration of 'as_other' */
