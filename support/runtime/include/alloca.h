/* Another name for the header of alloca. */
#include <malloc.h>
