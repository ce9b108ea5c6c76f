// The names that the compiler itself looks for or gives to what it makes, and the names that it makes up.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/base/header_roots.h"

#include <string_view>

namespace qz {

struct PredefinedNames {
    NameRecord* empty = nullptr;
    NameRecord* unnamed = nullptr;       // " "
    NameRecord* temporary = nullptr;     // "<temp>"
    NameRecord* vcall_thunk = nullptr;   // "<vcall thunk>"
    NameRecord* delete_flag = nullptr;   // "$delflag"
    NameRecord* main = nullptr;          // "wmain" in a Unicode program
    NameRecord* external_main = nullptr; // with an underscore when the compiler adds none
    NameRecord* dll_main = nullptr;
    NameRecord* dll_entry_point = nullptr;
    NameRecord* type_info = nullptr;
    NameRecord* std = nullptr;
    NameRecord* hidden_type_info = nullptr;  // "<type_info>"
    NameRecord* class_reference = nullptr;   // "TClass"
    NameRecord* unnamed_namespace = nullptr; // "<unnamedNS>"
    NameRecord* array_new = nullptr;         // "new[]"
    NameRecord* array_delete = nullptr;      // "delete[]"
    NameRecord* using_std_names = nullptr;

    // The words of __declspec.
    NameRecord* dllimport = nullptr;
    NameRecord* dllexport = nullptr;
    NameRecord* thread = nullptr;
    NameRecord* naked = nullptr;
    NameRecord* ostrelclass = nullptr;
    NameRecord* ostrelreturn = nullptr;
    NameRecord* pascalimplementation = nullptr;
    NameRecord* hidesbase = nullptr;
    NameRecord* package = nullptr;
    NameRecord* dynamic = nullptr;
    NameRecord* novtable = nullptr;

    // The specifiers of a __property; null in C and under -A.
    NameRecord* read = nullptr;
    NameRecord* write = nullptr;
    NameRecord* stored = nullptr;
    NameRecord* default_value = nullptr;
    NameRecord* nodefault = nullptr;
    NameRecord* index = nullptr;
    NameRecord* dispid = nullptr;

    uint32_t generated_count = 0; // numbers the names made below

    void visit_roots(RootVisitor& visit)
    {
        visit(empty, unnamed, temporary, vcall_thunk, delete_flag, main, external_main, dll_main, dll_entry_point,
              type_info, std, hidden_type_info, class_reference, unnamed_namespace, array_new, array_delete,
              using_std_names, dllimport, dllexport, thread, naked, ostrelclass, ostrelreturn, pascalimplementation,
              hidesbase, package, dynamic, novtable, read, write, stored, default_value, nodefault, index, dispid);
        visit.values(generated_count);
    }
};

extern PredefinedNames predefined_names;

// Enters the keywords, the names above and the pseudo-registers, and opens the file scope.
void init_keywords();

// "_$", the prefix, the counter in letters, "$" and the owner's name.
NameRecord* make_generated_name(std::string_view prefix, const SymbolRecord* owner);

// "_$A", "_$B", ...
NameRecord* make_temp_name();

// "__C" and the number in letters.
NameRecord* make_unnamed_tag_name(uint32_t number);
bool is_unnamed_tag_name(const NameRecord* name);

// Declares an unnamed class or enumeration in the current scope, under the next such name.
SymbolRecord* declare_unnamed_tag(TypeRecord* type);

} // namespace qz
