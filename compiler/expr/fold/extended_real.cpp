// The host's `long double` is the target's, so rounding is a matter of passing through the narrower host type.
#include "compiler/expr/fold/extended_real.h"

#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>

namespace qz {

static_assert(std::numeric_limits<Extended10>::digits == 64, "real constants are folded in the x87 format");
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

Extended10 ldouble_parse(std::string_view text, RealFormat format)
{
    // The host program may have chosen a locale with another decimal point.
    std::string digits{text};
    if (size_t point = digits.find('.'); point != std::string::npos)
        digits.replace(point, 1, std::localeconv()->decimal_point);
    switch (format) {
    case RealFormat::single: return std::strtof(digits.c_str(), nullptr);
    case RealFormat::double_precision: return std::strtod(digits.c_str(), nullptr);
    case RealFormat::extended: break;
    }
    return std::strtold(digits.c_str(), nullptr);
}

Extended10 ldouble_round_to_float(Extended10 value)
{
    return static_cast<float>(value);
}

Extended10 ldouble_round_to_double(Extended10 value)
{
    return static_cast<double>(value);
}

int64_t ldouble_to_long(Extended10 value)
{
    constexpr Extended10 two_to_63 = 0x1p63L;
    if (value >= -two_to_63 && value < two_to_63)
        return static_cast<int64_t>(value);
    if (value >= two_to_63 && value < 2 * two_to_63)
        return static_cast<int64_t>(static_cast<uint64_t>(value));
    return std::numeric_limits<int64_t>::min();
}

} // namespace qz
