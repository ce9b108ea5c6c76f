// Real constants are kept in the x87's extended format. Arithmetic and comparison are the host's own operators on
// `Extended10`; here are the conversions that need care.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz {

using Extended10 = long double;

enum class RealFormat { single, double_precision, extended };

// The value of a floating literal without its suffix, whatever the host's locale, rounded once to the nearest value of
// the format: through the extended format first, a decimal near a halfway point of a narrower one could round twice.
// Too large a value gives infinity.
Extended10 ldouble_parse(std::string_view text, RealFormat format);

// The nearest value that the narrower format holds; infinity beyond its range.
Extended10 ldouble_round_to_float(Extended10 value);
Extended10 ldouble_round_to_double(Extended10 value);

// Truncated toward zero, as the run-time library does it. Values up to 2^64 keep their unsigned bit pattern; a NaN
// and anything further out gives the x87's "integer indefinite", -2^63.
int64_t ldouble_to_long(Extended10 value);

} // namespace qz
