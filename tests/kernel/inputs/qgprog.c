/* Reports two errors to the memory checker and says that it went on after each. */
#include <stdio.h>

void QG_fault(int error);

int main(void)
{
    QG_fault(301);
    printf("after 301\n");
    QG_fault(302);
    printf("after 302\n");
    return 0;
}
