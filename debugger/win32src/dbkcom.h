// The kernel as a component server: the object base that every kernel object derives from, the class factory, the
// class table with its two classes, and the four exports through which a client finds the session.
//
// Every kernel object starts with one reference, its creator's, and is destroyed only by its last Release. The
// kernel keeps its own objects in lists that hold that first reference; DbkRelease is how the kernel gives it up
// after it has detached the object from its owner. Objects that hand interfaces to the client add a reference for
// each one.
#pragma once

#include "platform/com.h"

#include <cstdint>

namespace qz::dbk {

using platform::Guid;
using platform::HResult;
using platform::InterfaceIds;
using platform::IUnknown;

// The base of every kernel object: its inner unknown, with the reference count and the magic that marks a live one.
class DbkCom {
public:
    DbkCom();
    DbkCom(const DbkCom&) = delete;
    DbkCom& operator=(const DbkCom&) = delete;

    // The one interface lookup of the kernel's objects: IID_IUnknown and the ids of interface_ids() are answered with
    // the object's own interface, with a reference added; any other id with E_NOINTERFACE.
    HResult comQueryInterface(const Guid& iid, void** out);
    uint32_t comAddRef();
    uint32_t comRelease();

    // The ids that the object answers besides IID_IUnknown: the id of its face, and before it the ids of the
    // interfaces that the face derives from, as a breakpoint's answers IID_IDbkBkPt too. The list outlives the object.
    virtual InterfaceIds interface_ids() const = 0;
    // Returns 0; a failure code fails the creation by the class factory.
    virtual HResult init() { return 0; }
    // The kernel-side release: derived classes first drop the call-back objects and sub-objects they hold.
    virtual void DbkRelease() { comRelease(); }
    // The object's own interface as the unknown that QueryInterface(IID_IUnknown) answers.
    virtual IUnknown* innerUnknown() = 0;
    virtual const char* className() const = 0;

protected:
    virtual ~DbkCom();

private:
    platform::ReferenceCount references_;
    char magic_[4] = {'u', 'n', 'k', '!'};
};

// The three operations that every face of a kernel object forwards to its DbkCom part.
template <class Face>
class DbkObject : public Face, public DbkCom {
public:
    HResult QueryInterface(const Guid& iid, void** out) override { return comQueryInterface(iid, out); }
    uint32_t AddRef() override { return comAddRef(); }
    uint32_t Release() override { return comRelease(); }
    IUnknown* innerUnknown() override { return static_cast<Face*>(this); }
};

// The number of kernel objects alive, which DllCanUnloadNow reads.
uint32_t liveDbkObjects();

// Calls DbkRelease on the kernel object behind any kernel interface; another object raises the assertion box.
void ReleaseDbkIntf(IUnknown* face);

// The creators of the class table's two classes. The session sits above this file and defines them (dbkimpl.cpp).
// The session's creator fails with E_OUTOFMEMORY when no session can be made; the auxiliary class answers S_OK with
// the module's session's auxiliary object, or with null before there is a session.
HResult createDbkSession(IUnknown* outer, DbkCom** out);
HResult createDbkAux(IUnknown* outer, DbkCom** out);

} // namespace qz::dbk

#pragma GCC visibility push(default)
extern "C" {
qz::dbk::HResult DllGetClassObject(const qz::dbk::Guid& clsid, const qz::dbk::Guid& iid, void** out);
qz::dbk::HResult DllCanUnloadNow();
qz::dbk::HResult DllRegisterServer();
qz::dbk::HResult DllUnregisterServer();
}
#pragma GCC visibility pop
