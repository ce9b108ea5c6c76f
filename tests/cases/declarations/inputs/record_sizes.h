/* Layouts that C and C++ share. The includer defines CHECK. */
struct padded { char c; double d; };
struct first_field_unaligned { char c; int b : 3; };
struct run_of_another_type { char a : 3; int b : 3; };
struct run_closed_by_zero { unsigned a : 3; int : 0; unsigned b : 3; };
struct signedness_shares_a_run { unsigned a : 3; int b : 29; };
struct full_run { int a : 30; int b : 3; };
struct whole_word { char c; int w : 32; };
struct long_double_member { char c; long double x; };
union widest { char c[5]; int i; };
struct with_anonymous { char c; union { short s; int i; }; char last; };
#pragma option push -a1
struct packed { char c; double d; };
#pragma option pop
#pragma option push -a4
struct capped { char c; double d; };
#pragma option pop

#define OFFSET(type, member) ((unsigned)&((struct type*)0)->member)

static int check_shared_layouts(void)
{
    CHECK(sizeof(struct padded) == 16 && OFFSET(padded, d) == 8);
    CHECK(sizeof(struct packed) == 9 && OFFSET(packed, d) == 1);
    CHECK(sizeof(struct capped) == 12);
    CHECK(sizeof(struct first_field_unaligned) == 4);
    CHECK(sizeof(struct run_of_another_type) == 8);
    CHECK(sizeof(struct run_closed_by_zero) == 8);
    CHECK(sizeof(struct signedness_shares_a_run) == 4);
    CHECK(sizeof(struct full_run) == 8);
    CHECK(OFFSET(whole_word, w) == 4);
    CHECK(sizeof(struct long_double_member) == 24);
    CHECK(sizeof(union widest) == 8);
    CHECK(OFFSET(with_anonymous, s) == 4 && OFFSET(with_anonymous, i) == 4 && OFFSET(with_anonymous, last) == 8);
    return 0;
}
