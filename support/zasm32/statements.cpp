// A line is `[label:] [name] directive operands` or `[label:] instruction`. Which directives follow a name decides
// whether the first word is one, so any word can be a name.
#include "support/zasm32/statements.h"

#include "support/zasm32/expression.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace qz::zasm32 {
namespace {

struct Keyword {
    std::string_view text;
    Directive directive;
    uint32_t data_size = 0;
};

constexpr Keyword data_keywords[] = {{"db", Directive::data, 1}, {"dw", Directive::data, 2},
                                     {"dd", Directive::data, 4}, {"df", Directive::data, 6},
                                     {"dq", Directive::data, 8}, {"dt", Directive::data, 10}};

constexpr Keyword naming_keywords[] = {{"segment", Directive::segment}, {"ends", Directive::ends},
                                       {"group", Directive::group},     {"proc", Directive::proc},
                                       {"endp", Directive::endp},       {"label", Directive::label},
                                       {"equ", Directive::equ},         {"=", Directive::assign}};

constexpr Keyword leading_keywords[] = {{"align", Directive::align},
                                        {"public", Directive::publics},
                                        {"publicdll", Directive::exports},
                                        {"?debug", Directive::debug}};

// Every instruction is always available, and the model is always flat.
constexpr std::string_view ignored_directives[] = {".386",  ".386p", ".387",   ".486",  ".486p",
                                                   ".487",  ".586",  ".586p",  ".587",  ".686",
                                                   ".686p", ".mmx",  ".model", "model", "assume"};

const Keyword* find_keyword(std::span<const Keyword> keywords, Token token)
{
    const auto found = std::ranges::find_if(keywords, [&](const Keyword& keyword) { return token.is(keyword.text); });
    return found == keywords.end() ? nullptr : &*found;
}

class StatementReader {
public:
    explicit StatementReader(Program& program) : program_(program) {}

    std::deque<Statement> read(std::string_view source)
    {
        while (!has_ended_) {
            at_line(line_ += !source.empty(), [&] {
                if (source.empty())
                    throw SourceError("Unexpected end of file");
                const std::string_view text = source.substr(0, source.find('\n'));
                source.remove_prefix(std::min(text.size() + 1, source.size()));
                read_line(split_into_tokens(text));
            });
        }
        name_virtual_segments();
        return std::move(statements_);
    }

private:
    // Whether the lines of a conditional count, and whether those of its `else` will.
    enum class Branch { taken, waiting, finished };

    bool is_skipping() const { return !conditionals_.empty() && conditionals_.back() != Branch::taken; }

    void read_line(std::vector<Token> words)
    {
        TokenCursor tokens(words);
        if (tokens.at_end() || follow_conditional(tokens) || is_skipping() || follow_macro(tokens))
            return;
        Statement& statement = statements_.emplace_back();
        statement.line = line_;
        statement.tokens = std::move(words);
        classify(statement, tokens);
        statement.first_operand = statement.tokens.size() - TokenCursor(tokens).take_rest().size();
        declare(statement, tokens);
        statement.procedure = procedure_;
    }

    bool follow_conditional(TokenCursor& tokens)
    {
        const Token word = tokens.peek();
        if (word.is("if") || word.is("ifdef") || word.is("ifndef")) {
            conditionals_.push_back(is_skipping() ? Branch::finished : holds(tokens) ? Branch::taken : Branch::waiting);
            return true;
        }
        if (!word.is("else") && !word.is("endif"))
            return false;
        if (conditionals_.empty())
            throw SourceError("There is no open conditional");
        if (word.is("else"))
            conditionals_.back() = conditionals_.back() == Branch::waiting ? Branch::taken : Branch::finished;
        else
            conditionals_.pop_back();
        return true;
    }

    bool holds(TokenCursor& tokens)
    {
        const Token word = tokens.next();
        const bool result = word.is("if") ? parse_constant({program_, 0, nullptr}, tokens) != 0
                                          : (program_.find(tokens.expect_name()) != nullptr) == word.is("ifdef");
        tokens.expect_end();
        return result;
    }

    // Only empty macros exist, so a use of one is a line to pass over.
    bool follow_macro(TokenCursor& tokens)
    {
        if (std::exchange(is_in_macro_, false)) {
            if (!tokens.accept("endm"))
                throw SourceError("A macro must be empty");
            return true;
        }
        is_in_macro_ = tokens.peek(1).is("macro");
        if (is_in_macro_)
            macros_.insert(tokens.peek().text);
        return macros_.contains(tokens.peek().text);
    }

    void classify(Statement& statement, TokenCursor& tokens)
    {
        if (tokens.peek(1).is(":")) {
            statement.label = &define(tokens.expect_name(), Symbol::Kind::label, procedure_);
            tokens.next();
        }
        const Keyword* keyword = find_keyword(naming_keywords, tokens.peek(1));
        if (keyword || (keyword = find_keyword(data_keywords, tokens.peek(1))))
            statement.name = tokens.expect_name();
        else if (!(keyword = find_keyword(data_keywords, tokens.peek())))
            keyword = find_keyword(leading_keywords, tokens.peek());

        if (keyword) {
            tokens.next();
            statement.directive = keyword->directive;
            statement.data_size = keyword->data_size;
        } else if (tokens.accept("extrn")) {
            declare_externals(tokens);
        } else if (tokens.accept("end")) {
            finish();
            tokens.take_rest();
        } else if (std::ranges::any_of(ignored_directives, [&](auto text) { return tokens.peek().is(text); })) {
            tokens.take_rest();
        } else if (!tokens.at_end()) {
            statement.directive = Directive::instruction;
        }
    }

    void declare(Statement& statement, TokenCursor& tokens)
    {
        switch (statement.directive) {
        case Directive::segment:
            if (tokens.peek().is("virtual"))
                virtual_segments_.push_back(&statement);
            break;
        case Directive::proc:
            procedure_ = ++procedure_count_;
            open_procedure_ = statement.name;
            statement.symbol = &define(statement.name, Symbol::Kind::label);
            break;
        case Directive::endp:
            if (std::exchange(open_procedure_, {}) != statement.name)
                throw SourceError("Procedure " + std::string(statement.name) + " is not open");
            procedure_ = 0;
            break;
        case Directive::label: statement.data_size = parse_type(tokens); [[fallthrough]];
        case Directive::data:
            if (!statement.name.empty())
                (statement.symbol = &define(statement.name, Symbol::Kind::label))->data_size = statement.data_size;
            break;
        case Directive::assign:
            if ((statement.symbol = program_.find(statement.name)) && statement.symbol->kind == Symbol::Kind::equate)
                break;
            [[fallthrough]];
        case Directive::equ:
            (statement.symbol = &define(statement.name, Symbol::Kind::equate))->text = tokens.take_rest();
            break;
        default: break;
        }
    }

    static uint32_t parse_type(TokenCursor& tokens)
    {
        const uint32_t size = size_named(tokens.peek());
        if (!size && !tokens.peek().is("near") && !tokens.peek().is("far") && !tokens.peek().is("proc"))
            throw tokens.expected("a type");
        tokens.next();
        return size;
    }

    // A name may be declared external and defined as well; the definition holds.
    void declare_externals(TokenCursor& tokens)
    {
        do {
            const std::string_view name = tokens.expect_name();
            tokens.expect(":");
            const uint32_t size = parse_type(tokens);
            if (const Symbol* known = program_.find(name); !known || known->procedure != 0)
                define(name, Symbol::Kind::external).data_size = size;
        } while (tokens.accept(","));
    }

    Symbol& define(std::string_view name, Symbol::Kind kind, uint32_t procedure = 0)
    {
        if (name.size() > omf::max_name_length + 1) // room for the "@" before a virtual segment's name
            throw SourceError("The name is too long");
        Symbol* symbol = program_.find(name, procedure);
        if (!symbol || symbol->procedure != procedure) {
            Symbol* const namesake = symbol;
            symbol = &program_.symbols.emplace_back();
            if (namesake)
                symbol->namesake = std::exchange(namesake->namesake, symbol);
            else
                program_.symbols_by_name[name] = symbol;
        } else if (symbol->kind != Symbol::Kind::external) {
            throw SourceError("Symbol " + std::string(name) + " is already defined");
        }
        symbol->name = name;
        symbol->kind = kind;
        symbol->data_size = 0;
        symbol->procedure = procedure;
        return *symbol;
    }

    void finish()
    {
        if (!conditionals_.empty())
            throw SourceError("A conditional is still open");
        if (!open_procedure_.empty())
            throw SourceError("Procedure " + std::string(open_procedure_) + " is still open");
        has_ended_ = true;
    }

    // A virtual segment's name is also a label for its start, unless the source gives the name another meaning.
    void name_virtual_segments()
    {
        for (Statement* statement : virtual_segments_)
            if (const Symbol* known = program_.find(statement->name); !known || known->kind == Symbol::Kind::external)
                at_line(statement->line, [&] { statement->symbol = &define(statement->name, Symbol::Kind::label); });
    }

    Program& program_;
    std::deque<Statement> statements_;
    std::vector<Branch> conditionals_;
    std::unordered_set<std::string_view> macros_;
    std::vector<Statement*> virtual_segments_;
    std::string_view open_procedure_;
    uint32_t procedure_ = 0, procedure_count_ = 0;
    uint32_t line_ = 0;
    bool is_in_macro_ = false;
    bool has_ended_ = false;
};

} // namespace

std::deque<Statement> read_statements(std::string_view source, Program& program)
{
    return StatementReader(program).read(source);
}

void predefine(Program& program, std::string_view name, uint64_t value)
{
    Symbol& symbol = program.symbols.emplace_back();
    symbol.name = name;
    symbol.kind = Symbol::Kind::equate;
    symbol.assigned = Value{value};
    program.symbols_by_name[name] = &symbol;
}

} // namespace qz::zasm32
