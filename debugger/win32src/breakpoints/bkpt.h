// Breakpoint objects. The client sets breakpoints through the process and gets one object per breakpoint: address
// breakpoints (code, or a data range read or written), source breakpoints (every code address of a file's line),
// the memory checker's event breakpoint, the C++ exception-event breakpoint and the ORB event breakpoint. Each is
// verified (placed in the program) or not; the process keeps them in two lists, and a module that loads or unloads
// re-verifies them, so that a breakpoint in a DLL loaded later binds when it arrives.
#pragma once

#include "debugger/win32src/dbkcom.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "platform/com.h"

#include <optional>

#include <memory>
#include <string>
#include <vector>

namespace qz::dbk {

class W32ProcView;
class W32ThreadView;
class AddrBreakHndlr;
class ILinkUnit;
enum class UnitChange : uint32_t;

// What every kind of breakpoint shares, and its place in the process's lists.
class IBkPt {
public:
    IBkPt(W32ProcView* process, IDbkBkPtClntOps* clntOps);
    virtual ~IBkPt() = default;
    IBkPt(const IBkPt&) = delete;
    IBkPt& operator=(const IBkPt&) = delete;

    // Places the breakpoint; each kind ends with IBkPt::verify, which moves a verified one to the verified list.
    virtual void verify();
    virtual void unVerify();
    // A module's link unit came or went: true keeps the breakpoint verified.
    virtual bool reVerify(ILinkUnit* unit, UnitChange change);
    virtual void print(const char* prefix) = 0;
    virtual IDbkBkPt* face() = 0;
    virtual const char* kindName() const = 0;

    bool bkPtIsVerified() const { return isVerified_; }
    bool bkPtIsInvalid() const { return isInvalid_; }
    bool changed() const { return changed_; }
    void setChanged(bool changed) { changed_ = changed; }
    bool enabled() const { return enabled_; }
    IDbkBkPtClntOps* clntOps() const { return clntOps_.get(); }

protected:
    // The operations that the COM faces share.
    HResult bkGetFlags(uint32_t* flags, uint32_t* options, uint32_t* word3);
    HResult bkSetOpt(uint32_t option, DbkRet_t* ret);
    HResult bkSetEnable(uint32_t enable, DbkRet_t* ret);
    HResult bkIsVerified(uint32_t* flag);
    HResult bkIsInvalid(uint32_t* flag);
    // The name of the kernel API scope of one of the kind's operations, as "IAddrBkPt::getFlags".
    std::string scopeName(const char* operation) const;
    virtual void traceRelease();
    // The kernel-side release: unverify, leave the lists and drop the call-backs.
    void releaseBkPt();
    // Moves between the lists after verify or unVerify.
    void relist();
    bool processHasClntOps() const;

    W32ProcView* process_;
    platform::ComRef<IDbkBkPtClntOps> clntOps_;
    bool isVerified_ = false;
    bool isInvalid_ = false;
    bool changed_ = false;
    uint32_t unplaced_ = 1;
    uint32_t options_ = 0;
    bool enabled_ = true;
};

template <class Face>
class BkPtObject : public DbkObject<Face>, public IBkPt {
public:
    BkPtObject(W32ProcView* process, IDbkBkPtClntOps* clntOps) : IBkPt(process, clntOps) {}

    HResult getFlags(uint32_t* flags, uint32_t* options, uint32_t* word3) override
    {
        return bkGetFlags(flags, options, word3);
    }
    HResult setOpt(uint32_t option, DbkRet_t* ret) override { return bkSetOpt(option, ret); }
    HResult setEnable(uint32_t enable, DbkRet_t* ret) override { return bkSetEnable(enable, ret); }
    HResult isVerified(uint32_t* flag) override { return bkIsVerified(flag); }
    HResult isInvalid(uint32_t* flag) override { return bkIsInvalid(flag); }
    IDbkBkPt* face() override { return this; }
    void DbkRelease() override
    {
        releaseBkPt();
        DbkCom::DbkRelease();
    }
};

// A code breakpoint, or with READ or WRITE access a watched data range.
class IAddrBkPt final : public BkPtObject<IDbkAddrBkPt> {
public:
    IAddrBkPt(W32ProcView* process, IDbkBkPtClntOps* clntOps, uint32_t address, DbkAccess access, uint32_t length);

    HResult occurInfo(uint32_t* address, uint32_t* writeFlag, uint32_t* valid) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "IAddrBkPt"; }
    const char* kindName() const override { return "IAddrBkPt"; }
    void traceRelease() override;
    void verify() override;
    void unVerify() override;
    void print(const char* prefix) override;

    uint32_t address() const { return address_; }
    uint32_t length() const { return length_; }
    DbkAccess access() const { return access_; }
    bool enregistered = false;
    // The data of a data-breakpoint hit, set only while the client is asked about it.
    struct Occurrence {
        uint32_t dataAddress = 0;
        bool write = false;
    };
    void setOccurrence(const Occurrence& occurrence) { occurrence_ = occurrence; }
    void clearOccurrence() { occurrence_.reset(); }
    // Asks the client about a hit at `address`; true stops.
    bool askClient(uint32_t address, W32ThreadView* thread);

private:
    static bool addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);

    std::optional<Occurrence> occurrence_;
    uint32_t address_;
    DbkAccess access_;
    uint32_t length_;
    AddrBreakHndlr* handler_ = nullptr;
};

// One code address of a source breakpoint.
struct SrcBkPtLoc {
    std::string file;
    uint32_t line = 0;
    DbkLinkUnitId_t linkUnitId = 0;
    uint32_t address = 0;
    AddrBreakHndlr* handler = nullptr;
    class W32SrcBkPt* owner = nullptr; // none when the slot is free
};

class W32SrcBkPt final : public BkPtObject<IDbkSrcBkPt> {
public:
    W32SrcBkPt(W32ProcView* process, IDbkSrcBkPtClntOps* clntOps);

    HResult nLocations(uint32_t* count) override;
    HResult getLocs(DbkTargetAddr* locations, uint32_t capacity, uint32_t* count) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "W32SrcBkPt"; }
    const char* kindName() const override { return "ISrcBkPt"; }
    void verify() override;
    void unVerify() override;
    bool reVerify(ILinkUnit* unit, UnitChange change) override;
    void print(const char* prefix) override;
    void disableAtCreation() { enabled_ = false; }

private:
    void bindToSymTab(ILinkUnit* unit);
    void freeLocation(SrcBkPtLoc* location);
    IDbkSrcBkPtClntOps* srcOps() const;
    static bool addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);

    std::vector<SrcBkPtLoc*> locations_;
};

// The memory checker's event breakpoint, at the checker library's stop address.
class IQGEvBkPt final : public BkPtObject<IDbkQGEvBkPt> {
public:
    IQGEvBkPt(W32ProcView* process, IDbkBkPtClntOps* clntOps) : BkPtObject(process, clntOps) {}

    InterfaceIds interface_ids() const override;
    const char* className() const override { return "IQGEvBkPt"; }
    const char* kindName() const override { return "IQGEvBkPt"; }
    void verify() override;
    void unVerify() override;
    void print(const char* prefix) override;

    uint32_t getQGEvCounter();
    void setQGEvCounter(uint32_t value);
    uint32_t incQGEvCounter();

private:
    bool place();
    static bool addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);

    AddrBreakHndlr* handler_ = nullptr;
    uint32_t curEv_ = 0, breakAddr_ = 0, evAddr_ = 0, breakFlagAddr_ = 0, errNumAddr_ = 0, debuggedAddr_ = 0;
};

// The C++ exception-event breakpoint: one handler at the notification address of each module's hook record.
class W32XEvBkPt final : public BkPtObject<IDbkXEvBkPt> {
public:
    W32XEvBkPt(W32ProcView* process, IDbkBkPtClntOps* clntOps) : BkPtObject(process, clntOps) {}

    HResult occurInfo(IDbkThread* thread, DbkXEvInfo* info, DbkRet_t* ret) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "W32XEvBkPt"; }
    const char* kindName() const override { return "IXEvBkPt"; }
    void verify() override;
    void unVerify() override;
    bool reVerify(ILinkUnit* unit, UnitChange change) override;
    void print(const char* prefix) override;

private:
    static bool addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);

    struct Place {
        AddrBreakHndlr* handler;
        uint32_t recordAddress;
    };
    std::vector<Place> places_;
};

class W32OrbEvBkPt final : public BkPtObject<IDbkOrbEvBkPt> {
public:
    W32OrbEvBkPt(W32ProcView* process, IDbkBkPtClntOps* clntOps) : BkPtObject(process, clntOps) {}

    HResult occurInfo(DbkOrbEvent* event, DbkRet_t* ret) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "W32OrbEvBkPt"; }
    const char* kindName() const override { return "IOrbEvBkPt"; }
    void verify() override;
    void unVerify() override;
    void print(const char* prefix) override;

    // The event of the last hit, which occurInfo answers.
    void setLastEvent(const OrbEventInfo& event)
    {
        lastEvent_ = event;
        hit_ = true;
    }

private:
    OrbEventInfo lastEvent_;
    bool hit_ = false;
};

// The breakpoints of one process: the two lists, the one-of-a-kind event breakpoints and the source locations.
class BkPtSet {
public:
    explicit BkPtSet(W32ProcView* process) : process_(process) {}
    ~BkPtSet();

    void append(IBkPt* bkPt) { unverified_.push_back(bkPt); }
    void moveToVerified(IBkPt* bkPt);
    void moveToUnverified(IBkPt* bkPt);
    void unList(IBkPt* bkPt);
    void verifyBkPts();
    // A module's link unit was loaded or is being unloaded.
    void verifyBkPts(ILinkUnit* unit, UnitChange change);
    void unVerifyBkPts();
    void postBkptNtfyChanges();
    void prtBkPts();
    void delAllBkPts();
    bool contains(const IBkPt* bkPt) const;
    size_t count() const { return verified_.size() + unverified_.size(); }

    IQGEvBkPt* qgEvBkPt = nullptr;
    W32XEvBkPt* xEvBkPt = nullptr;
    W32OrbEvBkPt* orbEvBkPt = nullptr;
    uint32_t qgEvCounter = 0;

    SrcBkPtLoc* takeLocation();
    void freeLocation(SrcBkPtLoc* location);

private:
    W32ProcView* process_;
    std::vector<IBkPt*> unverified_;
    std::vector<IBkPt*> verified_;
    // Counts the breakpoints taken out of the lists. A client may delete breakpoints from inside a call-back, so a
    // walk over a copy of a list that sees this count change looks each later breakpoint up before it touches it.
    uint64_t removals_ = 0;
    bool stillListed(const IBkPt* bkPt, uint64_t removalsBefore) const
    {
        return removals_ == removalsBefore || contains(bkPt);
    }
    // The pool of source locations: vectors of slots that never move, free slots reused first.
    std::vector<std::unique_ptr<std::vector<SrcBkPtLoc>>> locationVecs_;
};

} // namespace qz::dbk
