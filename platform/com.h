// The component object model as the debugger kernel and its clients speak it on this host: identifiers, status codes,
// the unknown interface that every interface begins with, a reference-counted object and the class-factory shape.
//
// An interface is a C++ abstract class whose first three operations are QueryInterface, AddRef and Release, in that
// order. Calls stay in one process, so arguments are native values; only identifiers and status words have the bytes
// that the outside world gives them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qz::platform {

// A 16-byte identifier in the layout of the system: a 32-bit, two 16-bit and eight single-byte fields.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

namespace guid_detail {

constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits at `at`; false when one of them is not a digit.
constexpr bool read_hex(std::string_view text, size_t at, int digits, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int digit = hex_digit_value(text[at + i]);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

} // namespace guid_detail

// Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", also in braces as the registry writes it; either letter case.
constexpr std::optional<Guid> parse_guid(std::string_view text)
{
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    Guid guid;
    uint32_t value = 0;
    if (!guid_detail::read_hex(text, 0, 8, value))
        return std::nullopt;
    guid.data1 = value;
    if (!guid_detail::read_hex(text, 9, 4, value))
        return std::nullopt;
    guid.data2 = static_cast<uint16_t>(value);
    if (!guid_detail::read_hex(text, 14, 4, value))
        return std::nullopt;
    guid.data3 = static_cast<uint16_t>(value);
    constexpr size_t byte_places[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!guid_detail::read_hex(text, byte_places[i], 2, value))
            return std::nullopt;
        guid.data4[i] = static_cast<uint8_t>(value);
    }
    return guid;
}

// An identifier written in the source, checked while compiling.
consteval Guid guid(std::string_view text)
{
    std::optional<Guid> parsed = parse_guid(text);
    if (!parsed)
        throw "not an identifier"; // makes the constant expression fail
    return *parsed;
}

// The 38-character registry text: upper-case groups 8-4-4-4-12 in braces.
std::string registry_text(const Guid& guid);

// The same without braces, as trace lines show an identifier that no table names.
std::string plain_text(const Guid& guid);

// Status words of component calls. Negative values are failures.
using HResult = int32_t;

constexpr HResult S_OK = 0;
constexpr HResult S_FALSE = 1;
constexpr HResult E_NOTIMPL = static_cast<HResult>(0x80004001);
constexpr HResult E_NOINTERFACE = static_cast<HResult>(0x80004002);
constexpr HResult E_POINTER = static_cast<HResult>(0x80004003);
constexpr HResult E_FAIL = static_cast<HResult>(0x80004005);
constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000E);
constexpr HResult E_INVALIDARG = static_cast<HResult>(0x80070057);
constexpr HResult CLASS_E_NOAGGREGATION = static_cast<HResult>(0x80040110);
constexpr HResult CLASS_E_CLASSNOTAVAILABLE = static_cast<HResult>(0x80040111);

constexpr bool succeeded(HResult result)
{
    return result >= 0;
}

constexpr Guid IID_IUnknown = guid("00000000-0000-0000-C000-000000000046");
constexpr Guid IID_IClassFactory = guid("00000001-0000-0000-C000-000000000046");

// Every interface begins with these three operations. QueryInterface always writes `out`: the interface, with one
// reference added for the caller, or null with E_NOINTERFACE. An object is destroyed by its last Release, never by
// delete through an interface.
class IUnknown {
public:
    virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    // With an outer object only IID_IUnknown may be asked for (CLASS_E_NOAGGREGATION otherwise).
    virtual HResult CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    // A nonzero `lock` keeps the server loaded; zero gives one such lock up.
    virtual HResult LockServer(int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

// A count of references: it starts at 1, the creator's reference, and changes atomically, so that references may be
// given up on any thread. What happens at 0 is the owner's.
class ReferenceCount {
public:
    uint32_t add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }  // the references now held
    uint32_t drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; } // the references left
    uint32_t value() const { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> count_{1};
};

// The count of an object that implements interfaces: the object deletes itself when the count reaches 0.
class ReferenceCounted {
public:
    ReferenceCounted() = default;
    ReferenceCounted(const ReferenceCounted&) = delete;
    ReferenceCounted& operator=(const ReferenceCounted&) = delete;

    uint32_t add_reference() { return references_.add(); }

    uint32_t release_reference()
    {
        uint32_t left = references_.drop();
        if (left == 0)
            delete this;
        return left;
    }

    uint32_t reference_count() const { return references_.value(); }

protected:
    virtual ~ReferenceCounted() = default;

private:
    ReferenceCount references_;
};

// The count of an object whose owner ends it, such as a client's call-back object on the client's stack: AddRef and
// Release count nothing, and answer 2 and 1 so that no caller takes either for the last reference.
struct Uncounted {
    static constexpr uint32_t add_reference() { return 2; }
    static constexpr uint32_t release_reference() { return 1; }
};

// An object's interface list: the ids that one of its faces answers, IID_IUnknown among them where it answers that.
using InterfaceIds = std::span<const Guid* const>;

template <const Guid&... ids>
inline constexpr std::array<const Guid*, sizeof...(ids)> interface_list{&ids...};

// The interface lookup of every object of ours: `face` when `iid` is in the list, else null.
template <class Face>
Face* find_interface(Face* face, const Guid& iid, InterfaceIds ids)
{
    for (const Guid* id : ids)
        if (*id == iid)
            return face;
    return nullptr;
}

// The end of every QueryInterface: the answer (or null) goes out with a reference added.
template <class Interface>
HResult answer_interface(Interface* answer, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = answer;
    if (answer == nullptr)
        return E_NOINTERFACE;
    answer->AddRef();
    return S_OK;
}

// An object with one face that answers the ids of its interface list with it and counts its references in
// ReferenceCounted.
template <class Face>
class ListedObject : public Face, public ReferenceCounted {
public:
    HResult QueryInterface(const Guid& iid, void** out) override
    {
        return answer_interface(find_interface(static_cast<Face*>(this), iid, interface_ids()), out);
    }
    uint32_t AddRef() override { return add_reference(); }
    uint32_t Release() override { return release_reference(); }

protected:
    // The ids that the object answers; the list outlives the object.
    virtual InterfaceIds interface_ids() const = 0;
};

// Holds one reference to an interface and gives it up when it goes.
template <class Interface>
class ComRef {
public:
    ComRef() = default;
    ComRef(std::nullptr_t) {}
    // Adds a reference of its own.
    explicit ComRef(Interface* pointer) : pointer_(pointer)
    {
        if (pointer_)
            pointer_->AddRef();
    }
    // Takes over a reference that the caller already holds, such as one returned through an out parameter.
    static ComRef adopt(Interface* pointer)
    {
        ComRef ref;
        ref.pointer_ = pointer;
        return ref;
    }

    ComRef(const ComRef& other) : ComRef(other.pointer_) {}
    ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept
    {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComRef()
    {
        if (pointer_)
            pointer_->Release();
    }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // Hands the reference to the caller, as an out parameter does.
    Interface* detach() { return std::exchange(pointer_, nullptr); }

    // A place for an operation to write a new reference into; the old one is given up first.
    Interface** receive()
    {
        *this = nullptr;
        return &pointer_;
    }

private:
    Interface* pointer_ = nullptr;
};

} // namespace qz::platform
