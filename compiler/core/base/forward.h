// The records that every layer passes around by pointer.
#pragma once

#include <cstdint>

namespace qz {

enum class TokenCode : uint8_t;

struct NameRecord;
struct SymbolRecord;
struct ScopeRecord;
struct TypeRecord;
struct ParameterNode;
struct ExprNode;

} // namespace qz
