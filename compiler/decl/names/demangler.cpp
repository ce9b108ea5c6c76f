// A recursive descent over the link name that writes C++ text as it reads. A function's result comes last in the name
// and first in the text, so it is moved to the front afterwards. Any fault stops the decoding where it is: what has
// been written stays, followed by the number of the check that failed.
#include "compiler/decl/names/demangler.h"

#include "compiler/decl/names/link_codes.h"
#include "compiler/decl/symbols/qualifiers.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace qz {
namespace {

// Shown between braces in the text of a malformed name.
enum class Check {
    too_many_prefixes = 257,
    closure_distance = 281,
    length_past_end = 299,
    member_pointer_class = 393,
    calling_convention = 433,
    array_bound = 512,
    type_letter = 560,
    repeat_position = 655,
    template_value = 742,
    template_name = 849,
    template_end = 878,
    attribute_digit = 905,
    table_name = 940,
    operator_code = 961,
    thunk_digit = 982,
    thunk_fields = 995,
    special_name = 1014,
    text_after_name = 1098,
    missing_blank = 1350,
    constructor_class = 1377,
    signature_start = 1399,
};

struct LetterText {
    char letter;
    std::string_view text;
};

constexpr LetterText basic_type_names[] = {
    {'v', "void"},    {'c', "char"},  {'b', "wchar_t"}, {'s', "short"},       {'i', "int"},  {'l', "long"},
    {'j', "__int64"}, {'f', "float"}, {'d', "double"},  {'g', "long double"}, {'o', "bool"}, {'e', "..."},
};

constexpr LetterText convention_names[] = {
    {'c', "__cdecl "},   {'p', "__pascal "},  {'r', "__fastcall "},  {'f', "__fortran "},
    {'s', "__stdcall "}, {'y', "__syscall "}, {'i', "__interrupt "}, {'g', "__saveregs "},
};

std::string_view text_of(std::span<const LetterText> table, char letter)
{
    for (const LetterText& entry : table) {
        if (entry.letter == letter)
            return entry.text;
    }
    return {};
}

struct TableName {
    std::string_view letters;
    std::string_view word;
    NameStatus status;
};

constexpr TableName table_names[] = {
    {"EC", "ectbl", NameStatus::context_table},    {"CH", "chtbl", NameStatus::catch_table},
    {"DC", "odtbl", NameStatus::destructor_table}, {"FL", "frndl", NameStatus::friend_table},
    {"TL", "thrwl", NameStatus::throw_list},
};

constexpr NameStatusFlags prefixed_names = NameStatus::guard_flag | NameStatus::friend_table | NameStatus::catch_table |
                                           NameStatus::destructor_table | NameStatus::throw_list |
                                           NameStatus::context_table | NameStatus::link_procedure;

constexpr int most_prefixes = 99;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c)
{
    return c >= 'a' && c <= 'z';
}

// Some tools turn names to capitals.
std::string restore_lower_case(std::string_view name)
{
    std::string text{name};
    if (std::none_of(text.begin(), text.end(), is_lower)) {
        for (char& c : text)
            c = is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

enum class QualifierPlace { before, after };

// An earlier item of a list, without its own qualifiers.
struct Item {
    std::string text;
    QualifierPlace qualifier_place;
};

class Demangler {
public:
    Demangler(std::string_view link_name, size_t room)
        : link_name_(link_name), input_(restore_lower_case(link_name.substr(1))), end_(input_.size()), room_(room)
    {
    }

    DemangledName decode(Signature signature)
    {
        try {
            decode_whole_name(signature);
        } catch (const Stop&) {
            result_.qualifier.clear();
            result_.base_name.clear();
            mark_unread_input();
        }
        result_.status.set(NameStatus::qualified, qualifier_end_ != 0);
        return std::move(result_);
    }

private:
    struct Stop {};
    enum class Level { outermost, nested };

    // ---- Input and output

    char peek(size_t ahead = 0) const { return position_ + ahead < end_ ? input_[position_ + ahead] : '\0'; }
    bool at_any(std::string_view characters) const { return peek() && characters.find(peek()) != std::string::npos; }

    char take()
    {
        const char c = peek();
        if (c && ++position_ > longest_uncut_link_name)
            stop(NameStatus::input_too_long);
        return c;
    }

    bool accept(std::string_view text)
    {
        if (!std::string_view{input_}.substr(position_, end_ - position_).starts_with(text))
            return false;
        for (size_t count = 0; count < text.size(); ++count)
            take();
        return true;
    }

    void expect(std::string_view text, Check check)
    {
        if (!accept(text))
            fail(check);
    }

    std::string take_until(std::string_view terminators)
    {
        std::string text;
        while (peek() && !at_any(terminators))
            text += take();
        return text;
    }

    void copy_until(std::string_view terminators)
    {
        while (peek() && !at_any(terminators))
            put(std::string(1, take()));
    }

    std::string& output() { return result_.text; }
    void put(std::string_view text) { insert(output().size(), text); }

    void insert(size_t position, std::string_view text)
    {
        output().insert(position, text);
        if (output().size() > room_) {
            output().resize(room_);
            stop(NameStatus::truncated);
        }
    }

    // Takes back what has been written since `start`.
    std::string withdraw(size_t start)
    {
        std::string text = output().substr(start);
        output().resize(start);
        return text;
    }

    [[noreturn]] void stop(NameStatus reason)
    {
        result_.status.set(reason);
        throw Stop{};
    }

    [[noreturn]] void fail(Check check)
    {
        result_.status.set(NameStatus::malformed);
        put("{" + std::to_string(static_cast<int>(check)));
        if (std::getenv("SHOW_TROUBLED_NAME"))
            put(": " + std::string{link_name_});
        put("}");
        throw Stop{};
    }

    void mark_unread_input()
    {
        constexpr std::string_view dots = "...";
        if (position_ >= input_.size() || room_ < dots.size())
            return;
        output().resize(std::min(output().size(), room_ - dots.size()));
        output() += dots;
    }

    // ---- Names

    void decode_whole_name(Signature signature)
    {
        decode_qualified_name(Level::outermost);
        size_t name_start = 0;
        if (result_.kind == NameKind::type_descriptor || result_.status.has_any(prefixed_names)) {
            name_start = output().find(' ') + 1;
            if (name_start == 0)
                fail(Check::missing_blank);
        }
        if (qualifier_end_ > name_start)
            result_.qualifier = output().substr(name_start, qualifier_end_ - name_start);
        result_.base_name = output().substr(std::max(base_name_start_, name_start));

        if (signature == Signature::include && accept("$")) {
            if (!at_any("qxw"))
                fail(Check::signature_start);
            decode_type(name_start);
            result_.kind = result_.kind == NameKind::unknown ? NameKind::function : result_.kind;
        } else if (result_.kind == NameKind::unknown) {
            result_.kind = NameKind::data;
        } else if (!attribute_words_.empty()) {
            put(" (" + attribute_words_ + ")");
        }
    }

    void decode_qualified_name(Level level)
    {
        for (;;) {
            const size_t start = output().size();
            if (level == Level::outermost)
                base_name_start_ = start;
            if (!decode_component(level) || !peek() || peek() == '$')
                return;
            expect("@", Check::text_after_name);
            if (level == Level::outermost) {
                last_qualifier_start_ = start;
                qualifier_end_ = output().size();
            }
            put("::");
            if (!peek() && level == Level::outermost) {
                result_.kind = NameKind::virtual_table;
                base_name_start_ = output().size();
                return;
            }
        }
    }

    // Returns whether the name may go on.
    bool decode_component(Level level)
    {
        if (level == Level::outermost) {
            while (decode_name_prefix())
                base_name_start_ = output().size();
            if (is_digit(peek())) {
                decode_attribute_digit();
                return false;
            }
            if (accept("$"))
                return decode_special_name();
        }
        if (accept("%")) {
            decode_template(level);
            result_.status.set(NameStatus::template_instance, level == Level::outermost && peek() != '@');
        } else {
            copy_until("$@");
        }
        return true;
    }

    // What the compiler puts in front of a name to name something that belongs to it.
    bool decode_name_prefix()
    {
        if (accept("@$cf$@")) {
            put("__vdflg__ ");
            result_.status.set(NameStatus::guard_flag);
        } else if (accept("@")) {
            put("__linkproc__ ");
            result_.status.set(NameStatus::link_procedure);
        } else if (peek() == '_' && peek(1) == '$' && is_upper(peek(2)) && is_upper(peek(3))) {
            decode_table_prefix();
        } else {
            return false;
        }
        return true;
    }

    void decode_table_prefix()
    {
        accept("_$");
        put("__");
        for (const TableName& table : table_names) {
            if (accept(table.letters)) {
                put(table.word);
                result_.status.set(table.status);
                break;
            }
        }
        put("__ ");
        while (is_upper(peek()))
            take();
        expect("$@", Check::table_name);
    }

    void decode_attribute_digit()
    {
        constexpr std::string_view words[] = {"huge", "fastthis", "rtti"};
        const int bits = take() - '0' + 1;
        for (size_t bit = 0; bit < std::size(words); ++bit) {
            if (bits >> bit & 1)
                attribute_words_ += (attribute_words_.empty() ? "" : ", ") + std::string{words[bit]};
        }
        result_.kind = NameKind::virtual_table;
        if (peek() && peek() != '$')
            fail(Check::attribute_digit);
    }

    // After the "$". Returns whether the name may go on.
    bool decode_special_name()
    {
        if (accept("xp$") || accept("xt$")) {
            result_.kind = NameKind::type_descriptor;
            put("__tpdsc__ ");
            decode_type();
            return false;
        }
        if (accept("vc")) {
            decode_vcall_thunk();
            return false;
        }
        if (accept("b")) {
            decode_operator(take_until("$"));
        } else if (accept("o")) {
            result_.kind = NameKind::conversion;
            put("operator ");
            decode_type();
        } else if (accept("vsf") || accept("vsn")) {
            result_.kind = NameKind::vtable_thunk;
            put("__vdthk__");
        } else {
            fail(Check::special_name);
        }
        return true;
    }

    void decode_operator(std::string_view code)
    {
        if (code == "ctr" || code == "dtr") {
            result_.kind = code == "ctr" ? NameKind::constructor : NameKind::destructor;
            put(code == "ctr" ? "" : "~");
            if (qualifier_end_ == 0)
                fail(Check::constructor_class);
            put(output().substr(last_qualifier_start_, qualifier_end_ - last_qualifier_start_));
            return;
        }
        result_.kind = NameKind::operator_function;
        put("operator ");
        for (const OperatorCode& entry : operator_codes) {
            if (!code.empty() && (entry.binary_code == code || entry.unary_code == code))
                return put(entry.text);
        }
        fail(Check::operator_code);
    }

    void decode_vcall_thunk()
    {
        constexpr int number_count = 3;
        expect("1", Check::thunk_digit);
        expect("$", Check::thunk_fields);
        result_.kind = NameKind::vcall_thunk;
        put("__thunk__ [");
        if (!peek())
            fail(Check::thunk_fields);
        put(std::string(1, take()));
        for (int number = 0; number < number_count; ++number) {
            put(",");
            copy_until("$");
            expect("$", Check::thunk_fields);
        }
        put("]");
    }

    // ---- Templates

    // After the opening "%".
    void decode_template(Level level)
    {
        const size_t start = output().size();
        if (level == Level::outermost && accept("$"))
            decode_special_name();
        else
            copy_until("$");
        const bool has_pascal_form = is_pascal_template_name(std::string_view{output()}.substr(start));
        expect("$", Check::template_name);
        put(output().ends_with('<') ? " <" : "<");
        std::vector<Item> items;
        for (bool is_first = true; peek() && peek() != '%'; is_first = false) {
            put(is_first ? "" : ", ");
            if (has_pascal_form)
                decode_pascal_argument(items);
            else
                decode_template_argument(items);
        }
        put(output().ends_with('>') ? " >" : ">");
        expect("%", Check::template_end);
    }

    void decode_template_argument(std::vector<Item>& items)
    {
        const size_t start = output().size();
        decode_item(items);
        if (!accept("$"))
            return;
        decode_value(take(), withdraw(start), "$");
        expect("$", Check::template_value);
    }

    void decode_pascal_argument(std::vector<Item>& items)
    {
        const char letter = take();
        const size_t start = output().size();
        decode_item(items);
        if (letter != 't') {
            expect("$", Check::template_value);
            decode_value(letter, withdraw(start), "$%");
        }
        accept("$");
    }

    void decode_value(char letter, std::string_view type, std::string_view terminators)
    {
        switch (letter) {
        case 'i':
        case 'j':
        case 'e': {
            const std::string value = take_until(terminators);
            put(type == "bool" && (value == "0" || value == "1") ? (value == "1" ? "true" : "false") : value);
            break;
        }
        case 'g': decode_value_name(terminators); break;
        case 'T': put("<type " + take_until(terminators) + ">"); break;
        case 'm':
            put("&");
            decode_qualified_name(Level::nested);
            expect("$", Check::template_value);
            put("::");
            decode_value_name(terminators);
            break;
        default: fail(Check::template_value);
        }
    }

    void decode_value_name(std::string_view terminators)
    {
        if (terminators == "$")
            decode_qualified_name(Level::nested);
        else
            copy_until(terminators);
    }

    // ---- Types

    Qualifiers take_qualifiers()
    {
        Qualifiers qualifiers;
        while (at_any("xw")) {
            qualifiers.set(take() == 'x' ? Qualifier::is_const : Qualifier::is_volatile);
            count_prefix();
        }
        return qualifiers;
    }

    void count_prefix()
    {
        if (++prefix_count_ > most_prefixes)
            fail(Check::too_many_prefixes);
    }

    void put_qualifiers(Qualifiers qualifiers, QualifierPlace place, size_t start)
    {
        const bool is_const = qualifiers.has(Qualifier::is_const);
        const bool is_volatile = qualifiers.has(Qualifier::is_volatile);
        if (place == QualifierPlace::before)
            insert(start, std::string{is_const ? "const " : ""} + (is_volatile ? "volatile " : ""));
        else
            put(std::string{is_const ? " const" : ""} + (is_volatile ? " volatile" : ""));
    }

    // A parameter or template argument, which may repeat an earlier one.
    void decode_item(std::vector<Item>& items)
    {
        const size_t start = output().size();
        const Qualifiers qualifiers = take_qualifiers();
        QualifierPlace place;
        if (accept("t")) {
            prefix_count_ = 0;
            const size_t position = repeat_digits.find(take());
            if (position == 0 || position > items.size())
                fail(Check::repeat_position);
            put(items[position - 1].text);
            place = items[position - 1].qualifier_place;
        } else {
            place = decode_type();
        }
        if (items.size() < repeat_digits.size())
            items.push_back({output().substr(start), place});
        put_qualifiers(qualifiers, place, start);
    }

    QualifierPlace decode_type() { return decode_type(output().size()); }

    // `declarator_start` is where a function's result belongs.
    QualifierPlace decode_type(size_t declarator_start)
    {
        Qualifiers qualifiers;
        std::string_view sign;
        for (qualifiers = take_qualifiers(); at_any("uzy"); qualifiers.set(take_qualifiers())) {
            const char prefix = take();
            count_prefix();
            if (prefix != 'y')
                sign = prefix == 'u' ? "unsigned " : "signed ";
            else if (accept("f") || accept("n"))
                put("__closure");
            else
                fail(Check::closure_distance);
        }
        prefix_count_ = 0;

        const size_t start = output().size();
        const QualifierPlace place = decode_unqualified_type(sign, declarator_start);
        put_qualifiers(qualifiers, place, start);
        return place;
    }

    QualifierPlace decode_unqualified_type(std::string_view sign, size_t declarator_start)
    {
        if (is_digit(peek())) {
            decode_class_name();
            return QualifierPlace::before;
        }
        const char letter = take();
        if (const std::string_view name = text_of(basic_type_names, letter); !name.empty()) {
            put(sign);
            put(name);
            return QualifierPlace::before;
        }
        switch (letter) {
        case 'p': decode_pointer("*", " *", declarator_start); break;
        case 'r': decode_pointer("&", "&", declarator_start); break;
        case 'M': decode_member_pointer(declarator_start); break;
        case 'q': decode_function(declarator_start); break;
        case 'a': decode_array(); return QualifierPlace::before;
        default: fail(Check::type_letter);
        }
        return QualifierPlace::after;
    }

    void decode_class_name()
    {
        size_t length = 0;
        while (is_digit(peek())) {
            length = 10 * length + static_cast<size_t>(take() - '0');
            if (length > end_ - position_)
                fail(Check::length_past_end);
        }
        const size_t outer_end = std::exchange(end_, position_ + length);
        decode_qualified_name(Level::nested);
        if (peek())
            fail(Check::text_after_name);
        end_ = outer_end;
    }

    bool at_function_type() const
    {
        size_t ahead = 0;
        while (peek(ahead) == 'x' || peek(ahead) == 'w')
            ++ahead;
        return peek(ahead) == 'q';
    }

    void decode_pointer(const std::string& to_function, const std::string& to_data, size_t declarator_start)
    {
        if (at_function_type()) {
            put("(" + to_function + ")");
            decode_type(declarator_start);
        } else {
            decode_type();
            put(to_data);
        }
    }

    void decode_member_pointer(size_t declarator_start)
    {
        const size_t start = output().size();
        decode_type();
        const std::string owner = withdraw(start);
        if (owner.empty())
            fail(Check::member_pointer_class);
        decode_pointer(owner + "::*", " " + owner + "::*", declarator_start);
    }

    void decode_function(size_t declarator_start)
    {
        std::string front;
        while (accept("q")) {
            const std::string_view convention = text_of(convention_names, take());
            if (convention.empty())
                fail(Check::calling_convention);
            front += convention;
        }
        put("(");
        const bool is_empty_list = accept("v") && peek() != 'e';
        std::vector<Item> items;
        for (bool is_first = true; !is_empty_list && peek() && peek() != '$'; is_first = false) {
            put(is_first ? "" : ", ");
            decode_item(items);
        }
        put(")");
        if (accept("$")) {
            const size_t start = output().size();
            decode_type();
            front.insert(0, withdraw(start) + " ");
        }
        insert(declarator_start, front);
    }

    void decode_array()
    {
        std::string bounds;
        do {
            accept("0");
            bounds += "[" + take_until("$") + "]";
            expect("$", Check::array_bound);
        } while (accept("a"));
        decode_type();
        put(bounds);
    }

    std::string_view link_name_;
    std::string input_;
    size_t position_ = 0;
    size_t end_; // of the input, or of the class name being read
    size_t room_;
    int prefix_count_ = 0;

    DemangledName result_;
    std::string attribute_words_;
    size_t base_name_start_ = 0;
    size_t last_qualifier_start_ = 0;
    size_t qualifier_end_ = 0;
};

} // namespace

DemangledName demangle_name(std::string_view link_name, Signature signature, size_t size)
{
    const size_t room = std::clamp<size_t>(size, 1, max_demangled_size) - 1;
    link_name = link_name.substr(0, link_name.find('\0'));
    if (link_name.starts_with('@'))
        return Demangler{link_name, room}.decode(signature);
    DemangledName plain;
    plain.text = link_name.substr(0, room);
    plain.status = NameStatus::not_mangled;
    return plain;
}

} // namespace qz
