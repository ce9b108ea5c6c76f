// The handlers of the pragmas. Each starts at the first character behind the pragma's name and its blanks; what it
// leaves of the line is skipped.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/diagnostics/messages.h"

#include <string_view>

namespace qz {

// Strict ANSI lets a compiler ignore what it does not understand in a pragma, so these report nothing there.
void pragma_error(Message message, std::string_view argument = {});
void report_bad_pragma();

// True when nothing but blanks and comments is left of the line.
bool at_pragma_end();

// Reads a name and looks it up; null after reporting that it is undefined.
SymbolRecord* read_pragma_symbol();

enum class WarningSetting : char { on = '+', off = '-', initial = '.' };

// `id` is a warning's three letters or its number. False when there is no such warning.
bool find_warning_id(WarningSetting setting, std::string_view id);

// One word of the option pragma, and the whole text of checkoption.
void apply_pragma_option(std::string_view word);
void check_options(std::string_view switches);

void pragma_option();
void pragma_checkoption();
void pragma_pack();
void pragma_anon_struct();
void pragma_nopackwarning();
void pragma_nopushoptwarn();
void pragma_ostrelheader();

void pragma_startup();
void pragma_exit();
void pragma_codestring();
void pragma_samecodeseg();
void pragma_intrinsic();
void pragma_codeseg();
void pragma_comment();
void pragma_link();
void pragma_resource();
void pragma_implements();
void pragma_package();

// Tells the assembler text that the unit belongs to a package.
void announce_package();

} // namespace qz
