/* What a file is and who may use it. Every file lies on drive C:, and everyone has the rights of its owner. */
#ifndef __SYS_STAT_H
#define __SYS_STAT_H

#include <_defs.h>
#include <sys/types.h>

#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFCHR 0x2000
#define _S_IFIFO 0x1000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

#define S_IFMT _S_IFMT
#define S_IFDIR _S_IFDIR
#define S_IFCHR _S_IFCHR
#define S_IFIFO _S_IFIFO
#define S_IFREG _S_IFREG
#define S_IREAD _S_IREAD
#define S_IWRITE _S_IWRITE
#define S_IEXEC _S_IEXEC

/* The names with and without the underscore are one structure and one function. */
#define _stat stat
#define _fstat fstat

/* What the two layouts begin with. */
#define __STAT_FIRST_MEMBERS \
    _dev_t st_dev;           \
    _ino_t st_ino;           \
    unsigned short st_mode;  \
    short st_nlink;          \
    short st_uid;            \
    short st_gid;            \
    short __reserved;        \
    _dev_t st_rdev;

struct stat {
    __STAT_FIRST_MEMBERS
    _off_t st_size;
    time_t st_atime;
    time_t st_mtime;
    time_t st_ctime;
};

#ifndef __STDC__
struct _stati64 {
    __STAT_FIRST_MEMBERS
    unsigned int __reserved_2;
    __int64 st_size;
    time_t st_atime;
    time_t st_mtime;
    time_t st_ctime;
    unsigned int __reserved_3;
};
#endif

__BEGIN_C
#ifndef __STDC__
int __CALL _stati64(const char *, struct _stati64 *);
int __CALL _fstati64(int, struct _stati64 *);
#endif
int __CALL stat(const char *, struct stat *);
int __CALL fstat(int, struct stat *);
__END_C

#endif
