#include "compiler/core/target/predefined_macros.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "compiler/core/preprocess/macro_table.h"

namespace qz {
namespace {

constexpr const char* compiler_version = "0x0540";

void define(std::string_view name, std::string_view value = "1")
{
    if (!intern_name(name)->macro)
        define_macro_string(value, name);
}

void define_if(bool condition, std::string_view name, std::string_view value = "1")
{
    if (condition)
        define(name, value);
}

void describe_language()
{
    define_if(cplusplus_mode, "__XDLLMT__", "");
    define_if(CONFIG.destructor_cleanup, "_CPPUNWIND");
    define_if(CONFIG.unsigned_char, "_CHAR_UNSIGNED");
    define("_INTEGRAL_MAX_BITS", "64");
    define_if(cplusplus_mode, "_WCHAR_T", "");
    define_if(cplusplus_mode, "_WCHAR_T_DEFINED", "");
    define_if(CONFIG.language_level == LanguageLevel::unix_v, "__UNIX__");
    define_if(CONFIG.language_level == LanguageLevel::kernighan_ritchie, "__KR__");
}

void describe_target()
{
    define("__FLAT__");
    define("__TLS__");
    define_if(CONFIG.multithreaded, "__MT__");
    define_if(CONFIG.multithreaded, "_MT");
    define_if(CONFIG.dpmi_target, "__DPMI32__");
    define("_Windows");
    define("__WIN32__");
    define("_WIN32");
    define("_M_IX86", std::to_string(100 * static_cast<int>(CONFIG.processor)));
    define_if(CONFIG.is_dll(), "__DLL__");
    define_if(CONFIG.is_windows_dll(), "_DLL");
    define_if(CONFIG.dpmi_target || CONFIG.target_kind == TargetKind::console, "__CONSOLE__");
}

void describe_compiler()
{
    define("__ZELTOC__", compiler_version);
    define("__VESTRIOC__", compiler_version);
    define("__QZOPT__");
    define("__CGVER__", "0x0200");
    define_if(CONFIG.has_memory_checks(), "__MEMSENTRY__");
    define_if(cplusplus_mode, "__ZCPLUSPLUS__", compiler_version);
    define_if(cplusplus_mode, "__QZPLUSPLUS__", compiler_version);
    define_if(cplusplus_mode, "__TEMPLATES__");
    define_if(cplusplus_mode, "__BOOL__");
    define(CONFIG.calling_convention == DefaultConvention::pascal_call ? "__PASCAL__"
           : CONFIG.calling_convention == DefaultConvention::fastcall  ? "__FASTCALL__"
                                                                       : "__CDECL__");
    define("_PUSHPOP_SUPPORTED", "");
    define("_STDCALL_SUPPORTED", "");
    define_if(CONFIG.foreign_library == ForeignLibrary::version_3, "__MFC_COMPAT__", "0x0320");
    define_if(CONFIG.foreign_library == ForeignLibrary::version_4, "__MFC_COMPAT__", "0x0400");
    define_if(CONFIG.unicode, "_UNICODE");
    define_if(CONFIG.target_flags.has(TargetFlag::package), "__VTRPACKAGE__");
}

} // namespace

void define_option_macros()
{
    for (const auto& list : {option_lists.macros, split_macro_list(CONFIG.host_macros.text())})
        for (const OptionMacro& macro : list)
            define_macro_string(macro.value, macro.name);
}

void define_predefined_macros()
{
    describe_language();
    describe_target();
    describe_compiler();
    define_if(compile_mode == CompileMode::browse, "__COMPILE_AND_BROWSE__");
    define_if(compile_mode == CompileMode::kibitz, "__COMPILE_AND_KIBITZ__");
}

} // namespace qz
