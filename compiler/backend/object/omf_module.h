// The object module of a unit.
#pragma once

#include <string>

namespace qz::backend {

// Creates the file and writes the whole module, debug information included.
void write_object_module(const std::string& object_name, const std::string& source_name);

} // namespace qz::backend
