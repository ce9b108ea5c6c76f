/* Files by descriptor, in both modes; given an argument, the standard streams or a named pipe instead. */
#include <assert.h>
#include <direct.h>
#include <errno.h>
#include <excpt.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static void modes(void)
{
    char buffer[32];
    struct stat status;
    struct _stati64 wide;
    int file = _open("Data.bin", O_CREAT | O_TRUNC | O_RDWR | O_BINARY, S_IREAD | S_IWRITE), copy;

    assert(file >= 3 && _write(file, "a\nb\r\n\x1Az", 7) == 7);
    assert(_tell(file) == 7 && _filelength(file) == 7 && _eof(file) == 1);
    assert(_lseek(file, 0, SEEK_SET) == 0 && _eof(file) == 0 && _setmode(file, O_TEXT) == O_BINARY);
    assert(_read(file, buffer, sizeof buffer) == 4 && memcmp(buffer, "a\nb\n", 4) == 0);
    assert(_read(file, buffer, sizeof buffer) == 0 && _eof(file) == 1);
    assert(_lseek(file, 0, SEEK_END) == 7 && _write(file, "c\n", 2) == 2 && _filelength(file) == 10);
    assert(_setmode(file, O_BINARY) == O_TEXT && _lseek(file, 0, SEEK_SET) == 0);
    assert(_read(file, buffer, sizeof buffer) == 10 && memcmp(buffer, "a\nb\r\n\x1Azc\r\n", 10) == 0);
    assert(_setmode(file, 0x1234) == -1 && errno == EINVAL);

    assert(_lseeki64(file, -3, SEEK_END) == 7 && _telli64(file) == 7);
    assert(_chsize(file, 3) == 0 && _fstat(file, &status) == 0 && status.st_size == 3);
    assert((status.st_mode & S_IFMT) == S_IFREG && (status.st_mode & S_IWRITE));
    assert(_stati64("DATA.BIN", &wide) == 0 && wide.st_size == 3 && wide.st_mtime == status.st_mtime);
    assert(stat(".", &status) == 0 && (status.st_mode & S_IFMT) == S_IFDIR);
    assert(_stat("none", (struct _stat *)&status) == -1 && errno == ENOENT);

    copy = _dup(file);
    assert(copy > file && _lseek(copy, 1, SEEK_SET) == 1 && _tell(file) == 1);
    assert(_dup2(copy, 40) == 0 && _close(copy) == 0 && _read(40, buffer, 8) == 2 && _close(40) == 0);
    assert(_close(file) == 0 && _close(file) == -1 && errno == EBADF && _read(file, buffer, 1) == -1);

    assert(_open("data.bin", O_CREAT | O_EXCL | O_WRONLY, S_IWRITE) == -1 && errno == EEXIST);
    assert(_open(".", O_RDONLY) == -1 && errno == EACCES);
    assert(_access("data.bin", 6) == 0 && _access("none", 0) == -1 && errno == ENOENT);
    assert(_unlink("data.bin") == 0 && _access("data.bin", 0) == -1);
}

static void streams_and_folders(void)
{
    char buffer[300];
    FILE *stream = fopen("Text.txt", "w");
    int file;

    assert(stream && fputs("s\n", stream) >= 0 && _write(_fileno(stream), "x\n", 2) == 2 && fclose(stream) == 0);
    file = open("text.txt", O_RDONLY | O_BINARY);
    assert(file >= 0 && (stream = _fdopen(file, "rb")) != NULL && !_isatty(file));
    assert(fread(buffer, 1, sizeof buffer, stream) == 5 && memcmp(buffer, "s\nx\r\n", 5) == 0);
    assert(fclose(stream) == 0 && close(file) == 0 && unlink("text.txt") == 0);
    assert(_fileno(stdout) == 1 && _fileno(stderr) == 2);
    file = _wopen(L"Wide.txt", O_CREAT | O_WRONLY, S_IWRITE);
    assert(file >= 0 && _close(file) == 0 && _access("wide.txt", 0) == 0 && _unlink("wide.txt") == 0);

    assert(_mkdir("Sub") == 0 && _mkdir("sub") == -1 && errno == EEXIST && _chdir("SUB") == 0);
    assert(_getcwd(buffer, sizeof buffer) == buffer && strcmp(buffer + strlen(buffer) - 4, "/Sub") == 0);
    assert(_getcwd(buffer, 2) == NULL && errno == ERANGE && _chdir("..") == 0 && _rmdir("sub") == 0);
    assert(_rmdir("sub") == -1 && errno == ENOENT && _getpid() > 0);

    assert(_snprintf(buffer, 3, "%d", 12345) == -1 && memcmp(buffer, "123", 3) == 0);
    assert(_snprintf(buffer, 5, "%d", 12345) == 5 && _snprintf(buffer, 6, "%s", "ab") == 2 && !strcmp(buffer, "ab"));
}

/* A bad pointer is the program's own access violation, as it would be if the library followed it. */
static int faults(void (*action)(void))
{
    __try {
        action();
    } __except (GetExceptionCode() == 0xC0000005) {
        return 1;
    }
    return 0;
}

static void read_to_bad_buffer(void) { _read(0, (void *)16, 4); }
static void write_from_bad_buffer(void) { _write(1, (void *)16, 4); }
static void state_into_bad_buffer(void) { _fstat(1, (struct _stat *)16); }
static void open_bad_name(void) { _open((const char *)16, O_RDONLY); }

static void console(void)
{
    char buffer[64];
    int count, total = 0;

    assert(!_isatty(0) && !_isatty(1));
    while ((count = _read(0, buffer + total, 4)) > 0)
        total += count;
    assert(_eof(0) == 1);
    printf("[");
    _write(1, buffer, total);
    assert(_setmode(_fileno(stdout), O_BINARY) == O_TEXT);
    _write(1, buffer, total);
    printf("]\n");
}

static void named_pipe(const char *name)
{
    char buffer[16];
    int pipe = _open(name, O_RDONLY), count, total = 0;

    assert(pipe >= 0 && _lseek(pipe, 0, SEEK_SET) == -1);
    while ((count = _read(pipe, buffer + total, 2)) > 0)
        total += count;
    assert(total == 4 && memcmp(buffer, "p\nq\r", 4) == 0 && _eof(pipe) == 1 && _close(pipe) == 0);
    puts("piped");
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "console") == 0) {
        console();
    } else if (argc > 1) {
        named_pipe(argv[1]);
    } else {
        modes();
        streams_and_folders();
        assert(faults(read_to_bad_buffer) && faults(write_from_bad_buffer));
        assert(faults(state_into_bad_buffer) && faults(open_bad_name));
        puts("done");
    }
    return 0;
}
