// The code-completion and symbol-browser exports of libqzcomp.so. The host calls them only from inside its
// IDEENABLEKIBITZING or IDEENABLEBROWSER call-back; anywhere else, from within another of them, or with a handle that
// the compile did not give out, they answer 0 (or an empty text or location) and change nothing. None reports an
// error. A handle is a tagged address (see handles.h) and lasts until the next compile begins.
//
// A list comes in two calls: the first, with a null array, counts and remembers the answer; the second, with an array
// that has room for that count, fetches it and forgets it.
#pragma once

#include "compiler/core/base/kibitz.h"

#include <cstdint>

#pragma GCC visibility push(default)

extern "C" {

// These read the record that the completion call-back received; a null record gives 0.
int32_t KIBITZGETKIND(const qz::KibitzRecord* record);
int32_t KIBITZGETARGINDEX(const qz::KibitzRecord* record);
uint32_t KIBITZRESULTGETFLAGS(const qz::KibitzRecord* record);
// Returns the old flags. Clearing bit 0 leaves out the names of file scope.
uint32_t KIBITZRESULTSETFLAGS(uint32_t flags, qz::KibitzRecord* record);
char* KIBITZRESULTGETNAME(qz::KibitzRecord* record);

// The names that fit at the completion point, and a byte for each that is 1 when it is offered only for something
// reachable from it. The fetching call must pass the record unchanged, or the answer is computed again.
int32_t KIBITZGETVALIDSYMBOLS(int32_t max_count, uint8_t* reach, uintptr_t* handles, qz::KibitzRecord* record);
// In an argument list: the functions that the call may still reach.
int32_t KIBITZGETOVERLOADS(int32_t max_count, uintptr_t* handles, qz::KibitzRecord* record);

struct BrowserLocation {
    int32_t file_index; // BROWSERFILEINDEXTONAME names it; 0 when unknown
    int32_t line;       // 0 when unknown
    int32_t reserved;
};

// The symbols of a scope (null for file scope) that the filter flags select.
int32_t BROWSERGETSYMBOLS(uintptr_t* handles, uint32_t flags, uintptr_t scope);
uintptr_t BROWSERFINDSYMBOL(uint32_t flags, uintptr_t scope, const char* name);
BrowserLocation* BROWSERFINDDECLARATION(int32_t reserved, uintptr_t symbol, BrowserLocation* result);
// Needs the -R switch, which records the references.
int32_t BROWSERGETREFERENCES(BrowserLocation* locations, uintptr_t symbol);
// The buffer has room for 255 bytes.
void BROWSERGETSYMBOLTEXT(uint32_t text_flags, char* buffer, uintptr_t handle);
uint32_t BROWSERGETSYMBOLFLAGS(uintptr_t handle);
uint32_t BROWSERGETTYPECODE(uintptr_t handle);
uintptr_t BROWSERGETTYPESYMBOL(uintptr_t handle);
uintptr_t BROWSERGETRESULTTYPE(uintptr_t symbol);
uintptr_t BROWSERGETBASETYPE(uintptr_t handle);
uintptr_t BROWSERGETOBJTYPE(uint32_t flags, uintptr_t symbol);
uintptr_t BROWSERGETAUTOTYPE(uintptr_t);
uintptr_t BROWSERGETAUTORESULTTYPE(uintptr_t);
// At any time; null for an unknown index.
const char* BROWSERFILEINDEXTONAME(int32_t index);
}

#pragma GCC visibility pop
