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
__END_C

#endif
