// The second pass: it carries the statements out, filling the segments and noting what the object module must say.
#include "support/zasm32/assembler.h"

#include "platform/text.h"
#include "support/zasm32/instruction.h"
#include "support/zasm32/object_writer.h"
#include "support/zasm32/statements.h"

#include <algorithm>
#include <bit>
#include <charconv>

namespace qz::zasm32 {
namespace {

constexpr uint64_t version = 0x520;
constexpr uint64_t max_repeated_bytes = 0x1000000;
constexpr size_t max_comment_size = 0xFF00;
constexpr uint32_t max_index = 0x3FFF;

uint32_t alignment_named(Token token)
{
    return token.is("para") ? 16 : size_named(token);
}

platform::Bytes parse_hexadecimal_bytes(TokenCursor& tokens)
{
    std::string digits;
    for (Token token : tokens.take_rest())
        digits += token.text;
    platform::Bytes bytes(digits.size() / 2);
    bool is_valid = digits.size() % 2 == 0 && !bytes.empty() && bytes.size() <= max_comment_size;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* const pair = &digits[2 * i];
        is_valid &= std::from_chars(pair, pair + 2, bytes[i], 16).ptr == pair + 2;
    }
    if (!is_valid)
        throw SourceError("Expected pairs of hexadecimal digits");
    return bytes;
}

class Assembler {
public:
    explicit Assembler(Program& program) : program_(program) {}

    void run(const std::deque<Statement>& statements)
    {
        for (const Statement& statement : statements) {
            statement_ = &statement;
            at_line(statement.line, [this] { carry_out(); });
        }
        at_line(statement_->line, [this] {
            if (!open_segments_.empty())
                throw SourceError("Segment " + std::string(segment().name) + " is still open");
            number_externals();
        });
        for (const NamedImport& import : imports_)
            at_line(import.line, [&] { add_import(import.comment); });
    }

private:
    struct NamedImport {
        platform::Bytes comment;
        uint32_t line;
    };

    Segment& segment() const
    {
        if (open_segments_.empty())
            throw SourceError("Code or data outside any segment");
        return *open_segments_.back();
    }

    Scope scope() const
    {
        return {program_, statement_->procedure, open_segments_.empty() ? nullptr : open_segments_.back()};
    }

    void place(Symbol* symbol)
    {
        if (!symbol)
            return;
        symbol->segment = &segment();
        symbol->position = segment().here();
    }

    void carry_out()
    {
        TokenCursor tokens = statement_->operands();
        place(statement_->label);
        switch (statement_->directive) {
        case Directive::nothing:
        case Directive::endp: return;
        case Directive::instruction:
            instructions_.assemble({program_, statement_->procedure, &segment()}, tokens, statement_->line);
            break;
        case Directive::segment: open_segment(tokens); break;
        case Directive::ends: close_segment(); break;
        case Directive::group: add_group(tokens); break;
        case Directive::proc:
            tokens.accept("near");
            place(statement_->symbol);
            break;
        case Directive::label:
            tokens.next();
            place(statement_->symbol);
            break;
        case Directive::equ: return place(open_segments_.empty() ? nullptr : statement_->symbol);
        case Directive::assign: statement_->symbol->assigned = parse_value(scope(), tokens); break;
        case Directive::data:
            place(statement_->symbol);
            emit_data(tokens);
            break;
        case Directive::align: align(parse_constant(scope(), tokens)); break;
        case Directive::publics:
        case Directive::exports: add_publics(tokens); break;
        case Directive::debug: add_debug_record(tokens); break;
        }
        tokens.expect_end();
    }

    // Segments

    void open_segment(TokenCursor& tokens)
    {
        Segment*& known = segments_[statement_->name];
        if (!known)
            known = &add_segment(tokens);
        tokens.take_rest();
        open_segments_.push_back(known);
        place(statement_->symbol);
    }

    Segment& add_segment(TokenCursor& tokens)
    {
        Segment& added = program_.segments.emplace_back();
        added.name = statement_->name;
        added.alignment = 4;
        if (tokens.accept("virtual")) {
            added.base = segment().base ? segment().base : &segment();
            added.index = omf::virtual_segment_base + ++virtual_count_;
        } else {
            added.index = ++named_count_;
        }
        if (std::max(virtual_count_, named_count_) > max_index)
            throw SourceError("Too many segments");
        while (!tokens.at_end()) {
            if (tokens.peek().is_string())
                added.class_name = tokens.expect_string();
            else if (alignment_named(tokens.peek()))
                added.alignment = alignment_named(tokens.next());
            else if (!tokens.accept("public") && !tokens.accept("use32"))
                throw tokens.expected("a segment attribute");
        }
        return added;
    }

    void close_segment()
    {
        if (open_segments_.empty() || segment().name != statement_->name)
            throw SourceError("Segment " + std::string(statement_->name) + " is not open");
        open_segments_.pop_back();
    }

    void add_group(TokenCursor& tokens)
    {
        Group& group = program_.groups.emplace_back(Group{statement_->name, {}});
        do {
            const std::string_view name = tokens.expect_name();
            const auto member = segments_.find(name);
            if (member == segments_.end() || member->second->base)
                throw SourceError("Undefined segment " + std::string(name));
            group.segments.push_back(member->second);
        } while (tokens.accept(","));
    }

    // Data

    void align(uint64_t alignment)
    {
        if (!std::has_single_bit(alignment) || alignment > 0x1000)
            throw SourceError("The alignment is not a small power of two");
        segment().stretches.push_back({segment().here().bytes, statement_->line, {}, static_cast<uint32_t>(alignment)});
    }

    void reserve(uint64_t count)
    {
        if (count > UINT32_MAX / statement_->data_size)
            throw SourceError("The segment is too large");
        segment().stretches.push_back(
            {segment().here().bytes, statement_->line, {}, 0, static_cast<uint32_t>(count * statement_->data_size)});
    }

    void emit_value(const Value& value)
    {
        const uint32_t size = statement_->data_size;
        Segment& target = segment();
        if (size == 1 && value.terms.empty() && value.constant <= UINT8_MAX)
            return target.bytes.u8(value.constant);
        target.fields.push_back(
            {target.here(), size, size == 6 ? FieldKind::far_pointer : FieldKind::number, value, statement_->line});
        target.bytes.zeros(size);
    }

    void emit_repeated(const Value& count, TokenCursor& tokens)
    {
        if (!count.terms.empty())
            throw SourceError("Expected a constant");
        tokens.expect("(");
        if (tokens.accept("?")) {
            reserve(count.constant);
        } else {
            const Value value = parse_value(scope(), tokens);
            if (count.constant > max_repeated_bytes / statement_->data_size)
                throw SourceError("The repeat count is too large");
            for (uint64_t i = 0; i < count.constant; ++i)
                emit_value(value);
        }
        tokens.expect(")");
    }

    void emit_data(TokenCursor& tokens)
    {
        do {
            const bool stands_alone = tokens.peek(1).is(",") || tokens.peek(1).text.empty();
            if (statement_->data_size == 1 && tokens.peek().is_string() && stands_alone)
                segment().bytes.text(tokens.expect_string());
            else if (tokens.accept("?"))
                reserve(1);
            else if (const Value value = parse_value(scope(), tokens); tokens.accept("dup"))
                emit_repeated(value, tokens);
            else
                emit_value(value);
        } while (tokens.accept(","));
    }

    // Symbols

    void add_publics(TokenCursor& tokens)
    {
        do {
            const Token name{tokens.expect_name()};
            TokenCursor alone({&name, 1});
            program_.publics.push_back({name.text, parse_value(scope(), alone),
                                        statement_->directive == Directive::exports, statement_->line});
        } while (tokens.accept(","));
    }

    void number_externals()
    {
        for (Symbol& symbol : program_.symbols) {
            if (symbol.kind != Symbol::Kind::external)
                continue;
            program_.externals.push_back(&symbol);
            symbol.external_index = virtual_count_ + program_.externals.size();
        }
        if (virtual_count_ + program_.externals.size() > 2 * max_index + 1)
            throw SourceError("Too many externals");
    }

    // "?debug" records

    void add_debug_record(TokenCursor& tokens)
    {
        if (tokens.accept("S"))
            program_.source_files[0] = tokens.expect_string();
        else if (tokens.accept("T"))
            select_source_file(tokens.expect_string());
        else if (tokens.accept("L"))
            segment().lines.push_back(
                {segment().here(), source_file_, static_cast<uint16_t>(parse_constant(scope(), tokens))});
        else if (tokens.accept("D"))
            add_dependency(tokens);
        else if (tokens.accept("C"))
            add_comment(parse_hexadecimal_bytes(tokens));
        else
            throw tokens.expected("S, T, L, D or C");
    }

    void select_source_file(std::string name)
    {
        std::vector<std::string>& files = program_.source_files;
        source_file_ = std::ranges::find(files, name) - files.begin();
        if (source_file_ == files.size())
            files.push_back(std::move(name));
    }

    void add_dependency(TokenCursor& tokens)
    {
        const std::string name = tokens.expect_string();
        const uint64_t date = parse_constant(scope(), tokens), time = parse_constant(scope(), tokens);
        platform::ByteWriter comment;
        comment.u8(static_cast<uint8_t>(omf::CommentClass::dependency));
        comment.u16(time);
        comment.u16(date);
        comment.counted(name);
        program_.comments.push_back(std::move(comment.data()));
    }

    void add_comment(platform::Bytes comment)
    {
        if (comment.size() > 1 && static_cast<omf::CommentClass>(comment[0]) == omf::CommentClass::vendor &&
            static_cast<omf::VendorComment>(comment[1]) == omf::VendorComment::import_by_name)
            imports_.push_back({std::move(comment), statement_->line});
        else
            program_.comments.push_back(std::move(comment));
    }

    // The text names an import; the object module must give its external index.
    void add_import(const platform::Bytes& named)
    {
        platform::ByteReader in(named);
        in.skip(2);
        const std::string_view name = in.counted();
        const Symbol* symbol = program_.find(name);
        const auto segment = segments_.find(name);
        const bool is_virtual = segment != segments_.end() && segment->second->base;
        if (!is_virtual && (!symbol || symbol->kind != Symbol::Kind::external))
            throw SourceError("The import " + std::string(name) + " is not an external");

        platform::ByteWriter comment;
        comment.u8(static_cast<uint8_t>(omf::CommentClass::vendor));
        comment.u8(static_cast<uint8_t>(omf::VendorComment::imports));
        write_index(comment, is_virtual ? segment->second->index - omf::virtual_segment_base : symbol->external_index);
        comment.u32(in.u32());
        program_.comments.push_back(std::move(comment.data()));
    }

    Program& program_;
    const InstructionSet instructions_;
    const Statement* statement_ = nullptr;
    std::unordered_map<std::string_view, Segment*> segments_;
    std::vector<Segment*> open_segments_;
    std::vector<NamedImport> imports_;
    uint32_t named_count_ = 0, virtual_count_ = 0;
    uint32_t source_file_ = 0;
};

} // namespace

platform::Bytes assemble(std::string_view source, std::string_view file_name,
                         const std::vector<std::string>& definitions)
{
    Program program;
    program.source_files.emplace_back(file_name);
    predefine(program, "??version", version);
    for (std::string_view definition : definitions) {
        const size_t equals = definition.find('=');
        const Token value{equals == definition.npos ? "" : definition.substr(equals + 1)};
        predefine(program, definition.substr(0, equals), value.is_number() ? value.number() : 0);
    }
    const std::deque<Statement> statements = read_statements(source, program);
    Assembler(program).run(statements);
    lay_out(program);
    return write_object_module(program);
}

} // namespace qz::zasm32
