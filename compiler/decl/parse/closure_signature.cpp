// The run-time type information of the Pascal-family library describes an event by the names of its parameters and of
// their types as they were written, so the tokens of a closure's parameter list are turned into a text: the number of
// parameters, and for each a byte of flags, its name and its type's name, each behind its length.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/lex/token_classes.h"
#include "compiler/decl/parse/declarator_part.h"

namespace qz {

using enum TokenCode;

namespace {

enum class PublishedParameter : uint8_t { is_const = 0x02, pointer = 0x08, reference = 0x10 };

constexpr size_t longest_text = 255;

void append_counted(std::string& signature, std::string_view text)
{
    text = text.substr(0, longest_text);
    signature += static_cast<char>(text.size());
    signature += text;
}

// Empty if no type name stands here.
std::string scan_type_name()
{
    std::string text;
    while (declaration_classes(current_token.code).has(DeclarationClass::basic_type)) {
        text += text.empty() ? "" : " ";
        text += token_name(current_token.code);
        next_token();
    }
    if (!text.empty())
        return text;
    do {
        if (accept(TokenCode::scope))
            text += "::";
        if (!at(identifier))
            return {};
        text += current_token.name->view();
    } while (next_token() == TokenCode::scope);
    if (at(less))
        report_error(Message::template_in_closure);
    return text;
}

bool scan_parameter(std::string& signature)
{
    Flags<PublishedParameter> flags;
    flags.set(PublishedParameter::is_const, accept(kw_const));
    std::string type_name = scan_type_name();
    flags.set(PublishedParameter::pointer, accept(star));
    flags.set(PublishedParameter::reference, accept(ampersand));
    if (type_name.empty() || (type_name == "void" && flags.empty()))
        return false;
    signature += static_cast<char>(flags.bits());
    append_counted(signature, at(identifier) ? current_token.name->view() : "");
    append_counted(signature, type_name);
    accept(identifier);
    return true;
}

} // namespace

std::string_view record_closure_signature()
{
    std::string signature(1, '\0');
    size_t count = 0;
    bool well_formed;
    begin_token_recording();
    do {
        next_token();
        well_formed = scan_parameter(signature) && ++count <= longest_text;
    } while (well_formed && at(comma));
    well_formed = well_formed && at(right_paren);
    end_recording_and_replay();
    if (!well_formed)
        return {};
    signature[0] = static_cast<char>(count);
    return {save_text(signature), signature.size()};
}

} // namespace qz
