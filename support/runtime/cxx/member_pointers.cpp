// Converts a member pointer of the most general form, whose class has virtual bases. Its last two words are a delta and
// an adjustment, which is the position of a virtual-base pointer plus 1, or 0 for a member outside the virtual bases.
// A pointer to a function has its code address before them.

struct VirtualBasePair {
    unsigned source_adjustment;
    unsigned target_adjustment;
};

void _cast_memptr(void* delta_word, void* table, unsigned size, unsigned delta, unsigned adjustment)
{
    unsigned* words = (unsigned*)delta_word;
    const unsigned* first_word = words + 2 - size / sizeof(unsigned);
    if (*first_word == 0)
        return;
    if (words[1] == 0) {
        words[0] += delta;
        words[1] = adjustment;
        return;
    }
    const VirtualBasePair* pair = (const VirtualBasePair*)table;
    while (pair->source_adjustment != 0 && pair->source_adjustment != words[1])
        ++pair;
    if (pair->source_adjustment != 0)
        words[1] = pair->target_adjustment;
}
