// Precedence climbing. A name of the program hides a register or an operator, since compiled code may use any name.
#include "support/zasm32/expression.h"

#include "platform/text.h"

#include <Zydis/Zydis.h>
#include <algorithm>

namespace qz::zasm32 {
namespace {

constexpr int max_depth = 200;
constexpr uint64_t truth = UINT64_MAX;

enum Precedence { bitwise_or, bitwise_and, comparison, sum, product, operand };

struct Operator {
    std::string_view text;
    Precedence precedence;
    uint64_t (*on_constants)(uint64_t, uint64_t); // null for those that also take addresses and registers
};

int64_t as_divisor(uint64_t value)
{
    if (static_cast<int32_t>(value) == 0)
        throw SourceError("Division by zero");
    return static_cast<int32_t>(value);
}

constexpr Operator operators[] = {
    {"+", sum, nullptr},
    {"-", sum, nullptr},
    {"*", product, nullptr},
    {"/", product, [](uint64_t a, uint64_t b) -> uint64_t { return static_cast<int32_t>(a) / as_divisor(b); }},
    {"mod", product, [](uint64_t a, uint64_t b) -> uint64_t { return static_cast<int32_t>(a) % as_divisor(b); }},
    {"shl", product, [](uint64_t a, uint64_t b) { return b < 64 ? a << b : 0; }},
    {"shr", product, [](uint64_t a, uint64_t b) { return b < 64 ? a >> b : 0; }},
    {"and", bitwise_and, [](uint64_t a, uint64_t b) { return a & b; }},
    {"or", bitwise_or, [](uint64_t a, uint64_t b) { return a | b; }},
    {"xor", bitwise_or, [](uint64_t a, uint64_t b) { return a ^ b; }},
    {"eq", comparison, [](uint64_t a, uint64_t b) { return truth * (a == b); }},
    {"ne", comparison, [](uint64_t a, uint64_t b) { return truth * (a != b); }},
    {"lt", comparison, [](uint64_t a, uint64_t b) { return truth * (int64_t(a) < int64_t(b)); }},
    {"le", comparison, [](uint64_t a, uint64_t b) { return truth * (int64_t(a) <= int64_t(b)); }},
    {"gt", comparison, [](uint64_t a, uint64_t b) { return truth * (int64_t(a) > int64_t(b)); }},
    {"ge", comparison, [](uint64_t a, uint64_t b) { return truth * (int64_t(a) >= int64_t(b)); }},
};

ZydisRegister register_named(Token token)
{
    constexpr std::pair<ZydisRegister, ZydisRegister> ranges[] = {
        {ZYDIS_REGISTER_EAX, ZYDIS_REGISTER_EDI}, {ZYDIS_REGISTER_AL, ZYDIS_REGISTER_BH},
        {ZYDIS_REGISTER_AX, ZYDIS_REGISTER_DI},   {ZYDIS_REGISTER_ES, ZYDIS_REGISTER_GS},
        {ZYDIS_REGISTER_MM0, ZYDIS_REGISTER_MM7}, {ZYDIS_REGISTER_CR0, ZYDIS_REGISTER_CR4},
        {ZYDIS_REGISTER_DR0, ZYDIS_REGISTER_DR7},
    };
    for (auto [first, last] : ranges)
        for (int name = first; name <= last; ++name)
            if (token.is(ZydisRegisterGetString(static_cast<ZydisRegister>(name))))
                return static_cast<ZydisRegister>(name);
    return ZYDIS_REGISTER_NONE;
}

bool is_constant(const Operand& operand)
{
    return operand.value.terms.empty() && operand.registers.empty();
}

uint64_t constant_of(const Operand& operand)
{
    if (!is_constant(operand))
        throw SourceError("Expected a constant");
    return operand.value.constant;
}

Operand scaled(Operand operand, uint64_t factor)
{
    operand.value.constant *= factor;
    for (Value::Term& term : operand.value.terms)
        term.factor *= factor;
    for (Operand::ScaledRegister& part : operand.registers)
        part.scale *= factor;
    return operand;
}

Operand added(Operand left, const Operand& right)
{
    left.value.constant += right.value.constant;
    std::ranges::copy(right.value.terms, std::back_inserter(left.value.terms));
    std::ranges::copy(right.registers, std::back_inserter(left.registers));
    if (left.segment == ZYDIS_REGISTER_NONE)
        left.segment = right.segment;
    left.size = left.size ? left.size : right.size;
    left.size_of_symbol = left.size_of_symbol ? left.size_of_symbol : right.size_of_symbol;
    left.is_bracketed |= right.is_bracketed;
    left.is_offset |= right.is_offset;
    return left;
}

Operand apply(const Operator& op, Operand left, Operand right)
{
    if (op.on_constants)
        return {{op.on_constants(constant_of(left), constant_of(right))}};
    if (op.text == "*")
        return is_constant(left) ? scaled(std::move(right), left.value.constant)
                                 : scaled(std::move(left), constant_of(right));
    return added(std::move(left), op.text == "-" ? scaled(std::move(right), -1) : right);
}

class Parser {
public:
    Parser(const Scope& scope, TokenCursor& tokens, const Symbol* equate = nullptr, int depth = 0)
        : scope_(scope), tokens_(tokens), equate_(equate), depth_(depth)
    {
    }

    Operand parse(Precedence lowest = bitwise_or)
    {
        Operand left = parse_unary();
        while (!tokens_.at_end()) {
            const auto op =
                std::ranges::find_if(operators, [&](const Operator& o) { return tokens_.peek().is(o.text); });
            if (op == std::end(operators) || op->precedence < lowest)
                break;
            tokens_.next();
            left = apply(*op, std::move(left), parse(static_cast<Precedence>(op->precedence + 1)));
        }
        return left;
    }

private:
    Operand parse_unary()
    {
        if (++depth_ > max_depth)
            throw SourceError("The expression is nested too deeply");
        Operand result = parse_prefixed();
        while (tokens_.peek().is("["))
            result = added(std::move(result), parse_prefixed());
        --depth_;
        return result;
    }

    Operand parse_prefixed()
    {
        const Token token = tokens_.peek();
        if (token.text.empty())
            throw tokens_.expected("an operand");
        tokens_.next();
        if (token.is_number())
            return {{token.number()}};
        if (token.is_string())
            return character_constant(token.string());
        if (!token.is_name())
            return parse_punctuated(token);
        if (const Symbol* symbol = scope_.program.find(token.text, scope_.procedure))
            return value_of(*symbol);
        return parse_keyword(token);
    }

    static Operand character_constant(const std::string& text)
    {
        if (text.size() > 4)
            throw SourceError("The character constant is too long");
        uint64_t value = 0;
        for (uint8_t character : text)
            value = value << 8 | character;
        return {{value}};
    }

    Operand parse_punctuated(Token token)
    {
        if (token.is("+") || token.is("-"))
            return scaled(parse_unary(), token.is("+") ? 1 : -1);
        if (!token.is("(") && !token.is("["))
            throw SourceError("Expected an operand, found '" + std::string(token.text) + "'");
        Operand inner = parse();
        tokens_.expect(token.is("(") ? ")" : "]");
        inner.is_bracketed |= token.is("[");
        return inner;
    }

    Operand parse_keyword(Token token)
    {
        if (const ZydisRegister name = register_named(token))
            return tokens_.accept(":") ? parse_in_segment(name) : of_register(name);
        if (const uint32_t size = size_named(token)) {
            tokens_.accept("ptr");
            Operand operand = parse_unary();
            operand.size = size;
            return operand;
        }
        if (token.is("offset")) {
            Operand operand = parse_unary();
            return {.value = std::move(operand.value), .registers = std::move(operand.registers), .is_offset = true};
        }
        if (token.is("short") || token.is("near") || token.is("far"))
            return parse_with_distance(token);
        if (token.is("st"))
            return parse_numbered_register(ZYDIS_REGISTER_ST0);
        if (token.is("mm"))
            return parse_numbered_register(ZYDIS_REGISTER_MM0);
        if (token.is("not"))
            return {{~constant_of(parse_unary())}};
        if (token.is("$"))
            return {{0, {{equate_ ? equate_ : &label_here(), 1}}}};
        throw SourceError("Undefined symbol " + std::string(token.text));
    }

    static Operand of_register(ZydisRegister name) { return {.registers = {{name, 1}}}; }

    Operand parse_in_segment(ZydisRegister segment)
    {
        if (ZydisRegisterGetClass(segment) != ZYDIS_REGCLASS_SEGMENT)
            throw SourceError("Expected a segment register before ':'");
        Operand operand = parse_unary();
        operand.segment = segment;
        return operand;
    }

    // "short" is only a wish: every jump is as short as it can be.
    Operand parse_with_distance(Token token)
    {
        tokens_.accept("ptr");
        Operand operand = parse_unary();
        operand.distance = token.is("far") ? Distance::far : token.is("near") ? Distance::near : Distance::unspecified;
        return operand;
    }

    Operand parse_numbered_register(ZydisRegister first)
    {
        const uint64_t number = tokens_.peek().is("(") ? constant_of(parse_unary()) : 0;
        if (number > 7)
            throw SourceError("There is no such register");
        return of_register(static_cast<ZydisRegister>(first + number));
    }

    const Symbol& label_here()
    {
        Symbol& label = scope_.program.symbols.emplace_back();
        label.segment = scope_.segment;
        label.position = scope_.segment ? scope_.segment->here() : Position{};
        return label;
    }

    Operand value_of(const Symbol& symbol)
    {
        if (symbol.kind != Symbol::Kind::equate)
            return {.value = {0, {{&symbol, 1}}}, .size_of_symbol = symbol.data_size};
        if (symbol.assigned)
            return {*symbol.assigned};
        TokenCursor text(symbol.text);
        Operand operand = Parser(scope_, text, &symbol, depth_).parse();
        text.expect_end();
        return operand;
    }

    const Scope& scope_;
    TokenCursor& tokens_;
    const Symbol* equate_; // whose text is being read
    int depth_;
};

} // namespace

bool Operand::is_register() const
{
    return registers.size() == 1 && registers[0].scale == 1 && value.constant == 0 && value.terms.empty() &&
           !is_bracketed && segment == ZYDIS_REGISTER_NONE;
}

// A name stands for its contents when it names data or has a size, unless it is part of a distance between labels.
bool Operand::is_memory() const
{
    if (is_bracketed || segment != ZYDIS_REGISTER_NONE)
        return true;
    uint64_t addresses = 0;
    for (const Value::Term& term : value.terms)
        addresses += term.factor;
    return addresses != 0 && !is_offset && distance != Distance::near && (size || size_of_symbol);
}

uint32_t size_named(Token token)
{
    constexpr std::pair<std::string_view, uint32_t> sizes[] = {{"dword", 4}, {"byte", 1},  {"word", 2},  {"fword", 6},
                                                               {"pword", 6}, {"qword", 8}, {"tbyte", 10}};
    for (auto [name, size] : sizes)
        if (token.is(name))
            return size;
    return 0;
}

Operand parse_operand(const Scope& scope, TokenCursor& tokens)
{
    return Parser(scope, tokens).parse();
}

Value parse_value(const Scope& scope, TokenCursor& tokens)
{
    Operand operand = parse_operand(scope, tokens);
    if (!operand.registers.empty())
        throw SourceError("A register is not allowed here");
    return std::move(operand.value);
}

uint64_t parse_constant(const Scope& scope, TokenCursor& tokens)
{
    return constant_of(parse_operand(scope, tokens));
}

} // namespace qz::zasm32
