// The run-time types of the Pascal-family class library that the debug information only names: a long string, a
// currency, a variant. Where the program defines the library's class, its own layout holds; where it does not (or
// the debug information keeps the class without members), the type gets the library's layout, so that its members
// can be named in expressions as the library declares them.
#include "compiler/core/lex/names.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/allocation.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/ide/evaluator.h"

namespace qz::ide {

using namespace debuginfo;

namespace {

// The debug information's primitive type of a currency.
constexpr TypeIndex currency_type_index = 4;

std::string_view without_library_namespace(std::string_view name)
{
    if (name.starts_with("System::"))
        name.remove_prefix(8);
    return name;
}

// The classes that are returned as the library returns them, like `ostrelreturn` classes.
bool returned_as_library_class(std::string_view name)
{
    for (std::string_view whole : {"AnsiString", "Currency", "Variant", "CurrencyBase", "TDateTime", "TDateTimeBase"})
        if (name == whole)
            return true;
    for (std::string_view start : {"Set<", "DynamicArray<", "OstrelInterface<"})
        if (name.starts_with(start))
            return true;
    return false;
}

} // namespace

// The library's class of that name as the program has it: its global tag, else the class whose constructor the
// program has; null when neither is there (or only the type asked for itself).
TypeRecord* DbEval32::library_class_from_program(std::string_view name, TypeIndex asked)
{
    struct Names {
        std::string_view name, tag, constructor;
    };
    static constexpr Names names[] = {
        {"AnsiString", "@System@AnsiString", "@System@AnsiString@$bctr"},
        {"Currency", "@System@Currency", "@System@Currency@$bctr"},
        {"Variant", "@System@Variant", "@System@Variant@$bctr"},
        {"ShortString", "@System@ShortString", {}}, // found by its tag alone
    };
    const Names* found = nullptr;
    for (const Names& entry : names)
        if (entry.name == name)
            found = &entry;
    if (!found)
        return nullptr;
    for (const std::string& key : {std::string(found->tag), "System::" + std::string(name)})
        if (const DebugSymbol* tag = reader_.find_global_symbol(LookupKey::tag, key);
            tag && tag->type && tag->type != asked)
            return import_debug_type(tag->type);
    if (found->constructor.empty())
        return nullptr;
    if (const DebugSymbol* constructor = reader_.find_global_symbol(LookupKey::ordinary, found->constructor);
        constructor && constructor->type && reader_.debug_type_is_member_function(constructor->type)) {
        const TypeIndex this_type = reader_.debug_type_method_this(constructor->type);
        const TypeIndex owner = reader_.debug_type_pointee(this_type);
        if (owner && owner != asked && owner != 4)
            return import_debug_type(owner);
    }
    return nullptr;
}

// The long string, currency and variant of the debug information's own kinds, as the program's class or else as a
// class of the library's layout.
TypeRecord* DbEval32::library_type(std::string_view name, TypeIndex asked)
{
    if (TypeRecord* found = library_class_from_program(name, asked))
        return found;
    const std::string key(name);
    if (auto made = library_types_.find(key); made != library_types_.end())
        return made->second;
    TypeRecord* type = make_struct_type();
    type->size = name == "AnsiString" ? 4 : name == "Currency" ? 8 : 10;
    // The currency of the library's layout is the debug information's own currency type.
    if (name == "Currency")
        type->debug_index = currency_type_index;
    type->tag = new_symbol(intern_name(key), nullptr, SymbolKind::tag, type);
    library_types_[key] = type;
    give_library_layout(type);
    return type;
}

// A class that the debug information names as one of the library's gets its place among them; one without members
// of its own gets the library's layout.
void DbEval32::give_library_layout(TypeRecord* type)
{
    const std::string_view name = without_library_namespace(type->tag ? type->tag->name->view() : "");
    if (!returned_as_library_class(name))
        return;
    type->class_info->model.set(ClassModel::pascal_return);
    if (name != "AnsiString" && name != "Currency" && name != "Variant")
        return;
    if (type->debug_index && !reader_.debug_type_is_currency(type->debug_index))
        for (const DebugSymbol& entry : reader_.field_entries(type->debug_index))
            if (!(entry.member_flags & (member_flag::base_class | member_flag::table_pointer)))
                return; // the program's own layout
    std::vector<LibraryMember>& members = library_members_[type];
    if (name == "AnsiString") {
        members = {{"Data", make_pointer_type(plain_char_type()), 0}};
        return;
    }
    if (name == "Currency") {
        // Its 64-bit units, typed so that the debug information names them as the currency they are.
        TypeRecord* units = copy_type(basic_type(TypeKind::int64));
        units->debug_index = currency_type_index;
        members = {{"Val", units, 0}};
        return;
    }
    // A variant: its type code, and eight bytes on the value that the code names.
    TypeRecord* data = make_struct_type(ClassTraits{ClassTrait::is_union});
    data->size = 8;
    data->tag = new_symbol(intern_name("VData"), nullptr, SymbolKind::tag, data);
    const auto named = [&](std::string_view class_name, TypeRecord* otherwise) {
        TypeRecord* found = library_class_type(class_name);
        return found ? found : otherwise;
    };
    TypeRecord* pointer_to_void = make_pointer_type(void_type());
    library_members_[data] = {
        {"VSmallInt", basic_type(TypeKind::short_type), 0},
        {"VInteger", int_type(), 0},
        {"VSingle", basic_type(TypeKind::float_type), 0},
        {"VDouble", basic_type(TypeKind::double_type), 0},
        {"VCurrency", library_type("Currency", 0), 0},
        {"VDate", named("TDateTimeBase", int_type()), 0},
        {"VOleStr", make_pointer_type(basic_type(TypeKind::wchar_type)), 0},
        {"VDispatch", named("IDispatch", pointer_to_void), 0},
        {"VError", int_type(), 0},
        {"VBoolean", basic_type(TypeKind::unsigned_short), 0},
        {"VUnknown", named("IUnknown", pointer_to_void), 0},
        {"VByte", basic_type(TypeKind::unsigned_char), 0},
        {"VString", library_type("AnsiString", 0), 0},
        {"VArray", named("TVarArray", pointer_to_void), 0},
        {"VPointer", pointer_to_void, 0},
    };
    library_members_[type] = {{"VType", basic_type(TypeKind::unsigned_short), 0}, {"VData", data, 8}};
}

// A set of the debug information's own kind: a class of the set's bytes, named as the set is, whose member Data
// holds them.
TypeRecord* DbEval32::import_set(TypeIndex index)
{
    const TypeView view = reader_.debug_type_record(index);
    const uint32_t size = view.u16(14);
    TypeRecord* type = make_struct_type();
    type->size = size;
    type->debug_index = index;
    const std::string name = reader_.debug_name_display(view.u32(8));
    type->tag = new_symbol(intern_name(name.empty() ? "struct" : name), nullptr, SymbolKind::tag, type);
    type->class_info->model.set(ClassModel::pascal_return);
    library_members_[type] = {{"Data", make_array_type(basic_type(TypeKind::unsigned_char), size), 0}};
    return type;
}

// A member of a class of the library's layout; null for any other name or class.
SymbolRecord* DbEval32::library_member(NameRecord* name, TypeRecord* class_type)
{
    const auto found = library_members_.find(class_type);
    if (found == library_members_.end())
        return nullptr;
    for (const LibraryMember& member : found->second) {
        if (name->view() != member.name)
            continue;
        SymbolRecord* symbol = new_symbol(name, nullptr, SymbolKind::member, member.type);
        symbol->flags.set(SymbolFlag::class_member);
        symbol->owner = class_type;
        symbol->access = Access::public_access;
        symbol->value = int32_t(member.offset);
        return symbol;
    }
    return nullptr;
}

} // namespace qz::ide
