// The blocks of memory as an older program reaches them, through <memory.h> alone: a record buffer that it clears,
// fills, shifts and searches.
#include <assert.h>
#include <memory.h>

struct Record {
    char key[8];
    int value;
};

int main()
{
    Record records[3], copy;
    memset(records, 0, sizeof records);
    memcpy(records[0].key, "Alpha", 6);
    records[0].value = 1;
    memcpy(&records[1], &records[0], sizeof records[0]);
    records[1].key[0] = 'a';
    assert(memcmp(records[0].key, records[1].key, 6) < 0 && _memicmp(records[0].key, records[1].key, 6) == 0);
    assert(memicmp(records[0].key, "ALPHA", 5) == 0);

    memmove(&records[1], &records[0], 2 * sizeof records[0]);
    assert(records[2].key[0] == 'a' && records[1].key[0] == 'A' && records[2].value == 1);
    assert(memchr(records[1].key, 'h', sizeof records[1].key) == records[1].key + 3);
    assert(memchr(records[1].key, 'z', sizeof records[1].key) == 0);
    copy = records[2];
    assert(memcmp(&copy, &records[2], sizeof copy) == 0);
    return 0;
}
