// The compile exports of libqzcomp.so. Each returns a CompileResult. CONFIG, WARNINGS, FILENAME and CUMLINENO are
// exported too, and declared with the code that keeps them.
#pragma once

#include "compiler/ide/browse/exports.h"

#include <cstdint>

#pragma GCC visibility push(default)

extern "C" {

int32_t COMPILE(const char* file_name);

// The option text stays in force for later compiles.
int32_t COMPILEWITHOPTIONS(const char* option_text, const char* file_name);

// These generate no code; they call the host's IDEENABLEBROWSER or IDEENABLEKIBITZING while the records are there.
int32_t COMPILEANDBROWSE(int32_t, int32_t, const char* file_name);
int32_t COMPILEANDKIBITZ(int32_t column, int32_t line, const char* kibitz_file_name, const char* file_name);

// For the host to call inside one of its call-backs: the compile ends with "E2119 User break" when that returns.
void BREAKCOMPILE();

// What the assembler needs when a compile has returned 4.
extern const char* ASMFILENAME;
extern const char* OBJFILENAME;
extern const char* ASMOPTIONS;

// How many messages the last compile has counted.
extern int32_t COMPMESSAGES;

extern const int32_t FIRSTERROR;
extern const int32_t FIRSTWARNING;
extern const int32_t WARNINGCOUNT;
extern const int32_t ERRBREAK;
}

#pragma GCC visibility pop
