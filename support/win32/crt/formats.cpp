// Besides the sizes of C89 a conversion may have "I64" or "ll" for `__int64`, which "L" means too on an integer.
#include "support/win32/crt/formats.h"

#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace qz::win32 {
namespace {

enum class Size { of_char, of_short, plain, of_long, widest };

constexpr int absent = -1;
constexpr int max_field_width = 1 << 24;

class FormatReader {
public:
    explicit FormatReader(std::string_view text) : rest_(text) {}

    bool at_end() const { return rest_.empty(); }
    std::string_view rest() const { return rest_; }
    char next() { return at_end() ? '\0' : take(1)[0]; }
    bool accept(std::string_view text) { return rest_.starts_with(text) && !take(text.size()).empty(); }

    std::string_view take(size_t length)
    {
        const std::string_view taken = rest_.substr(0, length);
        rest_.remove_prefix(taken.size());
        return taken;
    }

    int number()
    {
        int value = 0;
        while (!at_end() && platform::is_digit(rest_[0]))
            value = std::min(value * 10 + (next() - '0'), max_field_width);
        return value;
    }

    Size size()
    {
        if (accept("I64") || accept("ll") || accept("L") || accept("j"))
            return Size::widest;
        if (accept("h"))
            return accept("h") ? Size::of_char : Size::of_short;
        return accept("l") || accept("z") || accept("t") ? Size::of_long : Size::plain;
    }

private:
    std::string_view rest_;
};

bool is_one_of(char letter, std::string_view letters)
{
    return letters.find(letter) != std::string_view::npos;
}

uint32_t integer_bytes(Size size)
{
    return size == Size::of_char ? 1 : size == Size::of_short ? 2 : size == Size::widest ? 8 : 4;
}

template <typename T>
void store_low_bytes(AddressSpace& memory, Address address, T value, uint32_t count)
{
    std::memcpy(memory.writable(address, count).data(), &value, count);
}

// Output

struct Conversion {
    std::string flags;
    int width = 0;
    int precision = absent;
    Size size = Size::plain;
    char letter = 0;
};

Conversion read_conversion(FormatReader& format, Arguments& arguments)
{
    const auto amount = [&] {
        return format.accept("*") ? std::clamp(arguments.take<int32_t>(), -max_field_width, max_field_width)
                                  : format.number();
    };
    Conversion conversion;
    conversion.flags = format.take(format.rest().find_first_not_of("-+ #0"));
    conversion.width = amount();
    if (format.accept("."))
        conversion.precision = std::max(amount(), absent);
    conversion.size = format.size();
    conversion.letter = format.next();
    return conversion;
}

template <typename T>
std::string host_conversion(const Conversion& conversion, const char* size, T value)
{
    const std::string format = "%" + conversion.flags + "*.*" + size + conversion.letter;
    std::string text(64, '\0');
    for (;;) {
        const size_t room = text.size();
        text.resize(std::max(
            std::snprintf(text.data(), room + 1, format.c_str(), conversion.width, conversion.precision, value), 0));
        if (text.size() <= room)
            return text;
    }
}

std::string padded(const Conversion& conversion, std::string text)
{
    const size_t width = std::abs(conversion.width);
    const bool is_left_justified = conversion.width < 0 || is_one_of('-', conversion.flags);
    if (text.size() < width)
        text.insert(is_left_justified ? text.size() : 0, width - text.size(), ' ');
    return text;
}

std::string string_argument(const AddressSpace& memory, const Conversion& conversion, Address address)
{
    const auto limit = static_cast<uint32_t>(conversion.precision);
    if (!address)
        return std::string("(null)").substr(0, limit);
    if (conversion.size != Size::of_long)
        return std::string(memory.string(address, limit));
    std::string narrow;
    for (; narrow.size() < limit && memory.load<uint16_t>(address); address += 2)
        narrow += memory.load<char>(address);
    return narrow;
}

std::string convert(const AddressSpace& memory, Conversion conversion, Arguments& arguments)
{
    const char letter = conversion.letter;
    const Size size = conversion.size;
    if (is_one_of(letter, "diouxX")) {
        if (size == Size::widest)
            return host_conversion(conversion, "ll", arguments.take<long long>());
        return host_conversion(conversion,
                               size == Size::of_char    ? "hh"
                               : size == Size::of_short ? "h"
                                                        : "",
                               arguments.take<int32_t>());
    }
    if (is_one_of(letter, "eEfFgGaA"))
        return size == Size::widest ? host_conversion(conversion, "L", arguments.take<long double>())
                                    : host_conversion(conversion, "", arguments.take<double>());
    if (letter == 'p') {
        conversion.letter = 'X';
        conversion.precision = 8;
        return host_conversion(conversion, "", arguments.take<Address>());
    }
    if (letter == 'c')
        return padded(conversion, {arguments.take<char>()});
    if (letter == 's')
        return padded(conversion, string_argument(memory, conversion, arguments.take<Address>()));
    return letter ? std::string{letter} : "";
}

// Input

class Scanner {
public:
    Scanner(AddressSpace& memory, std::FILE* input, std::string_view format, Arguments arguments)
        : memory_(memory), input_(input), format_(format), arguments_(arguments)
    {
    }

    int run()
    {
        while (!format_.at_end())
            if (!scan_directive())
                return !has_converted_ && std::feof(input_) ? EOF : stored_;
        return stored_;
    }

private:
    // Runs one directive on the host; false when it did not match. The trailing %n tells that and how far it read.
    template <typename... Targets>
    bool host_scan(const std::string& directive, Targets... targets)
    {
        int length = absent;
        if (std::fscanf(input_, (directive + "%n").c_str(), targets..., &length) == EOF || length == absent)
            return false;
        consumed_ += length;
        return true;
    }

    bool scan_directive()
    {
        if (format_.accept("%%"))
            return host_scan("%%");
        if (!format_.accept("%")) {
            const std::string literal{format_.next()};
            return host_scan(literal) || std::isspace(static_cast<uint8_t>(literal[0]));
        }
        is_suppressed_ = format_.accept("*");
        const int width = format_.number();
        const Size size = format_.size();
        const char letter = format_.next();
        if (letter == 'n') {
            if (!is_suppressed_)
                store_low_bytes(memory_, arguments_.take<Address>(), consumed_, integer_bytes(size));
            return true;
        }
        if (letter == 'c')
            return scan_characters(std::max(width, 1));
        return scan_conversion("%" + (width ? std::to_string(width) : ""), size, letter);
    }

    bool scan_conversion(const std::string& start, Size size, char letter)
    {
        if (is_one_of(letter, "diouxXp"))
            return scan_number<long long>(start + "ll" + (letter == 'p' ? 'x' : letter), integer_bytes(size));
        if (is_one_of(letter, "eEfgG"))
            return size == Size::widest    ? scan_number<long double>(start + "Lf", Arguments::guest_size<long double>)
                   : size == Size::of_long ? scan_number<double>(start + "lf", sizeof(double))
                                           : scan_number<float>(start + "f", sizeof(float));
        if (letter == '[')
            return scan_text(start + "m[" + scan_set());
        return letter == 's' && scan_text(start + "ms");
    }

    // A "]" that comes first belongs to the set.
    std::string scan_set()
    {
        const size_t end = format_.rest().find(']', format_.rest().starts_with('^') ? 2 : 1);
        std::string set(format_.take(end));
        format_.next();
        return (set.empty() || set == "^" ? "]" : set) + "]";
    }

    template <typename T>
    bool scan_number(const std::string& directive, uint32_t byte_count)
    {
        T value{};
        if (!host_scan(directive, &value))
            return false;
        if (is_to_be_stored())
            store_low_bytes(memory_, arguments_.take<Address>(), value, byte_count);
        return true;
    }

    bool scan_characters(size_t count)
    {
        std::string text;
        for (char c = 0; text.size() < count && host_scan("%c", &c);)
            text += c;
        if (!text.empty() && is_to_be_stored())
            memory_.store_bytes(arguments_.take<Address>(), text);
        return !text.empty();
    }

    bool scan_text(const std::string& directive)
    {
        char* text = nullptr;
        const bool matched = host_scan(directive, &text);
        const std::unique_ptr<char, decltype(&std::free)> owner(text, std::free);
        if (matched && is_to_be_stored())
            memory_.store_bytes(arguments_.take<Address>(), {text, std::strlen(text) + 1});
        return matched;
    }

    bool is_to_be_stored()
    {
        has_converted_ = true;
        stored_ += !is_suppressed_;
        return !is_suppressed_;
    }

    AddressSpace& memory_;
    std::FILE* input_;
    FormatReader format_;
    Arguments arguments_;
    uint64_t consumed_ = 0;
    int stored_ = 0;
    bool has_converted_ = false;
    bool is_suppressed_ = false;
};

} // namespace

std::string print_formatted(AddressSpace& memory, std::string_view format_text, Arguments arguments)
{
    FormatReader format(format_text);
    std::string text;
    for (;;) {
        text += format.take(format.rest().find('%'));
        if (!format.accept("%"))
            return text;
        const Conversion conversion = read_conversion(format, arguments);
        if (conversion.letter == 'n')
            store_low_bytes<uint64_t>(memory, arguments.take<Address>(), text.size(), integer_bytes(conversion.size));
        else
            text += convert(memory, conversion, arguments);
    }
}

int scan_formatted(AddressSpace& memory, std::FILE* input, std::string_view format, Arguments arguments)
{
    return Scanner(memory, input, format, arguments).run();
}

} // namespace qz::win32
