/* Variable arguments. They lie on the stack one after the other, each in a whole number of dwords. */
#ifndef __STDARG_H
#define __STDARG_H

typedef char *va_list;

#define __va_size(x) ((sizeof(x) + 3) & ~3u)
#define va_start(list, last) ((void)((list) = (char *)&(last) + __va_size(last)))
#define va_arg(list, type) (*(type *)(((list) += __va_size(type)) - __va_size(type)))
#define va_copy(target, source) ((void)((target) = (source)))
#define va_end(list) ((void)0)

#endif
