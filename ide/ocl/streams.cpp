// The binary component format, written and read back.
#include "ide/ocl/streams.h"

#include <algorithm>
#include <cstring>

namespace ocl {

void TMemoryStream::set_size(std::int64_t size)
{
    bytes_.resize(std::size_t(std::max<std::int64_t>(size, 0)));
    position_ = std::min(position_, size);
}

std::size_t TMemoryStream::read(void* buffer, std::size_t count)
{
    if (position_ < 0 || position_ >= size())
        return 0;
    std::size_t available = std::min(count, std::size_t(size() - position_));
    std::memcpy(buffer, bytes_.data() + position_, available);
    position_ += std::int64_t(available);
    return available;
}

void TMemoryStream::write(const void* buffer, std::size_t count)
{
    if (position_ + std::int64_t(count) > size())
        bytes_.resize(std::size_t(position_) + count);
    std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += std::int64_t(count);
}

void TWriter::write_short_string(std::string_view text)
{
    text = text.substr(0, 255);
    write_byte(std::uint8_t(text.size()));
    write_bytes(text.data(), text.size());
}

void TWriter::write_integer(std::int64_t value)
{
    if (value >= -128 && value <= 127) {
        write_byte(std::uint8_t(ValueCode::int8));
        write_byte(std::uint8_t(value));
    } else if (value >= -32768 && value <= 32767) {
        write_byte(std::uint8_t(ValueCode::int16));
        std::uint16_t bits = std::uint16_t(value);
        std::uint8_t bytes[2] = {std::uint8_t(bits), std::uint8_t(bits >> 8)};
        write_bytes(bytes, 2);
    } else {
        write_byte(std::uint8_t(ValueCode::int32));
        std::uint32_t bits = std::uint32_t(value);
        std::uint8_t bytes[4] = {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16),
                                 std::uint8_t(bits >> 24)};
        write_bytes(bytes, 4);
    }
}

void TWriter::write_boolean(bool value)
{
    write_byte(std::uint8_t(value ? ValueCode::true_value : ValueCode::false_value));
}

void TWriter::write_string(std::string_view value)
{
    if (value.size() <= 255) {
        write_byte(std::uint8_t(ValueCode::string));
        write_short_string(value);
        return;
    }
    write_byte(std::uint8_t(ValueCode::long_string));
    std::uint32_t size = std::uint32_t(value.size());
    std::uint8_t bytes[4] = {std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
                             std::uint8_t(size >> 24)};
    write_bytes(bytes, 4);
    write_bytes(value.data(), value.size());
}

void TWriter::write_ident(std::string_view value)
{
    write_byte(std::uint8_t(ValueCode::ident));
    write_short_string(value);
}

void TWriter::write_value(const Value& value)
{
    switch (value.kind) {
    case Value::Kind::integer: write_integer(value.number); break;
    case Value::Kind::string: write_string(value.text); break;
    case Value::Kind::ident: write_ident(value.text); break;
    case Value::Kind::boolean: write_boolean(value.number != 0); break;
    case Value::Kind::nil: write_byte(std::uint8_t(ValueCode::nil)); break;
    case Value::Kind::list:
        write_byte(std::uint8_t(ValueCode::list));
        for (const Value& item : value.items)
            write_value(item);
        write_byte(0);
        break;
    case Value::Kind::set:
        write_byte(std::uint8_t(ValueCode::set));
        for (const std::string& name : value.names)
            write_short_string(name);
        write_byte(0);
        break;
    case Value::Kind::binary: {
        write_byte(std::uint8_t(ValueCode::binary));
        std::uint32_t size = std::uint32_t(value.bytes.size());
        std::uint8_t bytes[4] = {std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
                                 std::uint8_t(size >> 24)};
        write_bytes(bytes, 4);
        write_bytes(value.bytes.data(), value.bytes.size());
        break;
    }
    }
}

void TWriter::write_property(std::string_view name, const Value& value)
{
    write_short_string(name);
    write_value(value);
}

void TWriter::write_integer_property(std::string_view name, std::int64_t value)
{
    write_short_string(name);
    write_integer(value);
}

void TWriter::write_boolean_property(std::string_view name, bool value)
{
    write_short_string(name);
    write_boolean(value);
}

void TWriter::write_string_property(std::string_view name, std::string_view value)
{
    write_short_string(name);
    write_string(value);
}

void TWriter::write_ident_property(std::string_view name, std::string_view value)
{
    write_short_string(name);
    write_ident(value);
}

void TWriter::write_reference_property(std::string_view name, const TComponent* component)
{
    if (!component || component->name().empty())
        return;
    std::string reference = component->name();
    if (component->owner() && component->owner() != root_ && !component->owner()->name().empty())
        reference = component->owner()->name() + "." + reference;
    write_ident_property(name, reference);
}

void TWriter::write_component(const TComponent& component)
{
    write_short_string(component.class_name());
    write_short_string(component.name());
    component.write_properties(*this);
    write_byte(0);
    for (const TComponent* child : component.stored_children())
        write_component(*child);
    write_byte(0);
}

std::uint8_t TReader::read_byte()
{
    std::uint8_t byte = 0;
    if (stream_.read(&byte, 1) != 1)
        fail("Stream read error");
    return byte;
}

void TReader::read_bytes(void* buffer, std::size_t count)
{
    if (stream_.read(buffer, count) != count)
        fail("Stream read error");
}

void TReader::check_signature()
{
    char signature[4];
    read_bytes(signature, 4);
    if (std::memcmp(signature, form_signature, 4) != 0)
        fail("Invalid stream format");
}

std::string TReader::read_short_string()
{
    std::size_t size = read_byte();
    std::string text(size, '\0');
    read_bytes(text.data(), size);
    return text;
}

ValueCode TReader::peek_code()
{
    std::uint8_t code = read_byte();
    stream_.set_position(stream_.position() - 1);
    return ValueCode(code);
}

bool TReader::end_of_list()
{
    if (peek_code() != ValueCode::end)
        return false;
    read_byte();
    return true;
}

Value TReader::read_value()
{
    auto code = ValueCode(read_byte());
    auto little = [&](int count) {
        std::uint8_t bytes[4] = {};
        read_bytes(bytes, std::size_t(count));
        std::uint32_t bits = 0;
        for (int i = count - 1; i >= 0; --i)
            bits = bits << 8 | bytes[i];
        return bits;
    };
    switch (code) {
    case ValueCode::int8: return Value::integer(std::int8_t(read_byte()));
    case ValueCode::int16: return Value::integer(std::int16_t(little(2)));
    case ValueCode::int32: return Value::integer(std::int32_t(little(4)));
    case ValueCode::string: return Value::string(read_short_string());
    case ValueCode::ident: return Value::ident(read_short_string());
    case ValueCode::false_value: return Value::boolean(false);
    case ValueCode::true_value: return Value::boolean(true);
    case ValueCode::nil: return Value{};
    case ValueCode::long_string: {
        std::uint32_t size = little(4);
        if (std::int64_t(size) > stream_.size() - stream_.position())
            fail("Stream read error");
        std::string text(size, '\0');
        read_bytes(text.data(), size);
        return Value::string(std::move(text));
    }
    case ValueCode::binary: {
        std::uint32_t size = little(4);
        if (std::int64_t(size) > stream_.size() - stream_.position())
            fail("Stream read error");
        Value value;
        value.kind = Value::Kind::binary;
        value.bytes.resize(size);
        read_bytes(value.bytes.data(), size);
        return value;
    }
    case ValueCode::list: {
        Value value;
        value.kind = Value::Kind::list;
        if (++depth_ > 64)
            fail("Invalid stream format");
        while (!end_of_list())
            value.items.push_back(read_value());
        --depth_;
        return value;
    }
    case ValueCode::set: {
        Value value;
        value.kind = Value::Kind::set;
        while (true) {
            std::string name = read_short_string();
            if (name.empty())
                break;
            value.names.push_back(std::move(name));
        }
        return value;
    }
    default: fail("Invalid property value");
    }
}

std::int64_t TReader::read_integer()
{
    Value value = read_value();
    if (value.kind != Value::Kind::integer)
        fail("Invalid property value");
    return value.number;
}

bool TReader::read_boolean()
{
    Value value = read_value();
    if (value.kind != Value::Kind::boolean)
        fail("Invalid property value");
    return value.number != 0;
}

void TReader::fail(const std::string& message)
{
    throw EReadError(message);
}

void TReader::error(const std::string& message)
{
    bool handled = false;
    if (on_error)
        on_error(message, handled);
    if (!handled)
        fail(message);
}

void TReader::read_properties(TComponent& component)
{
    while (!end_of_list()) {
        std::string property = read_short_string();
        Value value = read_value();
        bool known = false;
        try {
            known = component.read_property(property, value, *this);
        } catch (const EReadError& fault) {
            error(fault.what());
            continue;
        }
        if (!known)
            error("Error reading " + component.name() + "." + property + ": Property " + property + " does not exist");
    }
}

TComponent* TReader::read_component(TComponent* existing)
{
    if (++depth_ > 64) {
        --depth_;
        fail("Invalid stream format");
    }
    try {
        std::string class_name = read_short_string();
        std::string name = read_short_string();
        TComponent* component = existing;
        if (!component) {
            component = create_component(class_name, root_);
            created_.push_back(component);
            if (on_set_name)
                on_set_name(component, name);
            component->set_name(name);
            if (parent)
                parent->read_child(component);
        }
        read_properties(*component);
        TComponent* saved_parent = parent;
        parent = component;
        while (!end_of_list())
            read_component();
        parent = saved_parent;
        loaded_.push_back(component);
        --depth_;
        if (depth_ == 0) {
            resolve_fixups();
            for (TComponent* done : loaded_)
                done->loaded();
            loaded_.clear();
            created_.clear();
        }
        return component;
    } catch (...) {
        --depth_;
        if (depth_ == 0) {
            // Components are owned by the root, not by their parents: each made by this read goes by itself.
            for (auto it = created_.rbegin(); it != created_.rend(); ++it)
                delete *it;
            created_.clear();
            loaded_.clear();
            fixups_.clear();
        }
        throw;
    }
}

void TReader::read_root_form()
{
    check_signature();
    parent = nullptr;
    read_component(root_);
}

void TReader::add_fixup(std::function<void(TComponent* found)> apply, std::string name)
{
    fixups_.push_back({std::move(apply), std::move(name)});
}

TComponent* TReader::find_reference(const std::string& name) const
{
    if (auto dot = name.find('.'); dot != std::string::npos) {
        TComponent* owner = root_ ? root_->find_component(name.substr(0, dot)) : nullptr;
        return owner ? owner->find_component(name.substr(dot + 1)) : nullptr;
    }
    if (root_ && same_text(root_->name(), name))
        return root_;
    return root_ ? root_->find_component(name) : nullptr;
}

void TReader::resolve_fixups()
{
    auto pending = std::move(fixups_);
    fixups_.clear();
    for (auto& fixup : pending) {
        TComponent* found = find_reference(fixup.name);
        if (!found) {
            error("Unresolved reference " + fixup.name);
            continue;
        }
        fixup.apply(found);
    }
}

} // namespace ocl
