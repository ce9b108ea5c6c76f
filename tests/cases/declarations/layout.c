/* Sizes and offsets in C, and the underlying types of enumerations. A failure exits with its line. */
/* variants: none */
#define CHECK(condition) if (!(condition)) return __LINE__
#include "inputs/record_sizes.h"

enum word { word_value };
#pragma option -b-
enum small { small_value = 127, };
enum byte { byte_value = 127, byte_next };
enum mixed { mixed_low = -1, mixed_high = 200 };
enum wide { wide_low = -1, wide_high = 40000 };
enum counted { minus_two = -2, minus_one };

int main(void)
{
    enum byte unsigned_byte = byte_next;
    enum counted signed_byte = minus_one;
    CHECK(sizeof(enum word) == 4 && sizeof(enum small) == 1 && sizeof(enum byte) == 1);
    CHECK(sizeof(enum mixed) == 2 && sizeof(enum wide) == 4);
    CHECK(unsigned_byte == 128 && signed_byte == -1);
    return check_shared_layouts();
}
