// With -He the debug types of a header set are written once, into a small object module beside the precompiled-header
// file, and the modules that are compiled with the set only refer to them.
#pragma once

#include "compiler/backend/debug/debug_types.h"

namespace qz {

// "X.CSM" has the files "X.#00" to "X.#ZZ".
std::string external_file_name(std::string_view pch_name, uint32_t number);
bool is_external_file_name(std::string_view name, std::string_view pch_name);

// On success the typedefs and tags of the headers are the file's, and leave the unit's list of global symbols.
std::optional<backend::ExternalTypeFile> write_external_debug_types(const std::string& name);

} // namespace qz
