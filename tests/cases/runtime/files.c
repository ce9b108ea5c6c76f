/* Files hold exactly what was written, and are found in any letter case. */
#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    char line[8];
    long numbers[2] = {1, -2}, copy[3];
    fpos_t start;
    FILE *file = fopen("Notes.txt", "wt");

    assert(file && fprintf(file, "%s\n", "first line") == 11 && fputs("2\n", file) >= 0);
    assert(fwrite(numbers, sizeof(long), 2, file) == 2 && ftell(file) == 21 && fclose(file) == 0);

    file = fopen(".\\NOTES.TXT", "r+b");
    assert(file && fgetpos(file, &start) == 0);
    assert(fgets(line, sizeof line, file) == line && strcmp(line, "first l") == 0);
    assert(fgets(line, sizeof line, file) && strcmp(line, "ine\n") == 0);
    assert(ungetc(getc(file), file) == '2' && fscanf(file, "%ld", copy) == 1 && copy[0] == 2 && getc(file) == '\n');
    assert(fread(copy, sizeof(long), 3, file) == 2 && copy[1] == -2 && feof(file) && !fgets(line, sizeof line, file));
    assert(fsetpos(file, &start) == 0 && getc(file) == 'f');
    assert(fseek(file, -4, SEEK_END) == 0 && getc(file) == 0xFE);
    fclose(file);

    assert(rename("notes.txt", "old.txt") == 0 && remove("OLD.txt") == 0);
    assert(fopen("old.txt", "r") == NULL && errno == ENOENT);
    puts("done"); /* output: done */
    return 0;
}
