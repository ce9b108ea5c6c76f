// The symbol browser's answers. Each takes and gives handles; an unusable handle gets the default answer.
#pragma once

#include "compiler/ide/browse/exports.h"
#include "compiler/ide/browse/handles.h"

#include <cstdint>

namespace qz::browse {

// Where something is declared or used; also the element of a reference list.
using DeclarationLocation = BrowserLocation;

// What BROWSERGETSYMBOLS lists. The low four bits hold a number, the rest are bits.
namespace list_filter {
inline constexpr uint32_t number_mask = 0x0F;
inline constexpr uint32_t classes = 1; // as the number
inline constexpr uint32_t enumerations = 3;
inline constexpr uint32_t sort = 0x10;
inline constexpr uint32_t no_meaning = 0x20;
inline constexpr uint32_t named_constants = 0x100;
inline constexpr uint32_t types = 0x200;
inline constexpr uint32_t variables = 0x400;
inline constexpr uint32_t functions = 0x800;
inline constexpr uint32_t inherited = 0x1000;
inline constexpr uint32_t properties = 0x4000;
inline constexpr uint32_t parameters = 0x8000;
inline constexpr uint32_t namespaces = 0x10000;
inline constexpr uint32_t base_classes = 0x20000;
inline constexpr uint32_t friend_classes = 0x80000;
inline constexpr uint32_t macros = 0x100000;
inline constexpr uint32_t include_tree = 0x200000;
} // namespace list_filter

int32_t list_symbols(Handle* handles, uint32_t flags, Handle scope);
Handle find_symbol(uint32_t flags, Handle scope, const char* name);
void find_declaration(Handle symbol, DeclarationLocation& result);
int32_t list_references(DeclarationLocation* locations, Handle symbol);

// At most 254 characters and a zero.
void write_symbol_text(uint32_t flags, char* buffer, Handle handle);

uint32_t symbol_flags(Handle handle);
uint32_t type_code(Handle handle);
Handle type_symbol(Handle handle);
Handle result_type(Handle symbol);
Handle base_type(Handle handle);
Handle object_type(uint32_t flags, Handle symbol);

// Null when unknown. The text lasts until the next compile begins, and so do the names that keep_file_names() kept
// for the host to ask after the call-back.
const char* file_index_to_name(int32_t index);
void keep_file_names();
void forget_file_names();

} // namespace qz::browse
