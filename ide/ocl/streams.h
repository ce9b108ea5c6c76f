// Streams and the binary component format. A stored component is
//   class name, component name (each a byte of length and the characters),
//   properties: (name, value) pairs ended by an empty name,
//   child components, ended by a zero byte.
// A value is a code byte (ValueCode) and its data; integers take the smallest of 1, 2 or 4 bytes, little-endian.
// The reader checks every length against the stream, so a damaged or cut stream is a read error.
#pragma once

#include "ide/ocl/classes.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ocl {

class TMemoryStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::int64_t size() const { return std::int64_t(bytes_.size()); }
    std::int64_t position() const { return position_; }
    void set_position(std::int64_t position) { position_ = position; }
    void set_size(std::int64_t size);
    // Copies up to `count` bytes; returns how many there were.
    std::size_t read(void* buffer, std::size_t count);
    void write(const void* buffer, std::size_t count);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    void clear() { bytes_.clear(), position_ = 0; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
};

inline constexpr char form_signature[4] = {'T', 'P', 'F', '0'};

class TWriter {
public:
    // `root` is the component whose owned components are named plainly in references.
    TWriter(TMemoryStream& stream, TComponent* root) : stream_(stream), root_(root) {}

    TComponent* root() const { return root_; }
    void write_bytes(const void* data, std::size_t count) { stream_.write(data, count); }
    void write_byte(std::uint8_t byte) { stream_.write(&byte, 1); }
    void write_signature() { stream_.write(form_signature, 4); }
    void write_short_string(std::string_view text);
    void write_integer(std::int64_t value);
    void write_boolean(bool value);
    void write_string(std::string_view value);
    void write_ident(std::string_view value);
    void write_value(const Value& value);
    void write_list_end() { write_byte(0); }

    void write_property(std::string_view name, const Value& value);
    void write_integer_property(std::string_view name, std::int64_t value);
    void write_boolean_property(std::string_view name, bool value);
    void write_string_property(std::string_view name, std::string_view value);
    void write_ident_property(std::string_view name, std::string_view value);
    // A reference to another component, written as its name (owner's name and "." when not owned by the root).
    void write_reference_property(std::string_view name, const TComponent* component);

    void write_component(const TComponent& component);

private:
    TMemoryStream& stream_;
    TComponent* root_;
};

class TReader {
public:
    TReader(TMemoryStream& stream, TComponent* root) : stream_(stream), root_(root) {}

    TComponent* root() const { return root_; }
    // Called for an error inside a component; setting the flag skips the fault instead of raising.
    std::function<void(const std::string& message, bool& handled)> on_error;
    // Called with the name that a component read back is about to get; it may change it.
    std::function<void(TComponent* component, std::string& name)> on_set_name;
    // The parent that the first component read joins; nullptr for none.
    TComponent* parent = nullptr;

    std::uint8_t read_byte();
    void read_bytes(void* buffer, std::size_t count);
    void check_signature(); // "TPF0"
    std::string read_short_string();
    ValueCode peek_code();
    Value read_value();
    std::int64_t read_integer();
    bool read_boolean();
    bool end_of_list(); // true and consumed when the next byte ends a list

    // Reads one component: made through the class registry, owned by the root (or given as `existing`).
    TComponent* read_component(TComponent* existing = nullptr);
    // Reads a whole form resource into the root itself.
    void read_root_form();

    // Resolves a reference after reading (`Action = FileNewCommand`).
    void add_fixup(std::function<void(TComponent* found)> apply, std::string name);
    void resolve_fixups();
    TComponent* find_reference(const std::string& name) const;

    // The root's published method that an event property names.
    template <typename Event>
    Event method(const Value& value)
    {
        std::any found = root_ ? root_->method_address(value.as_text()) : std::any{};
        if (const Event* event = std::any_cast<Event>(&found))
            return *event;
        fail("Invalid property value: no method " + value.as_text());
    }

    [[noreturn]] void fail(const std::string& message);
    // Reports a fault through `on_error`; raises when it is not handled.
    void error(const std::string& message);

private:
    void read_properties(TComponent& component);

    TMemoryStream& stream_;
    TComponent* root_;
    struct Fixup {
        std::function<void(TComponent*)> apply;
        std::string name;
    };
    std::vector<Fixup> fixups_;
    std::vector<TComponent*> loaded_;
    std::vector<TComponent*> created_; // by the read under way: freed again when it fails
    int depth_ = 0;
};

} // namespace ocl
