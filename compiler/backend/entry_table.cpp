// The two fillings of the entry table.
#include "compiler/backend/entry_table.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/backend/tree/function.h"
#include "compiler/backend/tree/statement_builder.h"
#include "compiler/core/base/state.h"

namespace qz {
namespace {

// What the empty handlers hand out. Nothing ever writes to it.
constinit const backend::Statement codegen_stub_placeholder{};

// Converts to a handler of any signature that does nothing.
struct EmptyHandler {
    template <typename Result, typename... Arguments>
    using Handler = Result (*)(Arguments...);

    template <typename Result, typename... Arguments>
    constexpr operator Handler<Result, Arguments...>() const
    {
        return [](Arguments...) -> Result {
            if constexpr (!std::is_void_v<Result>)
                return const_cast<backend::Statement*>(&codegen_stub_placeholder);
        };
    }
};

constexpr EmptyHandler empty;

} // namespace

constexpr CodegenEntryTable codegen_entry_list = {
    .backend_begin_function = backend::backend_begin_function,
    .backend_end_function = backend::backend_end_function,
    .open_block_scope = backend::open_block_scope,
    .close_block_scope = backend::close_block_scope,
    .append_statement = backend::append_statement,
    .insert_statement_before = backend::insert_statement_before,
    .insert_statement_after = backend::insert_statement_after,
    .make_expression_statement = backend::make_expression_statement,
    .make_return = backend::make_return,
    .make_asm_statement = backend::make_asm_statement,
    .make_label = backend::make_label,
    .make_persistent_label = backend::make_persistent_label,
    .release_label = empty,
    .make_goto = backend::make_goto,
    .make_conditional_goto = backend::make_conditional_goto,
    .make_subroutine_return = backend::make_subroutine_return,
    .make_subroutine_return_value = backend::make_subroutine_return_value,
    .begin_while_loop = backend::begin_while_loop,
    .end_while_loop = backend::end_while_loop,
    .begin_for_loop = backend::begin_for_loop,
    .end_for_loop = backend::end_for_loop,
    .make_switch = backend::make_switch,
    .end_switch = backend::end_switch,
    .declare_local = backend::declare_local,
    .emit_initializer_value = emit_initializer_value,
    .define_symbol_label = define_symbol_label,
};

constexpr CodegenEntryTable codegen_stub_list = {
    empty, empty, empty, empty, empty, empty, empty, empty, empty, empty, empty, empty, empty,
    empty, empty, empty, empty, empty, empty, empty, empty, empty, empty, empty, empty, empty,
};

constinit CodegenEntryTable codegen_entry_table = codegen_stub_list;

namespace {

// Each client of the library selects its own filling; a fresh one starts with the empty handlers, never with nulls.
StateRegion entry_table_region{codegen_entry_table};
const bool entry_table_starts_empty = (
    entry_table_region.construct = [](void* place) { new (place) CodegenEntryTable(codegen_stub_list); }, true);

} // namespace

void fill_statement_entries(const CodegenEntryTable& source)
{
    CodegenEntryTable filled = source;
    filled.declare_local = codegen_entry_table.declare_local;
    filled.emit_initializer_value = codegen_entry_table.emit_initializer_value;
    filled.define_symbol_label = codegen_entry_table.define_symbol_label;
    codegen_entry_table = filled;
}

} // namespace qz
