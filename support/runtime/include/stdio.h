/* Input and output. Text and binary streams are the same: line ends are written as they are. */
#ifndef __STDIO_H
#define __STDIO_H

#include <_defs.h>

/* A stream lives outside the program, and a FILE pointer is only its number. */
typedef struct __file {
    char __unused;
} FILE;
typedef long fpos_t;

#define stdin ((FILE *)1)
#define stdout ((FILE *)2)
#define stderr ((FILE *)3)

#define EOF (-1)
#define BUFSIZ 512
#define FOPEN_MAX 64
#define FILENAME_MAX 260
#define L_tmpnam 13
#define TMP_MAX 32767
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2

__BEGIN_C
int __CALL remove(const char *);
int __CALL rename(const char *, const char *);
FILE *__CALL tmpfile(void);
char *__CALL tmpnam(char *);
FILE *__CALL fopen(const char *, const char *);
FILE *__CALL freopen(const char *, const char *, FILE *);
int __CALL fclose(FILE *);
int __CALL fflush(FILE *);
void __CALL setbuf(FILE *, char *);
int __CALL setvbuf(FILE *, char *, int, size_t);

int __CALL printf(const char *, ...);
int __CALL fprintf(FILE *, const char *, ...);
int __CALL sprintf(char *, const char *, ...);
int __CALL snprintf(char *, size_t, const char *, ...);
int __CALL vprintf(const char *, char *);
int __CALL vfprintf(FILE *, const char *, char *);
int __CALL vsprintf(char *, const char *, char *);
int __CALL vsnprintf(char *, size_t, const char *, char *);
/* These give -1, and store no terminating zero, when the text does not fit. */
int __CALL _snprintf(char *, size_t, const char *, ...);
int __CALL _vsnprintf(char *, size_t, const char *, char *);
int __CALL scanf(const char *, ...);
int __CALL fscanf(FILE *, const char *, ...);
int __CALL sscanf(const char *, const char *, ...);

int __CALL fgetc(FILE *);
int __CALL getc(FILE *);
int __CALL getchar(void);
int __CALL ungetc(int, FILE *);
char *__CALL fgets(char *, int, FILE *);
char *__CALL gets(char *);
int __CALL fputc(int, FILE *);
int __CALL putc(int, FILE *);
int __CALL putchar(int);
int __CALL fputs(const char *, FILE *);
int __CALL puts(const char *);
size_t __CALL fread(void *, size_t, size_t, FILE *);
size_t __CALL fwrite(const void *, size_t, size_t, FILE *);

int __CALL fseek(FILE *, long, int);
long __CALL ftell(FILE *);
void __CALL rewind(FILE *);
int __CALL fgetpos(FILE *, fpos_t *);
int __CALL fsetpos(FILE *, const fpos_t *);
int __CALL feof(FILE *);
int __CALL ferror(FILE *);
void __CALL clearerr(FILE *);
void __CALL perror(const char *);

/* The descriptor of <io.h> under a stream, and a stream on a descriptor. */
int __CALL _fileno(FILE *);
FILE *__CALL _fdopen(int, const char *);
int __CALL fileno(FILE *);
FILE *__CALL fdopen(int, const char *);

/* There is no command processor, so _popen opens nothing. */
FILE *__CALL _popen(const char *, const char *);
int __CALL _pclose(FILE *);
__END_C

#endif
