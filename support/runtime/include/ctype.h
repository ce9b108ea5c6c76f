/* Character classes. */
#ifndef __CTYPE_H
#define __CTYPE_H

#include <_defs.h>

__BEGIN_C
int __CALL isalnum(int);
int __CALL isalpha(int);
int __CALL iscntrl(int);
int __CALL isdigit(int);
int __CALL isgraph(int);
int __CALL islower(int);
int __CALL isprint(int);
int __CALL ispunct(int);
int __CALL isspace(int);
int __CALL isupper(int);
int __CALL isxdigit(int);
int __CALL tolower(int);
int __CALL toupper(int);
__END_C

#endif
