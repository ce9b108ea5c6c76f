#include "compiler/core/target/runtime_symbols.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"

namespace qz {

RuntimeSymbols runtime_symbols;
const StateRegion runtime_symbols_region{runtime_symbols};

namespace {

constexpr uint32_t exception_frame_size = 33;

// An intrinsic's position is the `value` of its symbol, which the back end knows as `Intrinsic`.
constexpr const char* intrinsic_table[] = {"__emit__", "__abs__", "__int__", "__alloca__", "__strcmp__", "__strcpy__"};

TypeRecord* type_for_letter(char letter)
{
    switch (letter) {
    case 'v': return void_type();
    case 'i': return int_type();
    case 'u': return unsigned_type();
    case 'l': return basic_type(TypeKind::unsigned_long);
    case 't': return make_pointer_type(basic_type(TypeKind::unsigned_char));
    default: return runtime_symbols.void_pointer;
    }
}

// A signature is the result, a colon and the parameters: v void, i int, u unsigned, l unsigned long, p void *,
// t unsigned char *.
TypeRecord* make_signature_type(std::string_view signature, CallingConvention convention)
{
    ParameterNode* parameters = nullptr;
    ParameterNode** tail = &parameters;
    for (char letter : signature.substr(2)) {
        *tail = new_parameter(type_for_letter(letter));
        tail = &(*tail)->next;
    }
    return make_function_type_default({}, convention, parameters, type_for_letter(signature[0]));
}

SymbolRecord* declare_external(NameRecord* name, TypeRecord* type, SymbolFlags flags = {}, SegmentId segment = 0)
{
    return declare_symbol(name, symbol_table.file_scope, SymbolKind::external, type, flags,
                          static_cast<int16_t>(segment));
}

SymbolRecord* declare_variable(const char* name, TypeRecord* type, SymbolFlags flags = {}, SegmentId segment = 0)
{
    return declare_external(intern_name(name), type, flags, segment);
}

SymbolRecord* declare_runtime_function(NameRecord* name, std::string_view signature, Language language,
                                       CallingConvention convention = CallingConvention::cdecl_call)
{
    SymbolFlags flags = convention == CallingConvention::fastcall ? SymbolFlag::fastcall_name : SymbolFlags();
    SymbolRecord* function = declare_external(name, make_signature_type(signature, convention), flags);
    function->language = language;
    return function;
}

SymbolRecord* cxx_function(const char* name, std::string_view signature,
                           CallingConvention convention = CallingConvention::cdecl_call)
{
    return declare_runtime_function(intern_name(name), signature, Language::cxx, convention);
}

SymbolRecord* c_function(const char* name, std::string_view signature,
                         CallingConvention convention = CallingConvention::cdecl_call)
{
    return declare_runtime_function(intern_name(name), signature, Language::c, convention);
}

SymbolRecord* allocation_function(NameRecord* name, std::string_view signature)
{
    SymbolRecord* function = declare_runtime_function(name, signature, Language::cxx);
    function->flags.set(SymbolFlag::predeclared);
    function->special_kind = SpecialKind::operator_function;
    return function;
}

SymbolRecord* overload_of(SymbolRecord* first, std::string_view signature)
{
    SymbolRecord* overload = copy_symbol(first);
    overload->type = make_signature_type(signature, CallingConvention::cdecl_call);
    first->next_overload = overload;
    return overload;
}

TypeRecord* opaque_record(uint32_t size)
{
    TypeRecord* type = make_struct_type();
    type->size = size;
    return type;
}

void declare_object_support(RuntimeSymbols& r)
{
    r.char_pointer = make_pointer_type(plain_char_type());
    r.char_pointer_pointer = make_pointer_type(r.char_pointer);
    r.one_word_record = opaque_record(target_int_size);
    r.two_word_record = opaque_record(2 * target_int_size);
    r.three_word_record = opaque_record(3 * target_int_size);

    r.operator_new = allocation_function(keyword_name(TokenCode::kw_new), "p:u");
    r.operator_array_new = allocation_function(predefined_names.array_new, "p:u");
    r.operator_delete = allocation_function(keyword_name(TokenCode::kw_delete), "v:p");
    r.operator_array_delete = allocation_function(predefined_names.array_delete, "v:p");
    r.vector_new_ldtc = cxx_function("_vector_new_ldtc_", "p:puuupup");
    r.vector_vnew_ldtc = cxx_function("_vector_vnew_ldtc_", "p:puuupup");
    r.vector_delete_ldtc = cxx_function("_vector_delete_ldtc_", "p:puuup");
    r.vector_new = cxx_function("_vector_new_", "p:puuup");
    r.vector_vnew = cxx_function("_vector_vnew_", "p:puuup");
    r.vector_delete = cxx_function("_vector_delete_", "p:puuup");
    r.vector_delete_counted = overload_of(r.vector_delete, "p:puuuup");
    r.vector_apply = cxx_function("_vector_apply_", "v:ppuuup");
    r.vector_vapply = cxx_function("_vector_vapply_", "v:ppuuup");
    r.vector_apply_ldtc = cxx_function("_vector_apply_ldtc_", "v:ppuuupup");
    r.pure_error = c_function("_pure_error_", "v:");
    r.register_exit_routine = c_function("__register_exit_routine", "i:p");
    r.cast_memptr = cxx_function("_cast_memptr", "v:ppuuu");
    r.find_dynamic_method = cxx_function("System@FindDynaInst", "p:pi", CallingConvention::fastcall);
    r.get_type_info = cxx_function("__GetTypeInfo", "p:ppp");
    r.dynamic_cast_helper = cxx_function("__DynamicCast", "p:ppppi");
    r.dynamic_cast_ocl_reference = cxx_function("__DynamicCastOCLref", "p:pp", CallingConvention::fastcall);
    r.dynamic_cast_ocl_pointer = cxx_function("__DynamicCastOCLptr", "p:pp", CallingConvention::fastcall);
}

void declare_throw_support(RuntimeSymbols& r)
{
    r.destructor_count_pointer = declare_variable("_DestructorCountPtr", make_pointer_type(unsigned_type()));
    r.hidden_destructor_count = declare_variable("<_DestructorCount>", unsigned_type());
    r.destructor_count = declare_variable("_DestructorCount", unsigned_type());
    r.get_polymorphic_count = cxx_function("__GetPolymorphicDTC", "u:pu");
    SymbolRecord* with_local_count = cxx_function("_ThrowExceptionLDTC", "v:ppppuuutp");
    SymbolRecord* with_global_count = cxx_function("_ThrowException", "v:ppppuuut");
    r.throw_exception = CONFIG.global_destructor_count ? with_global_count : with_local_count;
    r.rethrow_exception = cxx_function("_ReThrowException", "v:ut");
    r.catch_cleanup = cxx_function("_CatchCleanup", "v:");
    r.catch_cleanup->flags.set(SymbolFlag::virtual_segment, CONFIG.function_virdefs);
}

void declare_frame_support(RuntimeSymbols& r)
{
    constexpr SymbolFlag made = SymbolFlag::compiler_made;
    if (!cplusplus_mode)
        r.abnormal_termination = declare_variable("__abnormal_termination", int_type(), made | SymbolFlag::is_const);
    r.exception_list =
        declare_variable("_Exception_list", r.void_pointer, SymbolFlag::is_volatile, current_segments.data);
    r.stack_base = declare_variable("__StackBase", r.void_pointer, SymbolFlag::is_volatile, current_segments.data);
    r.exception_info = declare_variable("__exception_info", r.void_pointer, made);
    r.exception_code = declare_variable("__exception_code", basic_type(TypeKind::unsigned_long), made);
    r.local_unwind = c_function("_Local_unwind", "v:pu");
    r.return_unwind = c_function("_Return_unwind", "v:p");
    r.exception_handler = c_function("_ExceptionHandler", "i:pppp");
    r.init_except_block = c_function(CONFIG.global_destructor_count ? "__InitExceptBlock" : "__InitExceptBlockLDTC",
                                     "v:p", CallingConvention::fastcall);
    r.exit_except_block = c_function("__ExitExceptBlock", "v:p", CallingConvention::fastcall);
    r.exception_frame_type = opaque_record(exception_frame_size);
}

void declare_thread_support(RuntimeSymbols& r)
{
    r.get_tls = c_function("__System__GetTls", "l:");
    r.tls_array = declare_variable("_TLS_array", make_pointer_type(unsigned_type()), {}, current_segments.data);
    r.tls_index = declare_variable("_TLS_index4", unsigned_type(), {}, current_segments.data);
}

} // namespace

void declare_intrinsics()
{
    RuntimeSymbols& r = runtime_symbols;
    if (r.string_pool)
        return;
    r.void_pointer = make_pointer_type(void_type());
    r.void_function = make_signature_type("v:", CallingConvention::cdecl_call);
    r.default_function =
        make_function_type_default(FunctionFlag::no_prototype, CallingConvention::none, nullptr, int_type());
    r.emit_function =
        make_function_type_default(FunctionFlag::variadic, CallingConvention::cdecl_call, nullptr, void_type());

    // The first declaration of an intrinsic in the source supplies its type.
    for (int32_t index = 0; const char* name : intrinsic_table) {
        SymbolRecord* intrinsic =
            declare_symbol(intern_name(name), symbol_table.file_scope, SymbolKind::intrinsic, int_type());
        intrinsic->value = index++;
        intrinsic->type = nullptr;
    }

    SegmentId segment =
        CONFIG.string_placement == StringPlacement::code ? current_segments.code : current_segments.data;
    r.string_pool = declare_symbol(
        intern_name("s@"), symbol_table.file_scope, SymbolKind::file_static, basic_type(TypeKind::unsigned_char),
        SymbolFlag::defined | SymbolFlag::assigned | SymbolFlag::used | SymbolFlag::compiler_made,
        static_cast<int16_t>(segment));
}

void declare_runtime_helpers()
{
    if (runtime_symbols.exception_handler)
        return;
    if (cplusplus_mode) {
        declare_object_support(runtime_symbols);
        declare_unnamed_namespace();
        declare_throw_support(runtime_symbols);
    }
    declare_frame_support(runtime_symbols);
    declare_thread_support(runtime_symbols);
}

} // namespace qz
