// Code completion. The scanner cuts the source at the requested place; the parser that meets the completion token
// says here what it was expecting and leaves with RecoveryCode::completion_point; the host then reads the record.
#pragma once

#include "compiler/core/base/compilation.h"
#include "compiler/core/base/flags.h"
#include "compiler/core/base/forward.h"

#include <cstddef>
#include <string_view>

namespace qz {

enum class KibitzKind : int32_t {
    none = 0,
    fatal_error = 1,
    member_access = 2,
    call_arguments = 3,
    type = 5,
    identifier = 6,
    expression_or_type = 7, // also a declarator's name or parameter list
    qualified_member = 12,
    overload_list = 13, // only while the completion exports gather the overloads of a call
    user_break = 14,
};

enum class KibitzFlag : uint32_t {
    requested = 0x1, // names of file scope are wanted too
    in_constant_expression = 0x40000000,
    in_recorded_body = 0x80000000, // in a member function body that was being recorded for later
};
QZ_FLAGS(KibitzFlag);

struct KibitzRecord {
    KibitzKind kind = KibitzKind::none;
    int32_t file_id = 0; // -1 until the requested file has been opened
    int32_t line = 0;
    int32_t column = 0;
    TypeRecord* type = nullptr; // the object's class, or the expected type
    SymbolRecord* symbol = nullptr;
    int32_t argument_index = 0;
    Flags<KibitzFlag> flags;
    char name[260] = {}; // the identifier before the completion point
    char file_name[260] = {};

    void set_name(std::string_view text) { name[text.copy(name, sizeof name - 1)] = '\0'; }
};

// The host reads the record by its layout: that of the 32-bit product, with pointers of this host's size.
static_assert(offsetof(KibitzRecord, type) == 16 && offsetof(KibitzRecord, argument_index) == 16 + 2 * sizeof(void*));
static_assert(offsetof(KibitzRecord, name) == offsetof(KibitzRecord, argument_index) + 8);
static_assert(sizeof(KibitzRecord) == 552 - 8 + 2 * sizeof(void*));

extern KibitzRecord kibitz;

[[noreturn]] inline void stop_at_completion_point(KibitzKind kind)
{
    kibitz.kind = kind;
    leave_compilation(RecoveryCode::completion_point);
}

} // namespace qz
