// Numeric literals: their form, their value and their type. A malformed one is reported and still yields a token.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/literals.h"
#include "compiler/core/options/options.h"

#include <cmath>

namespace qz {
namespace {

using enum LiteralType;

constexpr int to_lower(int c)
{
    return is_letter(c) ? c | ('a' - 'A') : c;
}

TokenCode deliver_integer(uint64_t value, LiteralType type, unsigned suffix_bits)
{
    current_token.integer = value;
    current_token.literal_type = type;
    current_token.suffix_bits = static_cast<uint8_t>(suffix_bits);
    current_token.is_wide = false;
    return type == signed_int64 || type == unsigned_int64 ? TokenCode::int64_constant : TokenCode::int_constant;
}

// Most numbers are a few decimal digits. `first` is the byte before the read position.
bool scan_small_decimal(int first)
{
    constexpr int always_fitting_digits = 9;

    const char* start = input.position - 1;
    const char* position = input.position;
    uint32_t value = first - '0';
    while (is_digit(*position))
        value = value * 10 + (*position++ - '0');

    int next = static_cast<signed char>(*position);
    bool is_end = next > 0 ? !is_identifier_char(next) && next != '.' && next != '\\'
                           : static_cast<uint8_t>(next) == token_separator;
    if (!is_end || position - start > (first == '0' ? 1 : always_fitting_digits))
        return false;

    input.position = position;
    input.spelling = {start, position};
    deliver_integer(value, signed_int, 0);
    return true;
}

class NumberScanner {
public:
    TokenCode scan(int first)
    {
        text_.assign(1, static_cast<char>(first));
        is_real_ = has_point_ = first == '.';
        if (first == '0')
            scan_radix_prefix();
        scan_digits();

        size_t digits_end = text_.size();
        if (!is_cut_short_)
            scan_suffix();
        input.spelling = text_;
        std::string_view digits = input.spelling.substr(0, digits_end);
        return is_real_ ? convert_real(digits) : convert_integer(digits.substr(radix_ == 16 ? 2 : 0));
    }

private:
    void take() { text_ += *input.position++; }

    bool take_if(int lower_case)
    {
        if (to_lower(peek_char()) != lower_case)
            return false;
        take();
        return true;
    }

    void scan_radix_prefix()
    {
        radix_ = take_if('x') ? 16 : 8;
        if (radix_ == 16 && digit_value(peek_char()) >= 16)
            report_error(Message::incorrect_number_format);
    }

    // Whether a leading zero means octal is known only at the end, so all decimal digits are taken.
    void scan_digits()
    {
        while (!is_cut_short_) {
            int c = peek_char();
            if (digit_value(c) < (radix_ == 16 ? 16 : 10))
                take();
            else if (c == '.')
                scan_point();
            else if (to_lower(c) == 'e')
                scan_exponent();
            else
                return;
        }
    }

    void scan_point()
    {
        if (has_point_)
            report_error(Message::too_many_decimal_points);
        if (radix_ == 16 || has_exponent_)
            report_error(Message::misplaced_decimal_point);
        is_real_ = has_point_ = true;
        take();
    }

    // Without digits, the sign or else the letter is left to begin the next token.
    void scan_exponent()
    {
        if (has_exponent_)
            report_error(Message::too_many_exponents);
        is_real_ = has_exponent_ = true;
        take();
        if (!take_if('+'))
            take_if('-');
        if (is_digit(peek_char()))
            return;
        report_error(Message::incorrect_number_format);
        put_back_char(text_.back());
        text_.pop_back();
        is_cut_short_ = true;
    }

    void scan_suffix()
    {
        if (take_if('f')) {
            if (!is_real_)
                report_error(Message::incorrect_number_format);
            is_real_ = true;
            real_type_ = single_float;
        } else if (is_real_) {
            real_type_ = take_if('l') ? long_double : double_float;
        } else if (take_if('l')) {
            type_ = take_if('u') ? unsigned_long : signed_long;
        } else if (take_if('u')) {
            type_ = take_if('l') ? unsigned_long : unsigned_int;
            if (type_ == unsigned_int && take_if('i'))
                scan_size_suffix();
        } else if (take_if('i')) {
            scan_size_suffix();
        }
    }

    void scan_size_suffix()
    {
        struct SizedType {
            std::string_view digits;
            unsigned bits;
            LiteralType with_sign, without_sign;
        };
        static constexpr SizedType sized_types[] = {
            {"8", 8, plain_char, unsigned_char},
            {"16", 16, signed_short, unsigned_short},
            {"32", 32, signed_long, unsigned_long},
            {"64", 64, signed_int64, unsigned_int64},
        };

        size_t start = text_.size();
        while (is_digit(peek_char()))
            take();
        for (const SizedType& sized : sized_types)
            if (std::string_view(text_).substr(start) == sized.digits) {
                suffix_bits_ = sized.bits;
                type_ = type_ == unsigned_int ? sized.without_sign : sized.with_sign;
                return;
            }
        report_error(Message::illegal_number_suffix);
    }

    TokenCode convert_real(std::string_view digits) const
    {
        current_token.real = real_literal_value(digits, real_type_);
        current_token.literal_type = real_type_;
        if (CONFIG.is_ansi() && std::isinf(current_token.real)) {
            report_error(Message::numeric_constant_too_large);
            current_token.real = 0;
        }
        return TokenCode::float_constant;
    }

    // Strict ANSI has no 64-bit constants, and notices one when the low half of the value wraps around.
    uint64_t accumulate(std::string_view digits)
    {
        uint64_t value = 0;
        bool is_too_large = false;
        for (char c : digits) {
            if (digit_value(c) >= radix_) {
                report_error(Message::illegal_octal_digit);
                continue;
            }
            uint64_t before = value;
            bool overflows = __builtin_mul_overflow(value, radix_, &value);
            overflows |= __builtin_add_overflow(value, digit_value(c), &value);
            if (CONFIG.is_ansi() && static_cast<uint32_t>(value) < static_cast<uint32_t>(before)) {
                overflows = true;
                type_ = unsigned_long;
            }
            if (overflows && !std::exchange(is_too_large, true))
                report_error(Message::numeric_constant_too_large);
        }
        return value;
    }

    TokenCode convert_integer(std::string_view digits)
    {
        uint64_t value = accumulate(digits);
        if (suffix_bits_ != 0 && suffix_bits_ < 64)
            value &= (uint64_t{1} << suffix_bits_) - 1;

        if (suffix_bits_ == 64 || value > UINT32_MAX) {
            bool is_unsigned = type_ == unsigned_int || type_ == unsigned_long || type_ == unsigned_int64;
            type_ = is_unsigned || value > INT64_MAX ? unsigned_int64 : signed_int64;
        } else if (value > INT32_MAX && type_ != unsigned_int) {
            type_ = unsigned_long;
        }
        return deliver_integer(value, type_, suffix_bits_);
    }

    std::string& text_ = input.spelling_buffer;
    unsigned radix_ = 10;
    bool is_real_ = false;
    bool has_point_ = false;
    bool has_exponent_ = false;
    bool is_cut_short_ = false;
    LiteralType type_ = signed_int;
    LiteralType real_type_ = double_float;
    unsigned suffix_bits_ = 0;
};

} // namespace

TokenCode scan_number(int first)
{
    input.spelling_quote = 0;
    if (first != '.' && scan_small_decimal(first))
        return TokenCode::int_constant;
    return NumberScanner().scan(first);
}

} // namespace qz
