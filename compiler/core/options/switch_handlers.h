// The switches that need more than setting a byte. Each handler gets the text behind the switch's name, and says
// whether that was well formed.
#pragma once

#include <string_view>

namespace qz {

bool set_optimization(std::string_view letters);   // -O
bool set_windows_target(std::string_view letters); // -tW and -W
bool set_identifier_length(std::string_view number);
bool set_error_limit(std::string_view number);
bool set_warning_limit(std::string_view number);
bool set_code_page(std::string_view number);
bool set_cplusplus(std::string_view extension);
bool set_ansi(std::string_view sign);
bool add_include_directories(std::string_view list);
bool add_library_directories(std::string_view list);
bool add_option_macros(std::string_view list);
bool remove_option_macro(std::string_view name);
bool add_assembler_option(std::string_view text);
bool set_pch_file(std::string_view name);
bool set_pch_stop_file(std::string_view name);
bool set_quoted_pch_stop_file(std::string_view quoted_name);
bool set_header_replacement(std::string_view pair);
bool set_global_destructor_count(std::string_view sign);
bool set_exception_variables(std::string_view sign);

// "x" and \"x\" become x.
std::string_view without_enclosing_quotes(std::string_view text);

// Switches that change what has been declared already tell the layers above. The compile driver defines these.
void char_signedness_changed();
void intrinsic_options_changed();

} // namespace qz
