// Makes the program's resources at build time:
//   resource_tool form TEXT BINARY        a form written as text becomes the binary component format
//   resource_tool splash PICTURE.jpg      draws the splash picture and writes it as a JPEG
//   resource_tool embed OUT.cpp NAME=FILE ...   a source file that holds the files as the resource table
//
// The text of a form: "object Name: TClass", then "Property = value" lines and nested objects, then "end". A value is
// an integer, a 'quoted string' (two quotes stand for one; strings joined by "+" across lines), an identifier, True or
// False, a set [a, b], a list ( value value ... ) or binary data { hex }.
#include "ide/host/canvas.h"
#include "ide/host/font.h"
#include "ide/host/image_io.h"
#include "ide/ocl/streams.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using ocl::Value;

class FormParser {
public:
    explicit FormParser(std::string text) : text_(std::move(text)) {}

    void convert(ocl::TWriter& writer)
    {
        writer.write_signature();
        object(writer);
    }

private:
    [[noreturn]] void fail(const std::string& message)
    {
        int line = 1;
        for (std::size_t i = 0; i < position_ && i < text_.size(); ++i)
            line += text_[i] == '\n';
        throw std::runtime_error("line " + std::to_string(line) + ": " + message);
    }

    void skip_blanks()
    {
        while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_])))
            ++position_;
    }

    std::string word()
    {
        skip_blanks();
        std::size_t start = position_;
        while (position_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[position_])) ||
                                            text_[position_] == '_' || text_[position_] == '.'))
            ++position_;
        if (start == position_)
            fail("a name is expected");
        return text_.substr(start, position_ - start);
    }

    bool next_is(char c)
    {
        skip_blanks();
        return position_ < text_.size() && text_[position_] == c;
    }

    void expect(char c)
    {
        if (!next_is(c))
            fail(std::string("'") + c + "' is expected");
        ++position_;
    }

    std::string quoted()
    {
        std::string result;
        do {
            expect('\'');
            while (true) {
                if (position_ >= text_.size())
                    fail("a string is not closed");
                char c = text_[position_++];
                if (c == '\'') {
                    if (position_ < text_.size() && text_[position_] == '\'') {
                        result += '\'';
                        ++position_;
                        continue;
                    }
                    break;
                }
                result += c;
            }
            if (!next_is('+'))
                break;
            ++position_;
        } while (true);
        return result;
    }

    Value value()
    {
        skip_blanks();
        if (position_ >= text_.size())
            fail("a value is expected");
        char c = text_[position_];
        if (c == '\'')
            return Value::string(quoted());
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t start = position_++;
            while (position_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[position_])))
                ++position_;
            return Value::integer(std::stoll(text_.substr(start, position_ - start)));
        }
        if (c == '[') {
            ++position_;
            Value set;
            set.kind = Value::Kind::set;
            while (!next_is(']')) {
                set.names.push_back(word());
                if (next_is(','))
                    ++position_;
            }
            ++position_;
            return set;
        }
        if (c == '(') {
            ++position_;
            Value list;
            list.kind = Value::Kind::list;
            while (!next_is(')'))
                list.items.push_back(value());
            ++position_;
            return list;
        }
        if (c == '{') {
            ++position_;
            Value binary;
            binary.kind = Value::Kind::binary;
            std::string digits;
            while (!next_is('}'))
                digits += text_[position_++];
            ++position_;
            for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
                binary.bytes.push_back(std::uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
            return binary;
        }
        std::string name = word();
        if (name == "True")
            return Value::boolean(true);
        if (name == "False")
            return Value::boolean(false);
        return Value::ident(name);
    }

    void object(ocl::TWriter& writer)
    {
        if (word() != "object")
            fail("'object' is expected");
        std::string name = word();
        expect(':');
        std::string class_name = word();
        writer.write_short_string(class_name);
        writer.write_short_string(name);
        std::vector<std::size_t> children;
        while (true) {
            skip_blanks();
            std::size_t start = position_;
            std::string next = word();
            if (next == "end")
                break;
            if (next == "object") {
                children.push_back(start);
                position_ = start;
                skip_object();
                continue;
            }
            expect('=');
            writer.write_property(next, value());
        }
        writer.write_list_end();
        std::size_t after = position_;
        for (std::size_t child : children) {
            position_ = child;
            object(writer);
        }
        position_ = after;
        writer.write_list_end();
    }

    void skip_object()
    {
        int depth = 0;
        while (true) {
            skip_blanks();
            if (next_is('\'')) {
                quoted();
                continue;
            }
            if (next_is('(') || next_is('{') || next_is('[') || next_is('=') || next_is(')') || next_is('}') ||
                next_is(']') || next_is(':') || next_is(',') || next_is('+') || next_is('-')) {
                ++position_;
                continue;
            }
            std::string next = word();
            if (next == "object")
                ++depth;
            else if (next == "end" && --depth == 0)
                return;
        }
    }

    std::string text_;
    std::size_t position_ = 0;
};

std::string read_file(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    if (!input)
        throw std::runtime_error("cannot read " + path);
    std::stringstream buffer;
    buffer << input.rdbuf();
    return buffer.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream output(path, std::ios::binary);
    output << bytes;
    if (!output)
        throw std::runtime_error("cannot write " + path);
}

int convert_form(const std::string& input, const std::string& output)
{
    ocl::TMemoryStream stream;
    ocl::TWriter writer(stream, nullptr);
    FormParser(read_file(input)).convert(writer);
    write_file(output, std::string(stream.bytes().begin(), stream.bytes().end()));
    return 0;
}

// A night sky over a horizon: the splash shows it behind the product's name.
int draw_splash(const std::string& output)
{
    using namespace ide::host;
    Bitmap picture;
    picture.resize(480, 360);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 480; ++x) {
            double t = y / 360.0;
            int red = int(10 + 30 * t), green = int(20 + 60 * t), blue = int(70 + 90 * t);
            double dx = x - 360.0, dy = y - 250.0;
            double glow = std::exp(-(dx * dx + dy * dy) / 9000.0);
            red = std::min(255, red + int(200 * glow));
            green = std::min(255, green + int(150 * glow));
            blue = std::min(255, blue + int(60 * glow));
            if (y > 280)
                red /= 3, green /= 2, blue /= 2;
            picture.pixels[std::size_t(y) * 480 + std::size_t(x)] =
                std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | std::uint32_t(blue);
        }
    unsigned seed = 12345;
    for (int star = 0; star < 120; ++star) {
        seed = seed * 1103515245 + 12345;
        int x = int(seed >> 8) % 480;
        seed = seed * 1103515245 + 12345;
        int y = int(seed >> 8) % 260;
        picture.pixels[std::size_t(y) * 480 + std::size_t(x)] = 0xE0E8FF;
    }
    Canvas canvas(picture);
    Font title(64, true), subtitle(18);
    canvas.set_font(&title, rgb(255, 255, 255));
    canvas.text_out(40, 60, "Ksb");
    canvas.set_font(&subtitle, rgb(200, 220, 255));
    canvas.text_out(44, 140, "C and C++ for 32-bit Windows");
    canvas.fill_rect({40, 132, 300, 134}, rgb(255, 200, 80));
    auto bytes = encode_jpeg(picture, 90);
    write_file(output, std::string(bytes.begin(), bytes.end()));
    return 0;
}

int embed(const std::string& output, int count, char** pairs)
{
    std::ostringstream source;
    source << "// Made by resource_tool from the program's resource files.\n#include \"ide/ocl/resources.h\"\n\n"
              "namespace {\n";
    std::vector<std::pair<std::string, std::size_t>> names;
    for (int i = 0; i < count; ++i) {
        std::string pair = pairs[i];
        auto equal = pair.find('=');
        if (equal == std::string::npos)
            throw std::runtime_error("NAME=FILE is expected: " + pair);
        std::string bytes = read_file(pair.substr(equal + 1));
        source << "const std::uint8_t resource" << i << "[] = {";
        for (std::size_t j = 0; j < bytes.size(); ++j)
            source << (j % 24 == 0 ? "\n" : "") << unsigned(static_cast<unsigned char>(bytes[j])) << ",";
        source << "};\n";
        names.emplace_back(pair.substr(0, equal), bytes.size());
    }
    source << "const ocl::Resource table[] = {\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        source << "    {\"" << names[i].first << "\", {resource" << i << ", " << names[i].second << "}},\n";
    source
        << "};\n} // namespace\n\nstd::span<const ocl::Resource> ocl::program_resources()\n{\n    return table;\n}\n";
    write_file(output, source.str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        std::string command = argc > 1 ? argv[1] : "";
        if (command == "form" && argc == 4)
            return convert_form(argv[2], argv[3]);
        if (command == "splash" && argc == 3)
            return draw_splash(argv[2]);
        if (command == "embed" && argc >= 3)
            return embed(argv[2], argc - 3, argv + 3);
        std::cerr << "usage: resource_tool form TEXT BINARY | splash PICTURE | embed OUT NAME=FILE...\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "resource_tool: " << error.what() << "\n";
        return 1;
    }
}
