// The macro is made only where it cannot change what the program means: when the plain name is undeclared, or declared
// just as the intrinsic is.
#include "compiler/decl/symbols/intrinsics.h"

#include "compiler/backend/backend.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/preprocess/macro_table.h"
#include "compiler/core/preprocess/macro_text.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"

namespace qz {
namespace {

constexpr std::string_view optional_intrinsics[] = {"__strcmp__", "__strcpy__"};

NameRecord* plain_name_of(const SymbolRecord* intrinsic)
{
    constexpr size_t underscores = 2;
    const std::string_view text = intrinsic->name->view();
    return intern_name(text.substr(underscores, text.size() - 2 * underscores));
}

bool may_stand_for(const SymbolRecord* intrinsic, NameRecord* plain_name)
{
    const SymbolRecord* declared = lookup_in_scope_without_using(symbol_table.file_scope, plain_name);
    return !declared || (declared->kind == SymbolKind::external && same_type(declared->type, intrinsic->type));
}

} // namespace

void enable_intrinsic(SymbolRecord* intrinsic, IntrinsicUse use)
{
    if (compile_phase != CompilePhase::output_open || !builtin_kind_is_intrinsic(intrinsic->value))
        return;
    NameRecord* plain_name = plain_name_of(intrinsic);
    if (!may_stand_for(intrinsic, plain_name))
        return;
    if (use == IntrinsicUse::on && !plain_name->macro)
        define_macro_string(intrinsic->name->view(), plain_name->view());
    else if (use == IntrinsicUse::off && plain_name->macro &&
             plain_name->macro->replacement() == intrinsic->name->view())
        undefine_macro(plain_name->view());
}

void apply_intrinsic_options()
{
    if (compile_phase != CompilePhase::output_open)
        return;
    for (const std::string_view text : optional_intrinsics) {
        SymbolRecord* symbol = lookup_in_scope_without_using(symbol_table.file_scope, intern_name(text));
        if (symbol && symbol->kind == SymbolKind::intrinsic && symbol->type)
            enable_intrinsic(symbol, CONFIG.inline_intrinsics ? IntrinsicUse::on : IntrinsicUse::off);
    }
}

} // namespace qz
