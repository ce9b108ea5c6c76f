// Components, their names and owners, and the class registry.
#include "ide/ocl/classes.h"

#include <algorithm>
#include <cctype>

namespace ocl {

int TwoDigitYearCenturyWindow = 0;

std::string format(std::string_view pattern, const std::vector<std::string>& arguments)
{
    std::string result;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
            if (next < arguments.size())
                result += arguments[next++];
            ++i;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            result += '%';
            ++i;
        } else {
            result += pattern[i];
        }
    }
    return result;
}

std::string upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && upper(a) == upper(b);
}

std::int64_t Value::as_integer() const
{
    if (kind != Kind::integer)
        throw EReadError("Invalid property value");
    return number;
}

bool Value::as_boolean() const
{
    if (kind != Kind::boolean)
        throw EReadError("Invalid property value");
    return number != 0;
}

const std::string& Value::as_text() const
{
    if (kind != Kind::string && kind != Kind::ident)
        throw EReadError("Invalid property value");
    return text;
}

TComponent::TComponent(TComponent* owner)
{
    if (owner)
        owner->insert_component(this);
}

void TComponent::begin_destruction()
{
    destroying_ = true;
}

TComponent::~TComponent()
{
    destroying_ = true;
    // Owned components go first, the last made first.
    while (!components_.empty()) {
        TComponent* last = components_.back();
        delete last;
    }
    for (TComponent* watcher : std::vector<TComponent*>(watchers_)) {
        std::erase(watcher->watchers_, this);
        if (!watcher->destroying_)
            watcher->notification(this);
    }
    if (owner_) {
        TComponent* owner = owner_;
        owner->remove_component(this);
        if (!owner->destroying_) {
            owner->notification(this);
            for (TComponent* sibling : std::vector<TComponent*>(owner->components_))
                sibling->notification(this);
        }
    }
}

void TComponent::free_notification(TComponent* other)
{
    if (other && std::find(watchers_.begin(), watchers_.end(), other) == watchers_.end()) {
        watchers_.push_back(other);
        other->watchers_.push_back(this);
    }
}

void TComponent::notification(TComponent* component)
{
    std::erase(watchers_, component);
}

void TComponent::set_name(const std::string& name)
{
    if (same_text(name, name_))
        return;
    if (!name.empty() && owner_) {
        if (TComponent* other = owner_->find_component(name); other && other != this)
            throw Exception("A component named " + name + " already exists");
    }
    name_ = name;
}

TComponent* TComponent::find_component(std::string_view name) const
{
    if (name.empty())
        return nullptr;
    for (TComponent* component : components_)
        if (same_text(component->name_, name))
            return component;
    return nullptr;
}

void TComponent::insert_component(TComponent* component)
{
    if (component->owner_)
        component->owner_->remove_component(component);
    component->owner_ = this;
    components_.push_back(component);
}

void TComponent::remove_component(TComponent* component)
{
    std::erase(components_, component);
    if (component->owner_ == this)
        component->owner_ = nullptr;
}

void TComponent::free(TComponent* component)
{
    delete component;
}

bool TComponent::read_property(std::string_view property, const Value& value, TReader&)
{
    if (property == "Tag") {
        tag = int(value.as_integer());
        return true;
    }
    return false;
}

namespace {

std::map<std::string, ComponentFactory, std::less<>>& registry()
{
    static std::map<std::string, ComponentFactory, std::less<>> classes;
    return classes;
}

} // namespace

void register_class(std::string_view name, ComponentFactory factory)
{
    registry()[upper(name)] = std::move(factory);
}

bool class_registered(std::string_view name)
{
    return registry().count(upper(name)) != 0;
}

TComponent* create_component(std::string_view class_name, TComponent* owner)
{
    auto found = registry().find(upper(class_name));
    if (found == registry().end())
        throw EReadError("Class " + std::string(class_name) + " not found");
    return found->second(owner);
}

} // namespace ocl

namespace ocl {

void TComponent::write_properties(TWriter&) const {}

} // namespace ocl
