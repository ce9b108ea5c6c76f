/* The types of file systems. */
#ifndef __SYS_TYPES_H
#define __SYS_TYPES_H

#include <time.h>

typedef unsigned int _dev_t;
typedef unsigned short _ino_t;
typedef long _off_t;
typedef _dev_t dev_t;
typedef _ino_t ino_t;
typedef _off_t off_t;

#endif
