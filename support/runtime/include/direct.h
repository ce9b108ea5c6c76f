/* Folders. A null buffer asks _getcwd for one from the heap, of the given size or as large as needed. */
#ifndef __DIRECT_H
#define __DIRECT_H

#include <_defs.h>

__BEGIN_C
char *__CALL _getcwd(char *, int);
int __CALL _chdir(const char *);
int __CALL _mkdir(const char *);
int __CALL _rmdir(const char *);
char *__CALL getcwd(char *, int);
int __CALL chdir(const char *);
int __CALL mkdir(const char *);
int __CALL rmdir(const char *);
__END_C

#endif
