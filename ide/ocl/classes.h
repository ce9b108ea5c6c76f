// The class library's foundation: components that own components and carry a name, the class registry through which
// stored components are made again, the exceptions, and the values of the binary component format.
//
// A component owns what it creates: freeing it frees its owned components first. A stored component is a class name,
// a component name, its properties as (name, value) pairs and its child components; `read_property` is each class's
// way of taking one property back, `write_properties` of giving them.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ocl {

class TComponent;
class TReader;
class TWriter;

// The library's exception class; every error that the library raises derives from it.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, int help_context = 0)
        : std::runtime_error(message), help_context_(help_context)
    {
    }
    int help_context() const { return help_context_; }

private:
    int help_context_;
};

class EReadError : public Exception {
public:
    using Exception::Exception;
};
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};
class EStackOverflow : public Exception {
public:
    using Exception::Exception;
};
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// The window in which a two-digit year is read: years up to this many years after the current one, else a century
// back.
extern int TwoDigitYearCenturyWindow;

// Formats "%s" and "%d" in order from the arguments, as the resource strings expect.
std::string format(std::string_view pattern, const std::vector<std::string>& arguments);
// Upper-cases ASCII letters.
std::string upper(std::string_view text);
bool same_text(std::string_view a, std::string_view b);

// One value of the binary component format. The codes are those of the stored bytes.
enum class ValueCode : std::uint8_t {
    end = 0,
    list = 1,
    int8 = 2,
    int16 = 3,
    int32 = 4,
    string = 6,
    ident = 7,
    false_value = 8,
    true_value = 9,
    binary = 10,
    set = 11,
    long_string = 12,
    nil = 13,
};

struct Value {
    enum class Kind { integer, string, ident, boolean, list, binary, set, nil } kind = Kind::nil;
    std::int64_t number = 0;
    std::string text;                // string or identifier
    std::vector<Value> items;        // list
    std::vector<std::string> names;  // set
    std::vector<std::uint8_t> bytes; // binary

    static Value integer(std::int64_t n) { return {Kind::integer, n, {}, {}, {}, {}}; }
    static Value string(std::string s) { return {Kind::string, 0, std::move(s), {}, {}, {}}; }
    static Value ident(std::string s) { return {Kind::ident, 0, std::move(s), {}, {}, {}}; }
    static Value boolean(bool b) { return {Kind::boolean, b ? 1 : 0, {}, {}, {}, {}}; }

    std::int64_t as_integer() const;
    bool as_boolean() const;
    const std::string& as_text() const;
};

class TObject {
public:
    virtual ~TObject() = default;
    virtual std::string_view class_name() const = 0;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string_view class_name() const override { return "TComponent"; }

    TComponent* owner() const { return owner_; }
    const std::string& name() const { return name_; }
    // A name must be unique among the owner's components (compared without case); an empty name always is.
    void set_name(const std::string& name);
    int tag = 0;

    const std::vector<TComponent*>& components() const { return components_; }
    TComponent* find_component(std::string_view name) const;
    void insert_component(TComponent* component);
    void remove_component(TComponent* component);
    // Frees the component now (its owner forgets it).
    static void free(TComponent* component);

    // Stored properties, by name; false for a name that the class does not have.
    virtual bool read_property(std::string_view property, const Value& value, TReader& reader);
    virtual void write_properties(TWriter& writer) const;
    // The components stored inside this one, and how one read back joins it.
    virtual std::vector<TComponent*> stored_children() const { return {}; }
    virtual void read_child(TComponent*) {}
    // Called once all properties and children have been read.
    virtual void loaded() {}
    // Tells the component that another is about to go, so that it drops references to it.
    virtual void notification(TComponent* component);

    // The published method of that name, as the event type that it was published with; empty when none.
    virtual std::any method_address(std::string_view) const { return {}; }

    bool destroying() const { return destroying_; }

protected:
    void begin_destruction();

private:
    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> watchers_; // components told when this one goes
    bool destroying_ = false;

public:
    // Asks that `other` be told when this component goes.
    void free_notification(TComponent* other);
};

// The class registry of the streaming system.
using ComponentFactory = std::function<TComponent*(TComponent* owner)>;
void register_class(std::string_view name, ComponentFactory factory);
bool class_registered(std::string_view name);
TComponent* create_component(std::string_view class_name, TComponent* owner);

template <typename T>
void register_class_of(std::string_view name)
{
    register_class(name, [](TComponent* owner) -> TComponent* { return new T(owner); });
}

} // namespace ocl
