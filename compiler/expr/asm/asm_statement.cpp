#include "compiler/expr/asm/asm_statement.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/backend/object/object_names.h"
#include "compiler/backend/object/output_file.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/pseudo_registers.h"
#include "compiler/decl/parse/declarators.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/expr/asm/asm_scanner.h"
#include "compiler/expr/stmt/labels.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/pending_items.h"
#include "platform/text.h"

namespace qz {
namespace {

constexpr size_t longest_statement = 261;

// A known instruction takes at most 16 bytes; anything else might take many.
enum class Extent { short_instruction, unknown };

bool in_function()
{
    return function_body.function != nullptr;
}

// The back end saves the registers that a statement names.
void note_register(std::string_view name)
{
    const PseudoRegisterEntry* entry = lookup_pseudo_register(name);
    if (entry && entry->key >= 0)
        note_asm_register_use(1u << entry->key);
}

void note_implied_registers(const AsmToken& instruction)
{
    if (instruction.code == TokenCode::asm_call)
        for (const char* name : {"eax", "edx", "ebx", "ecx", "es"})
            note_register(name);
    else if (platform::equal_ignoring_case(instruction.text, "lds"))
        note_register("ds");
    else if (platform::equal_ignoring_case(instruction.text, "cpuid")) // it writes EBX, which callers keep
        for (const char* name : {"eax", "ebx", "ecx", "edx"})
            note_register(name);
}

// The assembler may read and write it, and take its address.
void mark_used_by_assembler(SymbolRecord* symbol)
{
    symbol->flags.set(SymbolFlag::used | SymbolFlag::assigned);
    if (!symbol->has(SymbolFlag::is_register))
        symbol->flags.set(SymbolFlag::address_taken);
    if (symbol->has_linkage())
        append_global_symbol(symbol);
    if (symbol->is_function())
        require_function_address(symbol);
}

TypeRecord* structure_of(const SymbolRecord* symbol)
{
    TypeRecord* type = symbol && symbol->type ? strip_arrays(symbol->type) : nullptr;
    return type && type->is_class() ? type : nullptr;
}

// The structure that a word names as its tag or typedef.
TypeRecord* structure_named(NameRecord* name)
{
    SymbolRecord* symbol = lookup_identifier_quiet(name);
    return structure_of(symbol && symbol->is_typedef() ? symbol : lookup_identifier_quiet(name, NameSpace::tag));
}

// Rewrites one statement, from its first token to the one that ends it, and hands it on.
class StatementTranslator {
public:
    explicit StatementTranslator(AsmToken first) : token_(std::move(first)) {}

    // The result is the token that ended the statement; `none` after a label, which another statement may follow.
    TokenCode translate();

private:
    bool at(TokenCode code) const { return token_.code == code; }
    void advance() { token_ = scan_asm_token(); }
    void copy_token() { copy_as(token_.text); }
    void copy_as(std::string_view text);

    void define_label();
    void translate_instruction();
    bool translate_jump_to_label(AsmJumpKind kind);
    void scan_asm_operands();
    TypeRecord* translate_asm_identifier();
    TypeRecord* translate_asm_member(TypeRecord* structure);
    TypeRecord* parse_enclosed_structure();
    void emit(Extent extent);

    AsmToken token_;
    std::string text_;
    SourcePosition position_ = current_source_position();
};

void StatementTranslator::copy_as(std::string_view text)
{
    text_.append(token_.blanks).append(text);
    advance();
}

TokenCode StatementTranslator::translate()
{
    lexer.message_line = position_.line;
    if (at(TokenCode::identifier) && in_function() && accept_char(':')) {
        define_label();
        return TokenCode::none;
    }
    translate_instruction();
    return token_.code;
}

// It is a label of the function, and the text keeps its name too, for operands that are no jump targets.
void StatementTranslator::define_label()
{
    define_code_label(intern_name(token_.text));
    text_ = token_.text + ':';
    emit(Extent::unknown);
}

void StatementTranslator::translate_instruction()
{
    token_.blanks = "\t";
    const bool is_repeated = at(TokenCode::asm_repeat_prefix);
    if (at(TokenCode::asm_lock_prefix) || is_repeated) {
        copy_token();
        token_.blanks = " ";
    }
    // A repeat prefix belongs to a string instruction.
    bool is_known = at(TokenCode::asm_string_instruction) ||
                    (!is_repeated && (at(TokenCode::asm_instruction) || at(TokenCode::asm_call) ||
                                      at(TokenCode::asm_jump) || at(TokenCode::dot)));
    if (!is_known)
        report_warning(Message::unknown_asm_instruction);
    if (!token_.ends_statement()) {
        AsmToken instruction = token_;
        note_implied_registers(instruction);
        copy_token();
        if (is_known && instruction.code == TokenCode::asm_jump && translate_jump_to_label(instruction.jump))
            return;
        if (instruction.code == TokenCode::dot && !token_.ends_statement())
            copy_token(); // the name of a directive
        token_.blanks.insert(0, "\t");
    }
    scan_asm_operands();
    emit(is_known ? Extent::short_instruction : Extent::unknown);
}

// Such a jump becomes one of the back end's own, which knows how far it is.
bool StatementTranslator::translate_jump_to_label(AsmJumpKind kind)
{
    while (at(TokenCode::asm_far) || at(TokenCode::asm_near) || at(TokenCode::asm_short) || at(TokenCode::asm_ptr))
        copy_token();
    bool is_word =
        at(TokenCode::identifier) || (token_.code >= TokenCode::asm_instruction && token_.code <= TokenCode::asm_jump);
    if (!is_word || !in_function())
        return false;

    statements.goto_used = true;
    CodeStatement jump = codegen_entry_table.make_goto(position_, use_code_label(intern_name(token_.text)));
    if (generates_code())
        make_asm_jump_node(kind, jump);
    codegen_entry_table.append_statement(jump);
    while (!token_.ends_statement())
        advance();
    return true;
}

void StatementTranslator::scan_asm_operands()
{
    TypeRecord* structure = nullptr; // of the variable or member that was named last
    while (!token_.ends_statement()) {
        if (at(TokenCode::identifier)) {
            structure = translate_asm_identifier();
        } else if (at(TokenCode::dot)) {
            structure = translate_asm_member(structure);
        } else {
            if (at(TokenCode::asm_register))
                note_register(token_.text);
            if (token_.text == ",")
                structure = nullptr;
            copy_token();
        }
    }
}

TypeRecord* StatementTranslator::translate_asm_identifier()
{
    SymbolRecord* symbol = resolve_using_declaration(lookup_identifier(intern_name(token_.text)));
    if (!symbol) {
        copy_token();
    } else if (symbol->kind == SymbolKind::named_constant || symbol->kind == SymbolKind::enumerator) {
        symbol->flags.set(SymbolFlag::used);
        copy_as(std::to_string(symbol->value));
    } else if (symbol->has_static_storage() || symbol->is_automatic()) {
        mark_used_by_assembler(symbol);
        bool is_public = symbol->kind == SymbolKind::global || symbol->kind == SymbolKind::external;
        copy_as(is_public ? object_module_name(symbol) : encode_asm_symbol_reference(symbol));
    } else {
        report_error_symbol(symbol->is_typedef() ? Message::improper_typedef_use : Message::expression_syntax, symbol);
        advance();
    }
    return structure_of(symbol);
}

// `.member`, `.Structure.member` and `.(struct S)member` become "+offset". The result is the member's structure.
TypeRecord* StatementTranslator::translate_asm_member(TypeRecord* structure)
{
    advance();
    if (at(TokenCode::left_paren) && !(structure = parse_enclosed_structure()))
        return nullptr;
    if (token_.ends_statement() || !is_identifier_start(token_.text[0])) {
        report_error(Message::invalid_use_of_dot);
        return nullptr;
    }
    NameRecord* name = intern_name(token_.text);
    SymbolRecord* member = structure ? find_member(structure, name) : nullptr;
    if (TypeRecord* named = !member && peek_char() == '.' ? structure_named(name) : nullptr) {
        advance();
        return named;
    }
    if (!member)
        member = find_member_in_any_struct(name);
    bool is_data = member && member->is_data_member();
    copy_as(is_data ? '+' + std::to_string(member->value) : '.' + token_.text);
    return is_data ? structure_of(member) : nullptr;
}

// The type name is C, so the C scanner reads it.
TypeRecord* StatementTranslator::parse_enclosed_structure()
{
    next_token();
    TypeRecord* type = parse_type_id_declarator(parse_decl_specifiers()).type;
    bool is_closed = qz::at(TokenCode::right_paren);
    advance();
    if (type && is_closed && type->is_class())
        return type;
    report_error(type && is_closed ? Message::type_not_allowed : Message::expression_syntax);
    return nullptr;
}

void StatementTranslator::emit(Extent extent)
{
    if (text_.size() > longest_statement)
        report_error(Message::asm_statement_too_long);
    if (diagnostics.errors_reported || !generates_code())
        return;
    if (in_function()) {
        codegen_entry_table.append_statement(
            codegen_entry_table.make_asm_statement(position_, text_, extent == Extent::short_instruction));
    } else {
        select_segment(current_segments.data);
        put_asm(text_, "\r\n");
    }
}

// Up to and including the `}`.
void parse_asm_block()
{
    for (;;) {
        AsmToken first = scan_asm_token();
        TokenCode end = first.code;
        if (first.code == TokenCode::left_brace)
            report_error(Message::asm_not_allowed);
        else if (!first.ends_statement())
            end = StatementTranslator(std::move(first)).translate();

        if (end == TokenCode::right_brace)
            return;
        if (end == TokenCode::asm_end_of_statement && !handle_asm_line_start())
            return report_error(Message::compound_missing_brace);
    }
}

void require_assembly_output()
{
    note_inline_pragma();
    if (!CONFIG.assembly_output && compile_mode == CompileMode::compile) {
        report_warning(Message::restarting_with_assembly);
        leave_compilation(RecoveryCode::restart_through_assembly);
    }
}

} // namespace

void parse_asm_statement()
{
    // A recorded body holds no assembler text: it was passed over, and reported, when the body was recorded.
    if (is_replaying_tokens())
        return;
    require_assembly_output();

    AsmToken first = scan_asm_token();
    while (first.code == TokenCode::asm_end_of_statement && handle_asm_line_start())
        first = scan_asm_token();
    if (first.code == TokenCode::left_brace)
        return parse_asm_block();
    TokenCode end = first.ends_statement() ? first.code : StatementTranslator(std::move(first)).translate();
    if (end == TokenCode::right_brace) {
        report_error(Message::asm_not_allowed);
        put_back_char('}');
    }
}

void skip_asm_statement_text()
{
    AsmToken first = scan_asm_token();
    while (first.code == TokenCode::asm_end_of_statement && handle_asm_line_start())
        first = scan_asm_token();
    const bool is_block = first.code == TokenCode::left_brace;
    for (AsmToken token = std::move(first);; token = scan_asm_token()) {
        if (token.code == TokenCode::right_brace) {
            if (!is_block)
                put_back_char('}');
            return;
        }
        if (!is_block && token.ends_statement())
            return;
        if (token.code == TokenCode::asm_end_of_statement && !handle_asm_line_start())
            return;
    }
}

bool asm_text_is_quoted()
{
    return cplusplus_mode && CONFIG.is_ansi();
}

void parse_asm_text(std::string_view text)
{
    if (is_replaying_tokens())
        return;
    require_assembly_output();
    push_string_source(std::string(text) + '}');
    parse_asm_block();
}

} // namespace qz
