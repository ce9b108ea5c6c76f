// While the compiler serves as the debugger's expression evaluator there are no declarations: every name comes from
// the debug information of the program under test. The scanner, the lookup and the expression parser ask for it here,
// and only while in_evaluator(). A null result means "not found", and the caller goes on by its own rules.
#pragma once

#include "compiler/core/base/compilation.h"
#include "compiler/core/base/forward.h"

#include <string>
#include <string_view>

namespace qz {

enum class NameSpace : uint8_t;

class EvaluatorServices {
public:
    bool eval_symbols_ready = false; // while clear, no lookup finds anything
    bool cplusplus = true;
    std::string unit_override;             // set by `__scope`: names are looked up in this unit
    ExprNode* function_override = nullptr; // or among the locals of this function

    // Takes the text of a message and abandons the evaluation; it does not return.
    [[noreturn]] virtual void eval_message_abort(std::string_view text) = 0;
    // The same for a fatal message: the request then fails as a whole.
    [[noreturn]] virtual void eval_fatal_abort(std::string_view text) = 0;

    // An identifier with its mangled parts made readable.
    virtual std::string display_name(const NameRecord* name) = 0;

    virtual bool debug_symbols_loaded() = 0;
    virtual void select_current_debug_module() = 0;
    virtual int find_debug_module(std::string_view name) = 0; // its slot, or -1
    virtual bool eval_is_module_name(std::string_view text) = 0;

    // A null scope searches where the program stands, innermost block first; the file scope its globals only.
    virtual SymbolRecord* eval_lookup_name_in_scope(NameSpace space, NameRecord* name, ScopeRecord* scope) = 0;
    virtual SymbolRecord* import_debug_name(NameRecord* name) = 0;
    virtual SymbolRecord* import_debug_member(NameSpace space, NameRecord* name, TypeRecord* class_type) = 0;
    virtual SymbolRecord* eval_lookup_module_global(TypeRecord* type, NameRecord* name) = 0;
    virtual SymbolRecord* eval_lookup_in_named_module(NameRecord* name, std::string_view module) = 0;
    virtual SymbolRecord* eval_lookup_name_at(NameRecord* name, int module_slot) = 0;
    virtual SymbolRecord* eval_lookup_function_local(NameRecord* name, ExprNode* function) = 0;

    virtual void parse_eval_scope_override() = 0;
    virtual ExprNode* eval_special_subscript(ExprNode* object, ExprNode* index) = 0;
    virtual void eval_literal_put_char(uint8_t c) = 0;
    virtual ExprNode* eval_string_literal() = 0;

protected:
    ~EvaluatorServices() = default;
};

extern EvaluatorServices* evaluator;

} // namespace qz
