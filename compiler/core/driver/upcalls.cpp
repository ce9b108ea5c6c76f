// What the reporting and option layers declare but cannot define, because it needs tokens, symbols or templates.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/diagnostics/message_context.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/switch_handlers.h"
#include "compiler/core/pch/pch.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/intrinsics.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/templates/instances.h"

namespace qz {

std::string current_function_text()
{
    const SymbolRecord* function = function_body.function;
    if (!function)
        return {};
    return cplusplus_mode ? symbol_text(function) : identifier_text(function->name);
}

void report_enclosing_instantiations()
{
    report_instantiation_context();
}

void note_fatal_message()
{
    abandon_pch_file();
}

void char_signedness_changed()
{
    if (compile_phase != CompilePhase::no_source)
        set_char_types();
}

void intrinsic_options_changed()
{
    if (compile_phase == CompilePhase::output_open)
        apply_intrinsic_options();
}

void report_error_symbol(Message message, SymbolRecord* symbol)
{
    report_error(message, symbol_text(symbol));
}

void report_warning_symbol(Message message, SymbolRecord* symbol)
{
    if (warning_enabled(message))
        report_warning(message, symbol_text(symbol));
}

void report_error_name(Message message, const NameRecord* name)
{
    report_error(message, identifier_text(name));
}

void report_warning_name(Message message, const NameRecord* name)
{
    if (warning_enabled(message))
        report_warning(message, identifier_text(name));
}

void report_error_keyword(Message message, TokenCode keyword)
{
    report_error(message, token_name(keyword));
}

void report_error_resync(Message message, MessageArgument argument)
{
    report_error(message, argument);
    resync_tokens();
}

} // namespace qz
