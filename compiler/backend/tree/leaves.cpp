// The leaves that stand for the front end's symbols and for the routines of the run-time library.
#include "compiler/backend/tree/leaves.h"

#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/core/base/state.h"
#include "compiler/unit/queries/symbol_queries.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace qz::backend {
namespace {

struct LeafState {
    std::unordered_map<std::string_view, Leaf*> helpers;
    uint32_t argument_temporary_count = 0;
};

LeafState leaves;
const StateRegion leaves_region{leaves};

using enum PseudoRegister;
constexpr PseudoRegister registers_by_key[] = {eax, ah,  edx, dh, ebx, bh, ecx, ch, esi,  edi,
                                               ebp, esp, es,  ds, cs,  ss, fs,  gs, ds_si};
constexpr int flags_key = -1;

struct ThreadCell {
    std::string_view name;
    int32_t offset;
};

constexpr ThreadCell thread_cells[] = {{"_Exception_list", 0}, {"__StackBase", 4}, {"_TLS_array", 44}};

constexpr std::string_view division_flaw_flag = "__fdivflag";

void classify_static_object(Leaf& leaf)
{
    if (leaf.symbol == default_data_symbol())
        leaf.op = Op::string_pool;
    if (leaf.storage != LeafStorage::external)
        return;
    for (const ThreadCell& cell : thread_cells) {
        if (leaf.name == cell.name) {
            leaf.op = Op::thread_cell;
            leaf.offset = cell.offset;
        }
    }
}

} // namespace

Leaf* symbol_leaf_node(SymbolRecord* named)
{
    SymbolRecord* symbol = named->storage();
    if (symbol->leaf)
        return &symbol->leaf->as<Leaf>();

    bool is_function = !symbol->type || symbol->type->is_function();
    Leaf* leaf = new_lasting_node<Leaf>(is_function ? Op::function : Op::variable);
    if (symbol->type)
        leaf->type = backend_type_of(symbol->type);
    leaf->symbol = symbol;
    leaf->name = symbol_name_or_default(symbol);
    leaf->traits = LeafFlag::in_memory | LeafFlag::placed;

    SymbolKind linkage = symbol_linkage_class(symbol);
    if (linkage == SymbolKind::global || linkage == SymbolKind::external || linkage == SymbolKind::intrinsic) {
        leaf->storage = LeafStorage::external;
        leaf->traits.set(LeafFlag::is_public);
    }
    if (!is_function)
        classify_static_object(*leaf);

    attach_object_name(named, leaf);
    return leaf;
}

Leaf* runtime_helper_leaf(std::string_view name)
{
    if (auto known = leaves.helpers.find(name); known != leaves.helpers.end())
        return known->second;

    // Declared like a C function, the name gets its underscore back in the object module.
    SymbolRecord* symbol =
        name.starts_with('_') ? declare_runtime_extern(name.substr(1)) : declare_runtime_extern_raw(name);
    Leaf* leaf = symbol_leaf_node(symbol);
    if (name == division_flaw_flag) {
        leaf->op = Op::variable;
        leaf->type = &types::uint8;
    }
    leaves.helpers.emplace(arena_text(name), leaf);
    return leaf;
}

Leaf* frame_leaf(SymbolRecord* symbol)
{
    if (symbol->leaf)
        return &symbol->leaf->as<Leaf>();

    Leaf* leaf = new_node<Leaf>(Op::variable, backend_type_of(symbol->type));
    leaf->storage = LeafStorage::frame;
    leaf->symbol = symbol;
    leaf->name = symbol_name_or_default(symbol);
    if (leaf->name.empty() || symbol->is_temporary())
        leaf->origin = LeafOrigin::temporary;
    if (symbol->has(SymbolFlag::is_volatile)) {
        leaf->flags.set(NodeFlag::is_volatile);
        leaf->traits.set(LeafFlag::in_memory);
    }
    symbol->leaf = leaf;
    current_function.locals.push_back(leaf);
    return leaf;
}

Leaf* new_argument_temporary(SymbolRecord* symbol)
{
    Leaf* leaf = new_lasting_node<Leaf>(Op::variable, backend_type_of(symbol->type));
    leaf->storage = LeafStorage::argument_temporary;
    leaf->origin = LeafOrigin::temporary;
    leaf->traits = LeafFlag::in_memory;
    leaf->symbol = symbol;
    leaf->name = arena_text("?t" + std::to_string(++leaves.argument_temporary_count));
    symbol->leaf = leaf;
    current_function.argument_temporaries.push_back(leaf);
    return leaf;
}

LabelRecord* persistent_label_of(SymbolRecord* symbol)
{
    if (!symbol->leaf) {
        auto* label = new_lasting_node<LabelRecord>(Op::code_label);
        label->persistent = true;
        label->use_count = 1;
        symbol->leaf = label;
    }
    return &symbol->leaf->as<LabelRecord>();
}

Leaf* make_pseudo_register_leaf(int key, const BackendType* type)
{
    if (key < flags_key || key >= std::ssize(registers_by_key) || type->is_floating())
        internal_error();

    Leaf* leaf = new_node<Leaf>(Op::pseudo_register, type);
    leaf->pseudo = key == flags_key ? PseudoRegister::flags : registers_by_key[key];
    return leaf;
}

int register_key(Register reg)
{
    auto* entry = std::find(std::begin(registers_by_key), std::end(registers_by_key), static_cast<PseudoRegister>(reg));
    return static_cast<int>(entry - registers_by_key);
}

} // namespace qz::backend
