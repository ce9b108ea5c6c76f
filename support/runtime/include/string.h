/* Strings and blocks of memory. */
#ifndef __STRING_H
#define __STRING_H

#include <_defs.h>

__BEGIN_C
void *__CALL memcpy(void *, const void *, size_t);
void *__CALL memmove(void *, const void *, size_t);
void *__CALL memset(void *, int, size_t);
int __CALL memcmp(const void *, const void *, size_t);
void *__CALL memchr(const void *, int, size_t);

size_t __CALL strlen(const char *);
char *__CALL strcpy(char *, const char *);
char *__CALL strncpy(char *, const char *, size_t);
char *__CALL strcat(char *, const char *);
char *__CALL strncat(char *, const char *, size_t);
int __CALL strcmp(const char *, const char *);
int __CALL strncmp(const char *, const char *, size_t);
int __CALL strcoll(const char *, const char *);
size_t __CALL strxfrm(char *, const char *, size_t);
char *__CALL strchr(const char *, int);
char *__CALL strrchr(const char *, int);
char *__CALL strpbrk(const char *, const char *);
char *__CALL strstr(const char *, const char *);
size_t __CALL strspn(const char *, const char *);
size_t __CALL strcspn(const char *, const char *);
char *__CALL strtok(char *, const char *);
char *__CALL strerror(int);

/* Beside the standard ones: a copy in memory from malloc, which free releases; comparisons that ignore the case of
   ASCII letters, folding both sides to lower case; and case changes in place, which return their argument. */
char *__CALL _strdup(const char *);
int __CALL _stricmp(const char *, const char *);
int __CALL _strnicmp(const char *, const char *, size_t);
int __CALL _memicmp(const void *, const void *, size_t);
char *__CALL _strlwr(char *);
char *__CALL _strupr(char *);
#ifndef __STDC__
char *__CALL strdup(const char *);
int __CALL stricmp(const char *, const char *);
int __CALL strnicmp(const char *, const char *, size_t);
int __CALL memicmp(const void *, const void *, size_t);
char *__CALL strlwr(char *);
char *__CALL strupr(char *);
#endif
__END_C

#endif
