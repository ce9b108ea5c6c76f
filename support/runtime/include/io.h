/* Files by descriptor. 0, 1 and 2 are the standard input, output and error, and start in text mode. */
#ifndef __IO_H
#define __IO_H

#include <_defs.h>

#if !defined(__cplusplus) && !defined(_WCHAR_T_DEFINED)
#define _WCHAR_T_DEFINED
typedef unsigned short wchar_t;
#endif

__BEGIN_C
int __CALL _open(const char *, int, ...);
int __CALL _creat(const char *, int);
int __CALL _close(int);
int __CALL _read(int, void *, unsigned int);
int __CALL _write(int, const void *, unsigned int);
long __CALL _lseek(int, long, int);
long __CALL _tell(int);
int __CALL _eof(int);
int __CALL _isatty(int);
int __CALL _setmode(int, int);
int __CALL _access(const char *, int);
int __CALL _unlink(const char *);
int __CALL _dup(int);
int __CALL _dup2(int, int);
int __CALL _chsize(int, long);
long __CALL _filelength(int);
int __CALL _wopen(const wchar_t *, int, ...);
#ifndef __STDC__
__int64 __CALL _lseeki64(int, __int64, int);
__int64 __CALL _telli64(int);
#endif

int __CALL open(const char *, int, ...);
int __CALL creat(const char *, int);
int __CALL close(int);
int __CALL read(int, void *, unsigned int);
int __CALL write(int, const void *, unsigned int);
long __CALL lseek(int, long, int);
long __CALL tell(int);
int __CALL eof(int);
int __CALL isatty(int);
int __CALL setmode(int, int);
int __CALL access(const char *, int);
int __CALL unlink(const char *);
int __CALL dup(int);
int __CALL dup2(int, int);
int __CALL chsize(int, long);
long __CALL filelength(int);
__END_C

#endif
