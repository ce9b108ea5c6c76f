// The scheduler's instruction tables. An instruction that changes only some of the flags also counts as reading them,
// since the others pass through it.
#include "compiler/backend/scheduler/opcode_table.h"

namespace qz::backend::pentium {
namespace {

using enum Resource;
using enum Use;
using Table = std::array<OpcodeRow, 256>;

constexpr Properties u_only = Property::pairs_in_u;
constexpr Properties stop = Property::ends_block;
constexpr Properties branch = Property::ends_block | Property::pairs_in_v;

constexpr OpcodeRow plain(Resources uses, Resources defs, uint8_t cycles, Properties properties = {})
{
    return {.layout = Layout::none, .uses = uses, .defs = defs, .properties = properties, .cycles = cycles};
}

constexpr OpcodeRow operands(Use rm, Use reg, Resources defs, Properties properties, uint8_t cycles = 1)
{
    uint8_t memory_cycles = rm == update ? 2 : rm == read && defs.has(flags) ? 1 : 0;
    return {.layout = Layout::modrm,
            .rm = rm,
            .reg = reg,
            .defs = defs,
            .properties = properties,
            .cycles = cycles,
            .memory_cycles = memory_cycles};
}

constexpr OpcodeRow with(Immediate immediate, OpcodeRow row)
{
    row.immediate = immediate;
    return row;
}

constexpr OpcodeRow with(Layout layout, OpcodeRow row)
{
    row.layout = layout;
    return row;
}

constexpr OpcodeRow reading(Resources uses, OpcodeRow row)
{
    row.uses |= uses;
    return row;
}

constexpr OpcodeRow bytes(OpcodeRow row)
{
    row.is_byte = true;
    return row;
}

constexpr OpcodeRow push(OpcodeRow row)
{
    row.defs |= esp | frame_memory;
    return reading(esp, row);
}

constexpr OpcodeRow pop(OpcodeRow row)
{
    row.defs |= esp;
    return reading(esp | frame_memory, row);
}

// The byte form, and behind it the one for words and dwords.
constexpr void set_pair(Table& table, int opcode, OpcodeRow row)
{
    table[opcode] = bytes(row);
    table[opcode + 1] = row;
}

constexpr void set_run(Table& table, int first, int count, OpcodeRow row)
{
    for (int i = 0; i < count; ++i)
        table[first + i] = row;
}

enum AluOperation { alu_adc = 2, alu_sbb = 3, alu_cmp = 7 };

constexpr OpcodeRow alu(int operation, Use rm, Use reg)
{
    auto kept = [operation](Use use) { return operation == alu_cmp && use == update ? read : use; };
    bool takes_carry = operation == alu_adc || operation == alu_sbb;
    return reading(takes_carry ? flags : Resources{},
                   operands(kept(rm), kept(reg), flags, takes_carry ? u_only : pairs_anywhere));
}

constexpr void add_arithmetic(Table& table)
{
    for (int operation = 0; operation < 8; ++operation) {
        set_pair(table, 8 * operation, alu(operation, update, read));
        set_pair(table, 8 * operation + 2, alu(operation, read, update));
        OpcodeRow accumulator = reading(eax, with(Layout::none, alu(operation, none, none)));
        accumulator.defs.set(eax, operation != alu_cmp);
        set_pair(table, 8 * operation + 4, with(Immediate::operand_size, accumulator));
    }
    set_run(
        table, 0x40, 16,
        reading(flags, with(Layout::register_in_opcode, operands(update, none, flags, pairs_anywhere)))); // INC, DEC
    table[0x69] = with(Immediate::operand_size, operands(read, write, flags, {}, 10));                    // IMUL
    table[0x6B] = with(Immediate::byte, operands(read, write, flags, {}, 10));
    set_pair(table, 0x84, operands(read, read, flags, pairs_anywhere)); // TEST
    set_pair(table, 0xA8, with(Immediate::operand_size, plain(eax, flags, 1, pairs_anywhere)));
    table[0x27] = table[0x2F] = table[0x37] = table[0x3F] = plain(eax | flags, eax | flags, 3); // DAA, DAS, AAA, AAS
    table[0xD4] = with(Immediate::byte, plain(eax, eax | flags, 18));                           // AAM
    table[0xD5] = with(Immediate::byte, plain(eax, eax | flags, 10));                           // AAD
    table[0x98] = plain(eax, eax, 3);                                                           // CBW, CWDE
    table[0x99] = plain(eax, edx, 2);                                                           // CWD, CDQ
    table[0x9E] = plain(eax | flags, flags, 2);                                                 // SAHF
    table[0x9F] = plain(eax | flags, eax, 2);                                                   // LAHF
    table[0xF5] = table[0xF8] = table[0xF9] = plain(flags, flags, 2);                           // CMC, CLC, STC
    for (int opcode : {0x80, 0x81, 0x83, 0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3, 0xF6, 0xF7, 0xFE, 0xFF})
        table[opcode].layout = Layout::group;
}

constexpr void add_moves(Table& table)
{
    set_pair(table, 0x86, operands(update, update, {}, {}, 3)); // XCHG
    set_run(table, 0x91, 7, reading(eax, with(Layout::register_in_opcode, operands(update, none, eax, {}, 2))));
    set_pair(table, 0x88, operands(write, read, {}, pairs_anywhere));
    set_pair(table, 0x8A, operands(read, write, {}, pairs_anywhere));
    table[0x8D] = operands(address, write, {}, pairs_anywhere); // LEA
    table[0x90] = plain({}, {}, 1, pairs_anywhere);
    set_pair(table, 0xA0, with(Layout::absolute_address, operands(read, write, {}, pairs_anywhere)));
    set_pair(table, 0xA2, with(Layout::absolute_address, operands(write, read, {}, pairs_anywhere)));
    OpcodeRow constant = with(Immediate::operand_size, operands(write, none, {}, pairs_anywhere));
    set_run(table, 0xB0, 8, bytes(with(Layout::register_in_opcode, constant)));
    set_run(table, 0xB8, 8, with(Layout::register_in_opcode, constant));
    set_pair(table, 0xC6, constant);

    set_pair(table, 0xA4, plain(esi | edi | any_memory, esi | edi | any_memory, 4));    // MOVS
    set_pair(table, 0xA6, plain(esi | edi | any_memory | flags, esi | edi | flags, 5)); // CMPS
    set_pair(table, 0xAA, plain(eax | edi, edi | any_memory, 3, stop));                 // STOS
    set_pair(table, 0xAC, plain(eax | esi | any_memory, eax | esi, 2));                 // LODS
    set_pair(table, 0xAE, plain(eax | edi | any_memory | flags, edi | flags, 4));       // SCAS
}

constexpr void add_stack_and_control(Table& table)
{
    set_run(table, 0x50, 8, push(with(Layout::register_in_opcode, operands(read, none, {}, pairs_anywhere))));
    set_run(table, 0x58, 8, pop(with(Layout::register_in_opcode, operands(write, none, {}, pairs_anywhere))));
    table[0x68] = push(with(Immediate::operand_size, plain({}, {}, 1, pairs_anywhere)));
    table[0x6A] = push(with(Immediate::byte, plain({}, {}, 1, pairs_anywhere)));
    table[0x8F] = pop(operands(write, none, {}, {}, 3));
    table[0x9C] = push(plain(flags, {}, 4));
    table[0x9D] = pop(plain({}, flags, 6, stop));
    table[0xC9] = pop(plain(ebp, ebp | explicit_esp | frame_memory, 3)); // LEAVE

    set_run(table, 0x70, 16, with(Immediate::byte, plain(flags, {}, 1, branch)));
    set_run(table, 0xE0, 4, with(Immediate::byte, plain(ecx | flags, ecx, 5, stop))); // LOOP, JECXZ
    table[0xEB] = with(Immediate::byte, plain({}, {}, 1, branch));
    table[0xE8] = table[0xE9] = with(Immediate::operand_size, plain({}, {}, 1, branch));
    table[0xC2] = with(Immediate::word, plain(esp, esp, 3, stop));
    table[0xC3] = table[0xCB] = plain(esp, esp, 2, stop);
    table[0xCC] = plain({}, {}, 13, stop);
    table[0xCD] = with(Immediate::byte, plain({}, {}, 16, stop));
}

constexpr Table make_one_byte_table()
{
    Table table{};
    add_arithmetic(table);
    add_moves(table);
    add_stack_and_control(table);

    // What another segment holds could be anything.
    for (int opcode : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0xF0})
        table[opcode] = with(Layout::prefix, plain(any_memory, any_memory, 1));
    table[0xF2] = table[0xF3] = with(Layout::prefix, plain(ecx, ecx, 1));
    table[0x66].layout = Layout::operand_size;
    table[0x0F].layout = Layout::two_byte;
    set_run(table, 0xD8, 8, {.layout = Layout::x87});
    table[0x9B] = plain(x87, x87, 1, Property::is_x87); // FWAIT
    return table;
}

constexpr Table make_two_byte_table()
{
    Table table{};
    set_run(table, 0x80, 16, with(Immediate::operand_size, plain(flags, {}, 1, branch)));
    set_run(table, 0x90, 16, bytes(reading(flags, operands(write, none, {}, {})))); // SETcc
    table[0xA3] = reading(flags, operands(read, read, flags, {}, 4));               // BT
    table[0xA4] = table[0xAC] =
        with(Immediate::byte, reading(flags, operands(update, read, flags, {}, 4))); // SHLD, SHRD
    table[0xA5] = table[0xAD] = reading(ecx | flags, operands(update, read, flags, {}, 4));
    table[0xAF] = operands(read, update, flags, {}, 10);                                      // IMUL
    table[0xB6] = table[0xB7] = table[0xBE] = table[0xBF] = operands(read, write, {}, {}, 3); // MOVZX, MOVSX
    table[0xB6].has_byte_rm = table[0xBE].has_byte_rm = true;
    set_run(table, 0xC8, 8, with(Layout::register_in_opcode, operands(update, none, {}, {}))); // BSWAP
    return table;
}

constexpr OpcodeRow shift_row(uint8_t opcode, int operation)
{
    constexpr int first_shift = 4; // the rotations come before
    constexpr int rotate_left_through_carry = 2, rotate_right_through_carry = 3;
    bool through_carry = operation == rotate_left_through_carry || operation == rotate_right_through_carry;
    if (opcode >= 0xD2)
        return reading(ecx | flags, operands(update, none, flags, {}, through_carry ? 7 : 4));
    OpcodeRow row = operation >= first_shift ? operands(update, none, flags, u_only)
                                             : reading(flags, operands(update, none, flags, {}, through_carry ? 8 : 1));
    return with(opcode < 0xD0 ? Immediate::byte : Immediate::none, row);
}

// A division may raise an exception, whose handler looks at the frame: it keeps its place among the stores.
constexpr OpcodeRow unary_row(bool is_byte, int operation)
{
    Resources pair = is_byte ? eax : eax | edx;
    uint8_t wide = is_byte ? 0 : 24;
    const OpcodeRow rows[] = {
        with(Immediate::operand_size, operands(read, none, flags, {})), // TEST
        {},
        operands(update, none, {}, {}),                                                // NOT
        operands(update, none, flags, {}),                                             // NEG
        reading(pair, operands(read, none, pair | flags, {}, 11)),                     // MUL
        reading(pair, operands(read, none, pair | flags, {}, 11)),                     // IMUL
        reading(pair | any_memory, operands(read, none, pair | flags, {}, 17 + wide)), // DIV
        reading(pair | any_memory, operands(read, none, pair | flags, {}, 22 + wide)), // IDIV
    };
    return rows[operation];
}

constexpr OpcodeRow step = reading(flags, operands(update, none, flags, pairs_anywhere));
constexpr OpcodeRow transfer = operands(read, none, {}, stop, 2);
constexpr OpcodeRow indirect_rows[] = {step, step, transfer, {}, transfer, {}, push(operands(read, none, {}, {}, 2)),
                                       {}};

struct X87Timing {
    Use memory = none; // `none` where the form does not exist or touches the unit's control state
    uint8_t cycles = 1;
    uint8_t latency = 0;
};

constexpr X87Timing fadd{read, 1, 2}, fcom{read, 1, 3}, fdiv{read, 39, 0}, fld{read, 1, 0}, fst{write, 2, 0};
constexpr X87Timing fiadd{read, 4, 3}, fidiv{read, 42, 0}, fild{read, 1, 2}, fist{write, 6, 0};

constexpr X87Timing x87_memory_forms[8][8] = {
    {fadd, fadd, fcom, fcom, fadd, fadd, fdiv, fdiv},
    {fld, {}, fst, fst},
    {fiadd, fiadd, fiadd, fiadd, fiadd, fiadd, fidiv, fidiv},
    {fild, {}, fist, fist, {}, {read, 3, 0}, {}, {write, 3, 0}},
    {fadd, fadd, fcom, fcom, fadd, fadd, fdiv, fdiv},
    {fld, {}, fst, fst},
    {fiadd, fiadd, fiadd, fiadd, fiadd, fiadd, fidiv, fidiv},
    {fild, {}, fist, fist, {}, fild, {}, fist},
};

} // namespace

constexpr Table one_byte_opcodes = make_one_byte_table();
constexpr Table two_byte_opcodes = make_two_byte_table();

OpcodeRow group_row(uint8_t opcode, int reg_field)
{
    bool is_byte = opcode % 2 == 0;
    OpcodeRow row = opcode <= 0x83
                        ? with(opcode == 0x81 ? Immediate::operand_size : Immediate::byte, alu(reg_field, update, none))
                    : opcode <= 0xD3           ? shift_row(opcode, reg_field)
                    : opcode <= 0xF7           ? unary_row(is_byte, reg_field)
                    : is_byte && reg_field > 1 ? OpcodeRow{}
                                               : indirect_rows[reg_field];
    row.is_byte = is_byte;
    return row;
}

OpcodeRow x87_row(uint8_t escape, uint8_t modrm)
{
    constexpr uint8_t first_register_form = 0xC0, status_escape = 0xDF, control_escape = 0xDB, status_to_ax = 0xE0;

    OpcodeRow row = reading(x87, operands(none, none, x87, Property::is_x87));
    X87Timing timing = x87_memory_forms[escape % 8][modrm >> 3 & 7];
    if (modrm < first_register_form) {
        if (timing.memory == none)
            return {};
        row.rm = timing.memory;
    } else if (escape == control_escape) {
        return {};
    } else if (escape == status_escape && modrm == status_to_ax) {
        row.uses |= eax;
        row.defs |= eax;
        timing = {none, 2, 0};
    } else { // the even escapes do arithmetic, the odd ones move
        timing = escape % 2 == 0 ? x87_memory_forms[0][modrm >> 3 & 7] : fld;
    }
    row.cycles = timing.cycles;
    row.latency = timing.latency;
    return row;
}

} // namespace qz::backend::pentium
