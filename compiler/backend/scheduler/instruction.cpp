// Reads finished machine code back, far enough to know what each instruction touches. Memory comes in two kinds that
// cannot overlap, the frame and static objects; an access through any other register may touch both.
#include "compiler/backend/scheduler/instruction.h"

#include "compiler/backend/scheduler/opcode_table.h"
#include "platform/bytes.h"

namespace qz::backend::pentium {
namespace {

constexpr int long_displacement_mode = 2, register_mode = 3, esp_number = 4, ebp_number = 5;
constexpr int sib_follows = esp_number, no_index = esp_number, no_base = ebp_number;
constexpr uint8_t convert_to_double = 0x99;

Resources register_resource(int number)
{
    Resources resource = Resources::from_bits(1 << number);
    return number == esp_number ? resource | Resource::explicit_esp : resource;
}

class Decoder {
public:
    Decoder(std::span<const uint8_t> code, FrameBase frame) : in_(code), frame_(frame) {}

    std::optional<Instruction> decode();

private:
    OpcodeRow read_opcode();
    void read_operands(const OpcodeRow& row);
    void use(Use how, Resources resources);
    void use_register(Use how, int number, bool is_byte);
    void use_address_register(int number);
    Resources read_address(int mode, int base);
    void settle_pairing(const OpcodeRow& row);

    platform::ByteReader in_;
    FrameBase frame_;
    Instruction result_;
    uint8_t opcode_ = 0;
    bool is_word_ = false;
    bool has_prefix_ = false;
    bool has_displacement_ = false;
};

OpcodeRow Decoder::read_opcode()
{
    for (;;) {
        const OpcodeRow& row = one_byte_opcodes[opcode_ = in_.u8()];
        switch (row.layout) {
        case Layout::prefix:
        case Layout::operand_size:
            is_word_ |= row.layout == Layout::operand_size;
            has_prefix_ = true;
            result_.uses |= row.uses;
            result_.defs |= row.defs;
            continue;
        case Layout::two_byte: return two_byte_opcodes[opcode_ = in_.u8()];
        case Layout::group: return group_row(opcode_, platform::ByteReader(in_).u8() >> 3 & 7);
        case Layout::x87: return x87_row(opcode_, platform::ByteReader(in_).u8());
        default: return row;
        }
    }
}

void Decoder::use(Use how, Resources resources)
{
    if (how == Use::read || how == Use::update)
        result_.uses |= resources;
    if (how == Use::write || how == Use::update)
        result_.defs |= resources;
}

// Writing a part of a register keeps the rest of it.
void Decoder::use_register(Use how, int number, bool is_byte)
{
    use(how == Use::write && (is_byte || is_word_) ? Use::update : how,
        register_resource(is_byte ? number % 4 : number));
}

void Decoder::use_address_register(int number)
{
    result_.uses |= register_resource(number);
    result_.address_registers |= register_resource(number);
}

// Returns the memory that the address may lie in.
Resources Decoder::read_address(int mode, int base)
{
    int index = no_index;
    if (base == sib_follows) {
        uint8_t sib = in_.u8();
        base = sib & 7;
        index = sib >> 3 & 7;
    }
    bool is_absolute = mode == 0 && base == no_base;
    has_displacement_ = is_absolute || mode != 0;
    in_.skip(is_absolute || mode == long_displacement_mode ? 4 : mode);

    if (!is_absolute)
        use_address_register(base);
    if (index != no_index) {
        use_address_register(index);
        return any_memory;
    }
    if (is_absolute)
        return Resource::static_memory;
    bool is_frame = base == esp_number || (base == ebp_number && frame_ == FrameBase::ebp);
    return is_frame ? Resource::frame_memory : any_memory;
}

void Decoder::read_operands(const OpcodeRow& row)
{
    if (row.layout == Layout::register_in_opcode) {
        use_register(row.rm, opcode_ & 7, row.is_byte);
    } else if (row.layout == Layout::absolute_address) {
        use(row.rm, read_address(0, no_base));
        use_register(row.reg, 0, row.is_byte);
    } else if (row.layout == Layout::modrm) {
        uint8_t modrm = in_.u8();
        use_register(row.reg, modrm >> 3 & 7, row.is_byte);
        if (modrm >> 6 == register_mode) {
            use_register(row.rm, modrm & 7, row.is_byte || row.has_byte_rm);
        } else {
            use(row.rm, read_address(modrm >> 6, modrm & 7));
            result_.cycles += row.memory_cycles;
        }
    }

    int operand_size = row.is_byte ? 1 : is_word_ ? 2 : 4;
    in_.skip(row.immediate == Immediate::operand_size ? operand_size : static_cast<int>(row.immediate));
}

void Decoder::settle_pairing(const OpcodeRow& row)
{
    if (has_prefix_)
        result_.properties.clear(Property::pairs_in_v);
    if (has_displacement_ && row.immediate != Immediate::none)
        result_.properties.clear(pairs_anywhere);
}

std::optional<Instruction> Decoder::decode()
{
    OpcodeRow row = read_opcode();
    if (row.layout == Layout::undecodable)
        return std::nullopt;
    result_.uses |= row.uses;
    result_.defs |= row.defs;
    result_.properties = row.properties;
    result_.cycles = row.cycles;
    result_.latency = row.latency;
    read_operands(row);
    settle_pairing(row);

    if (is_word_ && opcode_ == convert_to_double)
        result_.uses |= Resource::edx;
    // What lies below the stack pointer is not the function's, so moving that makes or ends frame memory.
    if (result_.defs.has(Resource::explicit_esp))
        result_.defs |= Resource::frame_memory;
    result_.length = static_cast<uint8_t>(in_.position());
    return in_.ok() ? std::optional(result_) : std::nullopt;
}

} // namespace

std::optional<Instruction> decode_instruction(std::span<const uint8_t> code, FrameBase frame)
{
    return Decoder(code, frame).decode();
}

} // namespace qz::backend::pentium
