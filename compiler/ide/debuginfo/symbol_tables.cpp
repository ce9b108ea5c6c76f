// Lookups by name and by address. The global symbols were hashed at load; a unit's procedures, data and blocks are
// read from its symbols the first time a query touches the unit, in one walk that follows the records' lengths and
// nesting, so that no link read from the file can lead it astray.
#include "compiler/decl/names/demangler.h"
#include "compiler/ide/debuginfo/debug_names.h"
#include "compiler/ide/debuginfo/debug_reader.h"
#include "compiler/ide/debuginfo/slot_selection.h"
#include "compiler/ide/debuginfo/symbol_records.h"
#include "platform/debug_format.h"

#include <algorithm>

namespace qz::debuginfo {
namespace {

namespace layout = debug_format::image;
using Kind = debug_format::SymbolRecordKind;
using platform::ByteReader;

constexpr size_t bucket_count = 7168;

bool is_procedure(Kind kind)
{
    return kind == Kind::local_procedure || kind == Kind::global_procedure || kind == Kind::thunk;
}

} // namespace

bool DebugReader::names_equal(std::string_view a, std::string_view b) const
{
    const bool ignore_case = current_unit_ && current_unit_->language >= 2;
    return ignore_case ? equal_ignoring_case(a, b) : a == b;
}

const DebugSymbol* DebugReader::find_global_symbol(LookupKey key, std::string_view name) const
{
    if (!current_ || !current_->has_symbols || current_->buckets.empty())
        return nullptr;
    const NameHash hash = debug_name_hash(name);
    const std::string_view base = name.substr(0, hash.base_length);
    const auto matches_class = [&](const DebugSymbol& symbol) {
        return key == LookupKey::name_space ? symbol.has(symbol_flag::name_space) : class_matches(symbol, key);
    };
    for (bool exact : {true, false}) {
        if (!exact && current_->names_compare_exactly)
            break;
        for (const DebugSymbol* symbol = current_->buckets[hash.hash % bucket_count]; symbol;
             symbol = symbol->hash_link) {
            const std::string_view other = name_base(debug_name(symbol->name));
            if ((exact ? other == base : equal_ignoring_case(other, base)) && matches_class(*symbol))
                return symbol;
        }
    }
    return nullptr;
}

uint32_t DebugReader::getSymbolAddress(int slot, std::string_view name)
{
    SlotSelection selection(*this, slot);
    const DebugSymbol* symbol = find_global_symbol(LookupKey::ordinary, name);
    return symbol && !symbol->has(symbol_flag::type_name) ? symbol->value : 0;
}

std::vector<const DebugSymbol*> DebugReader::global_list() const
{
    std::vector<const DebugSymbol*> list;
    if (current_)
        for (const DebugSymbol* symbol : current_->ordinary)
            if (!symbol->has(symbol_flag::overload))
                list.push_back(symbol);
    return list;
}

std::span<DebugSymbol* const> DebugReader::global_typedefs() const
{
    return current_ ? std::span<DebugSymbol* const>(current_->typedefs) : std::span<DebugSymbol* const>();
}

const DebugSymbol* DebugReader::global_symbol_by_address(uint32_t address) const
{
    if (!current_ || current_->ordinary.empty())
        return nullptr;
    const auto& list = current_->ordinary;
    auto after = std::upper_bound(list.begin(), list.end(), address,
                                  [](uint32_t value, const DebugSymbol* symbol) { return value < symbol->value; });
    return after == list.begin() ? nullptr : *(after - 1);
}

void DebugReader::read_unit_symbols(CompileUnitRecord& unit)
{
    if (unit.tables_read)
        return;
    unit.tables_read = true;
    if (unit.symbols_size == 0 || unit.slot < 0)
        return;
    SlotSelection selection(*this, unit.slot);
    if (!selection.module())
        return;
    auto bytes = selection.module()->file.read(unit.symbols_position, unit.symbols_size);
    if (!bytes)
        return;
    unit.symbols = std::move(*bytes);

    std::vector<ProcedureEntry*> open;
    int depth = 0;
    for (uint32_t offset = 4; auto record = record_at(unit.symbols, offset);) {
        offset = record->next;
        ByteReader& in = record->body;
        if (record->kind == Kind::end) {
            if (depth > 0 && --depth == 0 && !open.empty()) {
                open.back()->end_offset = record->offset;
                open.pop_back();
            }
            continue;
        }
        if (opens_scope(record->kind)) {
            if (depth++ == 0 && is_procedure(record->kind)) {
                auto procedure = std::make_unique<ProcedureEntry>();
                procedure->record_offset = record->offset;
                procedure->end_offset = static_cast<uint32_t>(unit.symbols.size());
                procedure->kind = static_cast<uint16_t>(record->kind);
                procedure->unit = &unit;
                in.skip(12);
                if (record->kind == Kind::thunk) {
                    const uint32_t start = in.u32();
                    const uint16_t segment = in.u16();
                    const uint16_t length = in.u16();
                    in.skip(1);
                    procedure->name = in.u32();
                    procedure->start = segment_address(start, segment);
                    procedure->end = procedure->start + std::max<uint16_t>(length, 1) - 1;
                } else {
                    const uint32_t length = in.u32();
                    in.skip(8);
                    const uint32_t start = in.u32();
                    const uint16_t segment = in.u16();
                    in.skip(2);
                    procedure->type = qualify(in.u32());
                    procedure->name = in.u32();
                    procedure->browse_offset = in.u32();
                    procedure->start = segment_address(start, segment);
                    procedure->end = procedure->start + std::max<uint32_t>(length, 1) - 1;
                }
                if (procedure->name > debug_name_count())
                    procedure->name = 0;
                if (in.ok()) {
                    open.push_back(procedure.get());
                    unit.procedures.push_back(std::move(procedure));
                }
            }
            continue;
        }
        if (depth != 0)
            continue;
        switch (record->kind) {
        case Kind::compile:
            in.u8();
            unit.language = in.u8();
            if (unit.language >= 2)
                current_->names_compare_exactly = false;
            break;
        case Kind::using_list:
            unit.using_count = in.u16();
            unit.using_offset = record->offset + 6;
            if (unit.using_count > in.remaining() / 4)
                unit.using_count = 0;
            break;
        case Kind::constant: {
            DataEntry entry;
            entry.record_offset = record->offset;
            entry.type = qualify(in.u32());
            entry.name = in.u32();
            entry.browse_offset = in.u32();
            entry.address = debug_format::read_numeric(in);
            entry.flags = symbol_flag::constant;
            if (in.ok())
                unit.data.push_back(entry);
            break;
        }
        case Kind::local_data: {
            DataEntry entry;
            entry.record_offset = record->offset;
            const uint32_t offset = in.u32();
            const uint16_t segment = in.u16();
            const bool is_thread_local = in.u16() & debug_format::thread_local_data_flag;
            entry.type = qualify(in.u32());
            entry.name = in.u32();
            entry.browse_offset = in.u32();
            entry.address = is_thread_local ? offset : segment_address(offset, segment);
            entry.flags = is_thread_local ? symbol_flag::thread_local_variable : 0;
            if (in.ok())
                unit.data.push_back(entry);
            break;
        }
        default: break;
        }
    }
    for (DataEntry& entry : unit.data)
        if (entry.name > debug_name_count())
            entry.name = 0;
}

void DebugReader::free_unit_symbols(CompileUnitRecord& unit)
{
    unit.procedures.clear();
    unit.data.clear();
    unit.symbols.clear();
    unit.tables_read = false;
}

ProcedureEntry* DebugReader::procedure_for_address(uint32_t address)
{
    CompileUnitRecord* unit = unit_for_address(address);
    if (!unit)
        return nullptr;
    read_unit_symbols(*unit);
    for (auto& procedure : unit->procedures)
        if (procedure->start <= address && address <= procedure->end)
            return procedure.get();
    return nullptr;
}

// Blocks become children of the scope that holds them; a thunk is the root only of a tree that has none.
void DebugReader::build_block_tree(ProcedureEntry& procedure)
{
    const CompileUnitRecord& unit = *procedure.unit;
    uint16_t segment = 0;
    BlockNode* current = nullptr;
    int skipping = 0; // the depth inside a procedure or thunk nested in this one, which is passed over
    for (uint32_t offset = procedure.record_offset; auto record = record_at(unit.symbols, offset);) {
        offset = record->next;
        ByteReader& in = record->body;
        if (!procedure.tree) {
            procedure.tree = std::make_unique<BlockNode>();
            procedure.tree->procedure = &procedure;
            procedure.tree->record_offset = procedure.record_offset;
            procedure.tree->start = procedure.start;
            procedure.tree->end = procedure.end;
            current = procedure.tree.get();
            if (record->kind != Kind::thunk) {
                in.skip(28);
                segment = in.u16();
            }
            continue;
        }
        if (skipping > 0) {
            skipping += opens_scope(record->kind) ? 1 : record->kind == Kind::end ? -1 : 0;
            continue;
        }
        if (record->kind == Kind::end) {
            if (current == procedure.tree.get())
                break;
            current = current->parent;
        } else if (record->kind == Kind::block) {
            in.skip(8);
            const uint32_t length = in.u32();
            const uint32_t start = segment_address(in.u32(), segment);
            auto block = std::make_unique<BlockNode>();
            block->parent = current;
            block->procedure = &procedure;
            block->record_offset = record->offset;
            block->start = start;
            block->end = start + std::max<uint32_t>(length, 1) - 1;
            current = current->children.emplace_back(std::move(block)).get();
        } else if (opens_scope(record->kind)) {
            skipping = 1;
        }
    }
}

BlockNode* DebugReader::innermost_block(uint32_t address, ProcedureEntry& procedure)
{
    if (!procedure.tree)
        build_block_tree(procedure);
    BlockNode* node = procedure.tree.get();
    while (node) {
        BlockNode* inner = nullptr;
        for (auto& child : node->children) {
            if (child->start > address)
                break;
            if (child->end < address)
                continue;
            inner = child.get();
            break;
        }
        if (!inner)
            return node;
        node = inner;
    }
    return node;
}

DebugSymbol DebugReader::symbol_from_procedure(const ProcedureEntry& procedure) const
{
    DebugSymbol symbol;
    symbol.record_position = procedure.unit->symbols_position + procedure.record_offset;
    symbol.type = procedure.type;
    symbol.name = procedure.name;
    symbol.browse_offset = procedure.browse_offset;
    symbol.kind_flags = symbol_flag::table | symbol_flag::procedure;
    symbol.value = procedure.start;
    return symbol;
}

const DebugSymbol* DebugReader::symbol_for_address(uint32_t address, uint32_t thunk_words[2], bool* is_thunk)
{
    if (thunk_words)
        thunk_words[0] = thunk_words[1] = 0;
    if (is_thunk)
        *is_thunk = false;
    module_for_address(address);
    const DebugSymbol* global = global_symbol_by_address(address);
    if (global && global->value == address)
        return global;
    if (ProcedureEntry* procedure = procedure_for_address(address)) {
        scratch_ = symbol_from_procedure(*procedure);
        if (procedure->kind == uint16_t(Kind::thunk))
            if (auto record = record_at(procedure->unit->symbols, procedure->record_offset)) {
                record->body.skip(20);
                const uint8_t ordinal = record->body.u8();
                record->body.u32();
                const uint32_t first = record->body.u32(), second = record->body.u32();
                if (ordinal == uint8_t(debug_format::ThunkKind::virtual_call) && record->body.ok()) {
                    if (is_thunk)
                        *is_thunk = true;
                    if (thunk_words) {
                        thunk_words[0] = second;
                        thunk_words[1] = first;
                    }
                }
            }
        return &scratch_;
    }
    return global;
}

const DebugSymbol* DebugReader::symbol_at_address(uint32_t address)
{
    module_for_address(address);
    const DebugSymbol* global = global_symbol_by_address(address);
    if (global && global->value == address)
        return global;
    if (!current_)
        return global;
    for (auto& unit : current_->units) {
        const bool holds = std::ranges::any_of(unit->segments, [&](const SegmentEntry& segment) {
            return segment.start <= address && address - segment.start < segment.length;
        });
        if (!holds)
            continue;
        read_unit_symbols(*unit);
        for (auto& procedure : unit->procedures)
            if (procedure->start <= address && address <= procedure->end) {
                if (procedure->kind == uint16_t(Kind::thunk))
                    return nullptr;
                scratch_ = symbol_from_procedure(*procedure);
                return &scratch_;
            }
        const DataEntry* nearest = nullptr;
        for (const DataEntry& entry : unit->data)
            if (!(entry.flags & (symbol_flag::constant | symbol_flag::thread_local_variable)) &&
                entry.address <= address && (!nearest || entry.address > nearest->address))
                nearest = &entry;
        if (nearest) {
            scratch_ = DebugSymbol{};
            scratch_.record_position = unit->symbols_position + nearest->record_offset;
            scratch_.type = nearest->type;
            scratch_.name = nearest->name;
            scratch_.browse_offset = nearest->browse_offset;
            scratch_.kind_flags = nearest->flags | 1;
            scratch_.value = nearest->address;
            return &scratch_;
        }
    }
    return global;
}

std::optional<std::string> DebugReader::queryProcedureSymbol(uint32_t address)
{
    const int saved = current_slot_;
    std::optional<std::string> text;
    const DebugSymbol* symbol = module_for_address(address) ? symbol_at_address(address) : nullptr;
    if (symbol && symbol->value == address && symbol->has(symbol_flag::procedure)) {
        if (symbol->record_position != 0)
            if (const auto record = current_->file.read(symbol->record_position, 48)) {
                const uint16_t length = platform::load<uint16_t>(&(*record)[0]);
                const auto kind = static_cast<Kind>(platform::load<uint16_t>(&(*record)[2]));
                if (kind == Kind::global_procedure && length > layout::procedure_fixed_length)
                    if (const auto name = current_->file.read(symbol->record_position + 48, 1))
                        if (const auto chars = current_->file.read(symbol->record_position + 49, (*name)[0]);
                            chars && (*name)[0] <= length - layout::procedure_fixed_length - 1)
                            text = std::string(platform::as_text(*chars));
            }
        // A procedure known by no other name is shown by the name of its record.
        if (!text && symbol->name != 0)
            text = debug_name_display(symbol->name);
    }
    restore_selection(saved);
    return text;
}

std::optional<std::pair<uint16_t, int32_t>> DebugReader::saved_registers(const ProcedureEntry& procedure)
{
    const CompileUnitRecord& unit = *procedure.unit;
    const auto end = record_at(unit.symbols, procedure.end_offset);
    if (!end || end->kind != Kind::end)
        return std::nullopt;
    auto record = record_at(unit.symbols, end->next);
    if (!record || record->kind != Kind::saved_registers)
        return std::nullopt;
    const uint16_t mask = record->body.u16();
    const auto offset = static_cast<int32_t>(record->body.u32());
    return std::pair(mask, offset);
}

void DebugReader::resolve_symbol_address(DebugSymbol& symbol)
{
    if (symbol.value < layout::unresolved_value)
        return;
    const std::string dll = debug_name_display(symbol.value & 0xFFFF);
    const std::string name(debug_name(symbol.name));
    uint32_t address = find_export_address(dll, name);
    if (address == 0)
        address = find_export_address(dll, "_" + name);
    if (address != 0) {
        symbol.value = address;
        symbol.kind_flags |= symbol_flag::from_export;
    }
}

uint32_t DebugReader::find_export_address(std::string_view dll_name, std::string_view symbol_name)
{
    if (!services.export_address)
        return 0;
    for (int slot = 0; slot < slot_count; ++slot) {
        const DebugModule* module = slots_[slot].get();
        if (!module)
            continue;
        const std::string_view file = module->file_name;
        const std::string_view reduced = file.substr(file.find_last_of("/\\:") + 1);
        if (!equal_ignoring_case(reduced, dll_name))
            continue;
        uint32_t address = services.export_address(slot, symbol_name);
        if (address == 0 && !symbol_name.starts_with('@')) {
            std::string mangled = "@";
            for (size_t i = 0; i < symbol_name.size(); ++i) {
                if (symbol_name.substr(i, 2) == "::") {
                    mangled += '@';
                    ++i;
                } else {
                    mangled += symbol_name[i];
                }
            }
            address = services.export_address(slot, mangled);
        }
        return address;
    }
    return 0;
}

std::optional<DebugSymbol> DebugReader::lookup_in_other_modules(OtherModules where, std::string_view name)
{
    const int saved = current_slot_;
    const std::string key(name);
    std::optional<DebugSymbol> found;
    // A C function is exported under its decorated name, with "_" in front, as an import of it is resolved.
    const auto export_address = [&](int slot) -> uint32_t {
        if (!services.export_address)
            return 0;
        const uint32_t address = services.export_address(slot, name);
        return address || name.starts_with('@') ? address : services.export_address(slot, "_" + key);
    };
    const auto export_symbol = [&](int slot) -> std::optional<DebugSymbol> {
        const uint32_t address = export_address(slot);
        if (address == 0)
            return std::nullopt;
        DebugSymbol symbol;
        symbol.kind_flags = symbol_flag::table | symbol_flag::procedure;
        symbol.value = address;
        return symbol;
    };
    if (where == OtherModules::exports) {
        if (const auto known = export_status_.find(key); known != export_status_.end()) {
            if (known->second < 0 || !(found = export_symbol(known->second)))
                return std::nullopt;
            select_debug_module(known->second);
            return found;
        }
    }
    for (int slot = 0; slot < slot_count && !found; ++slot) {
        if (!slots_[slot] || !slots_[slot]->active)
            continue;
        if (where == OtherModules::exports) {
            if ((found = export_symbol(slot))) {
                export_status_[key] = slot;
                select_debug_module(slot);
            }
        } else if (slot != saved && slots_[slot]->has_symbols) {
            select_debug_module(slot);
            if (const DebugSymbol* symbol = find_global_symbol(LookupKey::ordinary, name))
                found = *symbol;
        }
    }
    if (where == OtherModules::exports && !found)
        export_status_[key] = -1;
    if (!found)
        restore_selection(saved);
    return found;
}

// The slots of the address table are filled in by the system when the image is loaded, so the import's name comes
// from the lookup table, which holds for the same slot the hint and name, or the ordinal.
std::optional<std::string> DebugReader::import_slot_name(size_t buffer_size, uint32_t address)
{
    constexpr uint32_t descriptor_size = 20;
    constexpr size_t longest_import_name = 255;
    if (!current_ || !services.read_memory)
        return std::nullopt;
    // The range read when the running image was loaded spares reading its headers for every other address.
    if (current_->import_end > current_->import_start &&
        (address < current_->import_start || address > current_->import_end))
        return std::nullopt;
    const uint32_t base = current_->image_base;
    std::array<uint8_t, 64> dos{};
    std::array<uint8_t, 120 + 16> headers{};
    if (!services.read_memory(base, dos) || !services.read_memory(base + platform::load<uint32_t>(&dos[60]), headers))
        return std::nullopt;
    const uint32_t start = base + platform::load<uint32_t>(&headers[128]);
    const uint32_t size = platform::load<uint32_t>(&headers[132]);
    if (address < start || address - start > size || size > 0x1000000)
        return std::nullopt;
    platform::Bytes table(size);
    if (!services.read_memory(start, table))
        return std::nullopt;
    const auto text_at = [&](uint32_t at, size_t limit) {
        std::string text;
        for (uint8_t c = 0; text.size() < limit && services.read_memory(at + uint32_t(text.size()), {&c, 1}) && c;)
            text += static_cast<char>(c);
        return text;
    };
    for (uint32_t entry = 0; entry + descriptor_size <= size; entry += descriptor_size) {
        const uint32_t lookup = platform::load<uint32_t>(&table[entry]);
        const uint32_t name = platform::load<uint32_t>(&table[entry + 12]);
        const uint32_t slots = platform::load<uint32_t>(&table[entry + 16]);
        if (name == 0)
            break;
        const uint32_t first = base + slots - start, names = base + lookup - start;
        if (first >= size || names >= size)
            break;
        for (uint32_t slot = 0; first + 4 * slot + 4 <= size && platform::load<uint32_t>(&table[first + 4 * slot]);
             ++slot) {
            if (start + first + 4 * slot != address)
                continue;
            std::string dll = text_at(base + name, buffer_size);
            if (dll.size() + 2 > buffer_size)
                return std::nullopt;
            dll = dll.substr(0, dll.size() >= 4 ? dll.size() - 4 : 0) + ".";
            const uint32_t hint = names + 4 * slot + 4 <= size ? platform::load<uint32_t>(&table[names + 4 * slot]) : 0;
            if (hint & 0x80000000)
                return dll + "#" + std::to_string(hint & 0xFFFF);
            std::string import = text_at(base + hint + 2, longest_import_name);
            if (import.starts_with('@'))
                if (DemangledName demangled = demangle_name(import); !demangled.text.empty())
                    import = demangled.text;
            return dll + import;
        }
    }
    return std::nullopt;
}

std::optional<std::string> DebugReader::import_stub_name(size_t buffer_size, uint32_t address)
{
    constexpr std::array<uint8_t, 2> indirect_jump = {0xFF, 0x25}; // jmp dword ptr [slot]
    std::array<uint8_t, 6> code{};
    if (!current_ || !services.read_memory || !services.read_memory(address, code) ||
        !std::equal(indirect_jump.begin(), indirect_jump.end(), code.begin()))
        return std::nullopt;
    return import_slot_name(buffer_size, platform::load<uint32_t>(&code[2]));
}

} // namespace qz::debuginfo
