// Lists the finished code of a function. Between the code items there is nothing but instructions, which are
// disassembled; jumps, tables and assembler statements are written from their items, so that the assembler is free to
// choose other encodings and still gets every address right.
#include "compiler/backend/backend.h"
#include "compiler/backend/listing/disassembler.h"
#include "compiler/backend/listing/listing.h"
#include "compiler/backend/object/output_file.h"
#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/tree/leaves.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/code_item.h"
#include "compiler/core/base/state.h"
#include "compiler/core/lex/source_echo.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/symbols/symbol.h"
#include "platform/bytes.h"

namespace qz::backend {
namespace {

constexpr size_t mnemonic_width = 10;
constexpr size_t bytes_in_line = 16;
constexpr size_t comment_width = 60;
constexpr uint8_t short_jump_size = 2;

constexpr std::string_view conditional_jumps[] = {"jo", "jno", "jb",  "jae", "je", "jne", "jbe", "ja",
                                                  "js", "jns", "jpe", "jpo", "jl", "jge", "jle", "jg"};
constexpr std::string_view loop_jumps[] = {"loopne", "loope", "loop", "jecxz", "jcxz"};
constexpr std::string_view register_names[] = {"EAX", "EDX", "ECX", "EBX", "ESI", "EDI", "EBP", "ESP"};

struct ListingState {
    SourceFileId file = 1; // the one that "?debug L" lines refer to
};

ListingState listing;
const StateRegion listing_region{listing};

void put_mnemonic(std::string_view mnemonic)
{
    put_asm('\t', mnemonic, std::string(mnemonic_width - mnemonic.size(), ' '));
}

void put_label(const CodeLabel& label)
{
    put_asm('@', label.number, ":\r\n");
}

void put_jump(std::string_view mnemonic, const CodeItem& item)
{
    bool is_short = item.kind != ItemKind::loop_jump && item.size == short_jump_size;
    put_mnemonic(mnemonic);
    put_asm(is_short ? "short @" : "@", item.label->number, "\r\n");
}

// A structure gives no size to its operand, since what is meant is one of its members.
void put_asm_variable(SymbolRecord* symbol)
{
    if (!symbol->is_function() && !symbol->type->is_class())
        put_asm(asm_size_name(symbol), " ptr ");
    if (!symbol->is_automatic())
        return write_asm_symbol_name(symbol);
    int32_t offset = frame_leaf(symbol)->offset;
    put_asm(current_function.esp_frame ? "[esp" : "[ebp", offset < 0 ? "" : "+", offset, ']');
}

void put_asm_statement(std::string_view text)
{
    for (size_t mark; (mark = text.find(asm_symbol_mark)) != text.npos;) {
        put_asm(text.substr(0, mark));
        text.remove_prefix(mark);
        put_asm_variable(decode_asm_symbol_reference(text));
    }
    put_asm(text, "\r\n");
}

std::string variable_name(const Leaf& variable)
{
    return variable.origin == LeafOrigin::source ? std::string(variable.name)
                                                 : "@temp" + std::to_string(variable.candidate);
}

// The variables that stay in memory but have their address in a register are there throughout the function.
void put_live_variables(CandidateSet live)
{
    std::vector<std::string> entries;
    for (CandidateSet rest = live; rest; rest &= rest - 1) {
        const Leaf& variable = *current_function.candidates[std::countr_zero(rest)].leaf;
        entries.push_back(std::string(register_names[index_of(variable.home_register)]) + " = " +
                          variable_name(variable));
    }
    for (const Leaf* variable : current_function.locals)
        if (variable->address_register != Register::none)
            entries.push_back(std::string(register_names[index_of(variable->address_register)]) + " = &" +
                              variable_name(*variable));
    size_t column = 0;
    for (const std::string& entry : entries) {
        if (column > comment_width) {
            put_asm("\r\n\t;\t");
            column = 0;
        }
        put_asm(column ? ", " : "", entry);
        column += entry.size() + 2;
    }
}

class FunctionLister final : AddressNames {
public:
    explicit FunctionLister(const FunctionCode& code) : code_(code) {}

    void list()
    {
        if (!code_.lines.empty()) {
            put_live_label(0);
            put_asm("\r\n");
        }
        for (const CodeItem& item : code_.items) {
            list_instructions(item.offset);
            list_item(item);
        }
    }

private:
    std::optional<Address> address_at(uint32_t offset, int32_t value) override
    {
        if (next_fixup_offset() < offset)
            internal_error();
        if (next_fixup_offset() > offset)
            return std::nullopt;
        const CodeFixup& fixup = code_.fixups[fixup_++];
        if (fixup.label)
            return Address{"@" + std::to_string(fixup.label->number),
                           static_cast<int32_t>(value - fixup.label->offset)};
        return Address{symbol_asm_name(fixup.target->as<Leaf>().symbol), value};
    }

    uint32_t next_fixup_offset() const
    {
        return fixup_ < code_.fixups.size() ? code_.fixups[fixup_].offset : UINT32_MAX;
    }

    void list_instructions(uint32_t end)
    {
        for (list_lines(); offset_ < end; list_lines()) {
            ListedInstruction instruction = list_instruction(code_.bytes, offset_, *this);
            put_asm('\t', instruction.text, "\r\n");
            offset_ = instruction.end;
        }
    }

    void list_item(const CodeItem& item)
    {
        switch (item.kind) {
        case ItemKind::conditional_jump: put_jump(conditional_jumps[item.jump_code], item); break;
        case ItemKind::jump: put_jump("jmp", item); break;
        case ItemKind::loop_jump: put_jump(loop_jumps[item.jump_code - uint8_t(JumpCode::loopne)], item); break;
        case ItemKind::tail_copy: return put_label(*item.label); // its bytes are instructions like any others
        case ItemKind::label:
            if (item.label->references || item.label->pinned || (item.label->described && CONFIG.debug_info))
                put_label(*item.label);
            break;
        case ItemKind::tail_label: return list_tail(item);
        case ItemKind::jump_table:
        case ItemKind::inline_data: return list_data(item.offset + item.length, item.kind);
        case ItemKind::inline_asm: put_asm_statement(item.text); break;
        case ItemKind::removed:
        case ItemKind::end: break;
        }
        offset_ += item.size + item.length;
    }

    // The end item always follows.
    void list_tail(const CodeItem& item)
    {
        put_asm("\talign 4        \r\n");
        put_label(*item.label);
        offset_ += item.size;
        list_data((&item + 1)->offset, item.kind);
    }

    void list_data(uint32_t end, ItemKind kind)
    {
        while (offset_ < end) {
            if (next_fixup_offset() > offset_) {
                list_bytes(std::min(end, next_fixup_offset()), kind == ItemKind::inline_data ? 1 : bytes_in_line);
                continue;
            }
            Address address = *address_at(offset_, platform::load<int32_t>(&code_.bytes[offset_]));
            put_asm("\tdd        ", address.name);
            if (kind != ItemKind::jump_table)
                put_asm('+', address.addend);
            put_asm("\r\n");
            offset_ += sizeof(uint32_t);
        }
    }

    void list_bytes(uint32_t end, size_t most)
    {
        for (size_t count = 0; offset_ < end && count < most; ++count)
            put_asm(count ? "," : "\tdb        ", code_.bytes[offset_++]);
        put_asm("\r\n");
    }

    void list_lines()
    {
        for (; line_ < code_.lines.size() && code_.lines[line_].offset <= offset_; ++line_) {
            const CodeLine& line = code_.lines[line_];
            if (!line.continues_statement)
                list_position(line.position);
            if (line_ > 0 && line.live_variables != code_.lines[line_ - 1].live_variables) {
                put_live_label(line_);
                put_asm(" ; ");
                put_live_variables(line.live_variables);
                put_asm("\r\n");
            }
        }
    }

    static void list_position(SourcePosition position)
    {
        if (!position.known())
            return;
        bool numbers_lines = CONFIG.debug_info || CONFIG.line_numbers;
        if (std::exchange(listing.file, position.file) != position.file && numbers_lines)
            put_asm("\t?debug\tT \"", source_file_name_or_default(position.file), "\"\r\n");
        if (!CONFIG.compile_via_assembly && position.file == current_function.start_position.file)
            put_asm(echo_source_lines(position.line));
        if (numbers_lines)
            put_asm("\t?debug L ", position.line, "\r\n");
    }

    void put_live_label(size_t line) const
    {
        put_asm("?live", code_.leaf->as<Leaf>().segment, '@', code_.live_label_number(line), ':');
    }

    const FunctionCode& code_;
    uint32_t offset_ = 0;
    size_t fixup_ = 0;
    size_t line_ = 0;
};

} // namespace

void list_function_code()
{
    FunctionLister(function_code()).list();
}

} // namespace qz::backend
