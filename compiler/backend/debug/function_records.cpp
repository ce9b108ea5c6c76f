// The debug records of a function: the procedure, its parameters, and its blocks with their variables, nested as in the
// source. A variable that lives in a register for only a part of the code is followed by the ranges where it does.
#include "compiler/backend/debug/debug_info.h"
#include "compiler/backend/debug/debug_types.h"
#include "compiler/backend/debug/symbol_records.h"
#include "compiler/backend/object/object_names.h"
#include "compiler/backend/registers/register_need.h"
#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/tree/leaves.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/pseudo_registers.h"
#include "compiler/decl/symbols/scope.h"
#include "compiler/unit/queries/symbol_queries.h"

#include <algorithm>
#include <optional>

namespace qz::backend {

using Kind = debug_format::SymbolRecordKind;

namespace {

constexpr uint16_t bare_record_length = 2;
constexpr uint16_t procedure_record_length = 46;
constexpr uint16_t block_record_length = 24;
constexpr uint16_t frame_variable_record_length = 18;
constexpr uint16_t register_variable_record_length = 16;
constexpr uint16_t tail_copy_record_length = 8;

struct LiveRange {
    CodePlace start;
    CodePlace end;
    Register reg;
};

uint16_t register_number(const SymbolRecord* variable, Register reg)
{
    return static_cast<uint16_t>(debug_register_number(backend_type_kind(variable->type), register_key(reg)));
}

// A parameter stays in the register that it arrives in until the entry code has moved it to its home.
void add_arrival_range(std::vector<LiveRange>& ranges, const Leaf& leaf)
{
    const std::vector<CodeLine>& lines = function_code().lines;
    size_t body = 0;
    while (body < lines.size() && lines[body].live_variables == 0)
        ++body;
    for (const ParameterRecord& parameter : current_function.parameters)
        if (parameter.leaf == &leaf && parameter.arrives_in != Register::none && body < lines.size())
            ranges.push_back({CodePlace::function_start(), CodePlace::of_line(body), parameter.arrives_in});
}

std::vector<LiveRange> live_ranges_of(const Leaf& leaf)
{
    std::vector<LiveRange> ranges;
    add_arrival_range(ranges, leaf);
    if (leaf.home_register == Register::none || leaf.is_aliased())
        return ranges;

    const FunctionCode& code = function_code();
    bool is_open = false;
    for (size_t line = 0; line < code.lines.size(); ++line) {
        bool is_live = code.lines[line].live_variables >> leaf.candidate & 1;
        if (is_live && !is_open)
            ranges.push_back({CodePlace::of_line(line), CodePlace::at(*code.end_label), leaf.home_register});
        else if (is_open && !is_live)
            ranges.back().end = CodePlace::of_line(line);
        is_open = is_live;
    }
    std::erase_if(ranges, [](const LiveRange& range) { return range.start.offset == range.end.offset; });
    return ranges;
}

// Where a register that takes a parameter over from its frame slot first holds it, if the body changes it there: from
// then on the slot holds the value that it was called with, not the variable. One that the body leaves alone stays
// right in its slot all through.
std::optional<CodePlace> register_takes_over(const std::vector<LiveRange>& ranges, const Leaf& leaf)
{
    const FunctionRecord& function = current_function;
    const bool may_change = function.has_inline_assembler || (function.written_candidates & candidate_bit(leaf));
    if (leaf.home_register == Register::none || leaf.is_aliased() || !may_change)
        return std::nullopt;
    // The ranges run in the order of the code.
    auto first = std::ranges::find(ranges, leaf.home_register, &LiveRange::reg);
    if (first == ranges.end())
        return std::nullopt;
    return first->start;
}

// Where the code of the statement at the position begins, or earlier: the first line of code that stands for it or for
// a line after it. A statement without code of its own may have left no line. The code of another file gives no
// order to go by.
std::optional<CodePlace> first_line_from(SourcePosition position)
{
    const std::vector<CodeLine>& lines = function_code().lines;
    for (size_t line = 0; line < lines.size(); ++line) {
        if (lines[line].position.file != position.file)
            return std::nullopt;
        if (lines[line].position.line >= position.line)
            return CodePlace::of_line(line);
    }
    return std::nullopt;
}

// Where the first store to the variable that the optimizer took out stood: from there on its slot may miss the
// value. Code generated in the order of the statements comes after it only if control reaches it after the store (or
// after the loop around it begins); a jump that may come back to code before it puts the whole function in doubt. So
// does a local that nothing reads, whose stores all went; a parameter has its value from the call until the first
// store that went.
std::optional<CodePlace> first_dropped_store(const Leaf& leaf)
{
    const FunctionRecord& function = current_function;
    const bool is_never_read = leaf.op != Op::parameter && !(function.read_candidates & candidate_bit(leaf));
    std::optional<CodePlace> first;
    for (const DroppedStore& store : function.dropped_stores) {
        if (store.variable != &leaf)
            continue;
        std::optional<CodePlace> place =
            store.may_come_round || is_never_read ? std::nullopt : first_line_from(store.position);
        if (!place)
            return CodePlace::function_start();
        if (!first || place->offset < first->offset)
            first = place;
    }
    return first;
}

// A range of no code tells a debugger where the frame slot stops being the variable.
void mark_stale_frame_slot(std::vector<LiveRange>& ranges, const Leaf& leaf)
{
    std::optional<CodePlace> taken_over = register_takes_over(ranges, leaf);
    std::optional<CodePlace> dropped = first_dropped_store(leaf);
    if (!taken_over && !dropped)
        return;
    const CodePlace& stale = !dropped || (taken_over && taken_over->offset <= dropped->offset) ? *taken_over : *dropped;
    Register reg = leaf.home_register != Register::none ? leaf.home_register : Register::eax;
    ranges.push_back({stale, stale, reg});
}

void emit_register_live_ranges(const SymbolRecord* variable)
{
    constexpr size_t most_ranges_in_record = 6000;

    std::vector<LiveRange> ranges =
        variable->leaf ? live_ranges_of(variable->leaf->as<Leaf>()) : std::vector<LiveRange>{};
    // A variable kept in a register that holds it at no line still gets its record, with a range of no code: without
    // one a debugger takes the register to hold it all through the function.
    if (ranges.empty() && variable->has(SymbolFlag::in_register))
        ranges.push_back(
            {CodePlace::function_start(), CodePlace::function_start(), variable->leaf->as<Leaf>().home_register});
    if (!variable->has(SymbolFlag::in_register) && variable->leaf)
        mark_stale_frame_slot(ranges, variable->leaf->as<Leaf>());
    if (ranges.empty())
        return;
    ranges.resize(std::min(ranges.size(), most_ranges_in_record));
    SymbolWriter record(Kind::live_ranges);
    record.u16(static_cast<uint16_t>(ranges.size()));
    for (const LiveRange& range : ranges) {
        record.code_distance(CodePlace::function_start(), range.start);
        record.code_distance(range.start, range.end);
        record.u16(register_number(variable, range.reg));
    }
    record.end();
}

// A caught exception, and a member of an anonymous union, lie in another variable.
void write_variable_record(SymbolRecord* symbol)
{
    bool is_union_member = symbol->kind == SymbolKind::anonymous_union_member;
    SymbolRecord* home = is_union_member || symbol->has(SymbolFlag::frame_alias) ? symbol->target : symbol;
    uint32_t type = debug_type_of(symbol);
    uint32_t browse_offset = browse_reference_offset(
        symbol, symbol->kind == SymbolKind::parameter ? current_function.leaf->symbol : nullptr);

    bool in_register = home->has(SymbolFlag::in_register);
    SymbolWriter record(in_register ? Kind::register_variable : Kind::frame_variable,
                        in_register ? register_variable_record_length : frame_variable_record_length);
    if (!in_register)
        record.u32(static_cast<uint32_t>(home->value + (is_union_member ? symbol->value : 0)));
    record.u32(type);
    if (in_register)
        record.u16(register_number(symbol, home->leaf->as<Leaf>().home_register));
    record.name(debug_display_name(symbol, NameQualification::plain));
    record.u32(browse_offset);
    emit_register_live_ranges(home);
}

// A using-declaration that names a function brings in all of its overloads.
void add_used_symbols(std::vector<SymbolRecord*>& used, const SymbolRecord* entry)
{
    for (; entry; entry = entry->is_function() ? entry->next_overload : nullptr)
        if (entry->flags.has_any(SymbolFlag::alias | SymbolFlag::forwarding) && entry->target &&
            entry->target->namespace_scope)
            used.push_back(entry->target);
}

void write_block_using_list(const ScopeRecord& scope)
{
    std::vector<SymbolRecord*> used;
    for (const SymbolListNode* node = scope.using_list; node; node = node->next)
        if (node->symbol)
            used.push_back(node->symbol);
    for (SymbolRecord* symbol = scope.symbols; symbol && cplusplus_mode; symbol = symbol->chain)
        add_used_symbols(used, symbol);
    write_using_list(used);
}

void write_block_symbol(SymbolRecord* symbol)
{
    switch (symbol->kind) {
    case SymbolKind::anonymous_union_member:
        if (symbol->target->is_automatic())
            return write_variable_record(symbol);
        [[fallthrough]];
    case SymbolKind::local_static: return write_data_record(symbol, Kind::local_data, NameQualification::plain);
    case SymbolKind::automatic: return write_variable_record(symbol);
    case SymbolKind::typedef_name:
    case SymbolKind::tag: return write_user_type_record(symbol);
    case SymbolKind::named_constant: return write_constant_record(symbol);
    default: return;
    }
}

void write_block_symbols(const ScopeRecord& scope)
{
    write_block_using_list(scope);
    for (SymbolRecord* symbol = scope.symbols; symbol; symbol = symbol->chain)
        if (symbol->type && !symbol_name_or_default(symbol).empty() && !symbol->has(SymbolFlag::compiler_made) &&
            !symbol->has(SymbolFlag::alias))
            write_block_symbol(symbol);
}

void write_end_record()
{
    SymbolWriter(Kind::end, bare_record_length);
}

// The linker chains the scopes together.
void put_scope_links(SymbolWriter& record, int count)
{
    for (int i = 0; i < count; ++i)
        record.u32(0);
}

void debug_begin_block(const ScopeMark& mark)
{
    if (!mark.outermost) {
        CodePlace start = CodePlace::at(*mark.code_label);
        SymbolWriter record(Kind::block, block_record_length);
        put_scope_links(record, 2);
        patch_code_distance(record.reserve(sizeof(uint32_t)), start, CodePlace::at(*mark.partner->code_label));
        record.code_address(start);
        record.name("");
    }
    if (mark.scope)
        write_block_symbols(*mark.scope);
}

bool is_placed(const ScopeMark* mark)
{
    return mark && mark->code_label && mark->code_label->placed;
}

// Where the function's own statements end and its epilogue begins.
CodePlace end_of_body()
{
    for (const ScopeMark* mark : current_function.scope_marks)
        if (mark->outermost && !mark->begins && is_placed(mark))
            return CodePlace::at(*mark->code_label);
    return CodePlace::at(*function_code().end_label);
}

void debug_begin_procedure()
{
    SymbolRecord* function = current_function.leaf->symbol;
    uint32_t type = debug_type_of(function);
    bool is_global = symbol_linkage_class(function) != SymbolKind::file_static;
    std::string link_name = is_global ? object_module_name(function) : "";
    CodePlace start = CodePlace::function_start();

    SymbolWriter record(is_global ? Kind::global_procedure : Kind::local_procedure,
                        procedure_record_length + (is_global ? 1 + link_name.size() : 0));
    put_scope_links(record, 3);
    patch_code_distance(record.reserve(sizeof(uint32_t)), start, CodePlace::at(*function_code().end_label));
    record.u32(0); // the debugger may stop at the very start
    patch_code_distance(record.reserve(sizeof(uint32_t)), start, end_of_body());
    record.code_address(start);
    record.u16(0); // no flags
    record.u32(type);
    record.name(debug_display_name(function, NameQualification::qualified));
    defer_browse_entry(function, record.reserve(sizeof(uint32_t)));
    if (is_global)
        record.counted(link_name);
}

void write_parameters()
{
    for (const Leaf* local : current_function.locals) {
        if (local->op != Op::parameter)
            continue;
        const NameRecord* name = local->symbol->name;
        if (!cplusplus_mode || (name != hidden_virtual_name() && name != predefined_names.delete_flag))
            write_variable_record(local->symbol);
    }
}

void write_tail_copy_record(const TailCopy& copy)
{
    SymbolWriter record(Kind::tail_copy, tail_copy_record_length);
    record.code_distance(CodePlace::function_start(), CodePlace::at(*copy.label));
    record.u16(static_cast<uint16_t>(copy.length));
}

void write_saved_registers()
{
    using namespace debug_format::saved_register;
    RegisterMask saved = current_function.saved_registers;
    uint16_t mask = (saved.has(Register::ebx) ? ebx : 0) | (saved.has(Register::esi) ? esi : 0) |
                    (saved.has(Register::edi) ? edi : 0) | (saved.has(Register::ebp) ? ebp : 0);
    if (mask == 0 && current_function.saved_register_area == 0)
        return;
    SymbolWriter record(Kind::saved_registers, bare_record_length + sizeof mask + (mask != 0 ? sizeof(uint32_t) : 0));
    record.u16(mask);
    if (mask != 0)
        record.u32(static_cast<uint32_t>(current_function.saved_register_area));
}

} // namespace

void write_function_debug_info()
{
    SegmentSelection keep_code_segment(no_segment_id);
    if (!start_debug_info())
        return;
    debug_begin_procedure();
    write_parameters();
    for (const ScopeMark* mark : current_function.scope_marks) {
        if (!is_placed(mark) || !is_placed(mark->partner))
            continue;
        if (mark->begins)
            debug_begin_block(*mark);
        else if (!mark->outermost)
            write_end_record();
    }
    for (const TailCopy& copy : function_code().tail_copies)
        write_tail_copy_record(copy);
    write_end_record();
    write_saved_registers();
}

void write_thunk_debug_symbol(SymbolRecord* thunk, int32_t adjustment, SymbolRecord* target, int32_t table_offset)
{
    using enum debug_format::ThunkKind;
    SegmentSelection keep_code_segment(no_segment_id);
    if (!start_debug_info())
        return;
    SymbolWriter record(Kind::thunk);
    put_scope_links(record, 3);
    record.code_address(CodePlace::function_start());
    record.u16(static_cast<uint16_t>(function_code().bytes.size()));
    record.u8(static_cast<uint8_t>(target ? adjustor : virtual_call));
    record.name(object_module_name(thunk));
    record.u32(static_cast<uint32_t>(adjustment));
    if (target)
        record.name(object_module_name(target));
    else
        record.u32(static_cast<uint32_t>(table_offset));
    record.end();
    write_end_record();
}

} // namespace qz::backend
