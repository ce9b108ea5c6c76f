// Automation tables. An entry names a member and describes its signature by variant codes, which the library needs to
// unpack the arguments of a call.
#include "compiler/unit/tables/automation_tables.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/tables/pascal_type_info.h"
#include "compiler/unit/tables/type_descriptors.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace qz {

namespace {

constexpr uint32_t entry_size = 20;
constexpr uint32_t called_through_slot = 8;
constexpr uint8_t by_reference = 0x80;

constexpr std::pair<TypeKind, uint8_t> basic_codes[] = {
    {TypeKind::void_type, 0},      {TypeKind::short_type, 2},  {TypeKind::int_type, 3},
    {TypeKind::float_type, 4},     {TypeKind::double_type, 5}, {TypeKind::unsigned_short, 11},
    {TypeKind::unsigned_char, 17},
};

constexpr std::pair<std::string_view, uint8_t> class_codes[] = {
    {"Currency", 6},    {"TDateTime", 7},        {"WideString", 8},    {"Variant", 12},
    {"OleVariant", 12}, {"OstrelInterface", 13}, {"DynamicArray", 13}, {"AnsiString", 72},
};

// The ids of the classes whose records have been written.
struct DispatchIds {
    std::unordered_map<const TypeRecord*, std::vector<int32_t>> by_class;
};

DispatchIds dispatch_ids;
const StateRegion dispatch_ids_region{dispatch_ids};

template <class Table, class Key>
std::optional<uint8_t> find_code(const Table& table, Key key)
{
    for (const auto& [listed, code] : table) {
        if (listed == key)
            return code;
    }
    return std::nullopt;
}

std::optional<uint8_t> variant_type_code(const TypeRecord* type)
{
    if (type->is_pointer_or_reference()) {
        std::optional<uint8_t> target = variant_type_code(type->base);
        return target ? std::optional<uint8_t>(*target | by_reference) : std::nullopt;
    }
    if (type->has_model(ClassModel::pascal_return))
        return find_code(class_codes, library_class_name(type));
    return find_code(basic_codes, type->kind);
}

TypeRecord* first_base(const TypeRecord* class_type)
{
    return class_type->bases() ? class_type->bases()->base : nullptr;
}

} // namespace

AutomationTable::AutomationTable(TypeRecord* class_type) : class_type_(class_type)
{
    for (const TypeRecord* base = first_base(class_type); base; base = first_base(base)) {
        for (int32_t dispid : dispatch_ids.by_class[base])
            highest_dispid_ = std::max(highest_dispid_, dispid);
    }
    for (SymbolRecord* member = class_type->members(); member; member = member->next_member) {
        if (member->has(MemberFlag::automated) && (member->is_function() || member->is_property()))
            add_member(member);
    }
    for (const Entry& entry : entries_)
        dispatch_ids.by_class[class_type].push_back(entry.dispid);
}

int32_t AutomationTable::choose_dispid(const SymbolRecord* member)
{
    int32_t dispid = member->is_property() ? member->property->dispid : member->dispid;
    if (dispid == 0)
        return ++highest_dispid_;
    if (dispid > highest_dispid_)
        return highest_dispid_ = dispid;

    if (auto other = std::ranges::find(entries_, dispid, &Entry::dispid); other != entries_.end())
        report_error(Message::dispid_already_used, dispid, symbol_text(other->member));
    for (const TypeRecord* base = first_base(class_type_); base; base = first_base(base)) {
        if (std::ranges::count(dispatch_ids.by_class[base], dispid) != 0)
            report_error(Message::dispid_already_used, dispid, class_name_text(base));
    }
    return dispid;
}

void AutomationTable::add_member(SymbolRecord* member)
{
    ScopedValue line{lexer.message_line, member->line};
    Entry entry{member, member, Use::method, choose_dispid(member), static_cast<uint32_t>(bytes_.size()), 0};
    std::string_view name = member->name->view().substr(0, UINT8_MAX);
    bytes_.push_back(static_cast<uint8_t>(name.size()));
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    if (member->is_function()) {
        add_entry(entry);
        return;
    }

    const PropertyRecord& property = *member->property;
    if (!property.read && !property.write)
        report_error(Message::dispid_needs_accessor);
    for (auto [accessor, use] : {std::pair{property.read, Use::read}, std::pair{property.write, Use::write}}) {
        entry.function = accessor;
        entry.use = use;
        if (accessor && accessor->is_function())
            add_entry(entry);
    }
}

void AutomationTable::add_entry(Entry entry)
{
    entry.signature = static_cast<uint32_t>(bytes_.size());
    const ParameterNode* parameter = skip_hidden_parameters(entry.function->type->parameters);
    bytes_.push_back(variant_type_code(entry.function->type->return_type()).value_or(0));
    bytes_.push_back(static_cast<uint8_t>(count_parameters(parameter)));
    for (; parameter; parameter = parameter->next)
        bytes_.push_back(variant_type_code(parameter->type).value_or(0));
    entries_.push_back(entry);
}

uint32_t AutomationTable::size() const
{
    return static_cast<uint32_t>(target_int_size + entries_.size() * entry_size + bytes_.size());
}

// The newest entry comes first.
void AutomationTable::emit(SymbolRecord* record, uint32_t offset) const
{
    uint32_t bytes_offset = offset + size() - static_cast<uint32_t>(bytes_.size());
    emit_data_dword(static_cast<uint32_t>(entries_.size()));
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        bool is_virtual = entry->function->virtual_index > 0;
        emit_data_dword(entry->dispid);
        emit_symbol_address(record, static_cast<int32_t>(bytes_offset + entry->name));
        emit_data_dword(static_cast<uint32_t>(entry->use) | (is_virtual ? called_through_slot : 0));
        emit_symbol_address(record, static_cast<int32_t>(bytes_offset + entry->signature));
        if (is_virtual) {
            emit_data_dword(entry->function->virtual_index);
        } else {
            require_function_address(entry->function);
            emit_address_or_null(entry->function);
        }
    }
    emit_data_bytes(bytes_);
}

bool type_has_variant_code(const TypeRecord* type)
{
    return variant_type_code(type).has_value();
}

} // namespace qz
