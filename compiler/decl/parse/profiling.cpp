// Profiling. With -vs each function reports its number to `__profEnter`, and one table at the end of the unit gives the
// numbers their names. With -vg each function hands `_mcount` a record of its own.
#include "compiler/decl/parse/profiling.h"

#include "compiler/backend/object/object_names.h"
#include "compiler/core/base/state.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/init/static_storage.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/stmt/emit.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"

#include <vector>

namespace qz {

namespace {

struct ProfilingState {
    SegmentId segment = no_segment_id;
    SymbolRecord* mcount = nullptr;
    SymbolRecord* prof_enter = nullptr;
    SymbolRecord* unit_record = nullptr; // what `__profEnter` is told about the unit
    std::vector<SymbolRecord*> functions;
};

ProfilingState profiling;
const StateRegion profiling_region{profiling};

constexpr uint32_t function_counter_bytes = 8;
constexpr uint32_t unit_counter_bytes = 6;
constexpr size_t longest_text = 255;
constexpr SourceFileId main_source_file = 1;

SegmentId profiling_segment()
{
    if (profiling.segment == no_segment_id)
        profiling.segment = define_segment(SegmentUse::data, target_int_size, {"_PINFO", "DGROUP", "DATA"});
    return profiling.segment;
}

SymbolRecord* declare_profiler_function(std::string_view name, CallingConvention convention, ParameterNode* parameters)
{
    SymbolFlags flags = SymbolFlag::is_near | SymbolFlag::used;
    flags.set(SymbolFlag::pascal_name, convention == CallingConvention::pascal_call);
    TypeRecord* type = make_function_type_default({}, convention, parameters, void_type());
    SymbolRecord* function =
        new_symbol(intern_name(name), symbol_table.file_scope, SymbolKind::external, type, flags, no_segment);
    function->language = Language::c;
    return function;
}

ExprNode* address_of(SymbolRecord* object)
{
    return make_address_node(make_symbol_expr(object), object->type);
}

void emit_counted_text(std::string_view text)
{
    text = text.substr(0, longest_text);
    emit_data_byte(static_cast<uint8_t>(text.size()));
    for (char character : text)
        emit_data_byte(static_cast<uint8_t>(character));
}

void gen_prof_enter_call(SymbolRecord* function)
{
    if (!profiling.prof_enter) {
        profiling.unit_record = make_static_object(basic_type(TypeKind::signed_char), profiling_segment());
        ParameterNode* parameters = new_parameter(make_pointer_type(void_type()));
        parameters->next = new_parameter(unsigned_type());
        profiling.prof_enter = declare_profiler_function("__profEnter", CallingConvention::pascal_call, parameters);
    }
    profiling.functions.push_back(function);
    ExprNode* number = make_int_constant(static_cast<int64_t>(profiling.functions.size()), unsigned_type());
    emit_generated_statement(
        make_helper_call(profiling.prof_enter, prepend_call_argument(address_of(profiling.unit_record), number)));
}

void gen_mcount_call(SymbolRecord* function)
{
    if (!profiling.mcount)
        profiling.mcount = declare_profiler_function("_mcount", CallingConvention::cdecl_call,
                                                     new_parameter(make_pointer_type(void_type())));
    SymbolRecord* record = make_static_object(make_pointer_type(void_type()), profiling_segment());
    SymbolRecord* name = make_static_object(int_type(), current_segments.data);
    {
        StaticStorage storage(record);
        emit_symbol_address(name);
        reserve_data_bytes(function_counter_bytes);
    }
    {
        StaticStorage storage(name);
        emit_counted_text(object_module_name(function));
        emit_data_byte(0);
    }
    emit_generated_statement(make_helper_call(profiling.mcount, address_of(record)));
}

} // namespace

void gen_profiling_call(SymbolRecord* function)
{
    if (!(CONFIG.profile_entries || CONFIG.profile_calls) || !generates_code())
        return;
    if (CONFIG.profile_entries)
        gen_prof_enter_call(function);
    else
        gen_mcount_call(function);
}

void emit_profile_info_table()
{
    if (profiling.functions.empty())
        return;
    SymbolRecord* names = make_static_object(int_type(), current_segments.default_code);
    {
        StaticStorage storage(names);
        emit_counted_text(source_file_name_or_default(main_source_file));
        for (SymbolRecord* function : profiling.functions)
            emit_counted_text(object_module_name(function));
        emit_data_byte(0);
    }
    StaticStorage storage(profiling.unit_record);
    reserve_data_bytes(unit_counter_bytes);
    emit_data_dword(static_cast<uint32_t>(profiling.functions.size()));
    emit_symbol_address(names);
}

} // namespace qz
