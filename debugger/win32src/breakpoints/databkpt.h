// Data breakpoints: address breakpoints with READ or WRITE access. An aligned write watch of 1, 2 or 4 bytes goes
// into a debug register of every thread while one is free; any other range is watched by protecting the pages that
// hold it and examining each access fault on them. The handler turns those faults into hits: a page watch stops
// before the access, a register watch after it, and a write watch under a read-only page is judged by comparing its
// bytes across the single step of the faulting instruction.
#pragma once

#include "debugger/win32src/handlers/evhndlr.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qz::dbk {

class W32ProcView;
class W32ThreadView;
class IAddrBkPt;
class AddrBreakHndlr;
class DataBkPtHndlr;

// One watched byte range inside one page, with the bytes it held before the access being stepped.
struct DataPageFrag {
    IAddrBkPt* bkPt;
    uint32_t start;
    uint32_t length;
    std::vector<uint8_t> before;
    bool beforeValid = false;
};

struct DataPageInfo {
    uint32_t page = 0;
    uint32_t savedProtection = 0;
    uint32_t ourProtection = 0;
    bool isProtected = false;
    std::vector<DataPageFrag> frags;
};

class DataBkPtSummary {
public:
    explicit DataBkPtSummary(W32ProcView* process) : process_(process) {}

    // False when the range cannot be watched.
    bool addBkPt(IAddrBkPt* bkPt);
    void delBkPt(IAddrBkPt* bkPt);
    // An access violation at `effAddr`: true when it lies in a watched page; the caller reduces PROTECT_FAULT.
    bool reduceFault(uint32_t effAddr, bool wasWriteFault, uint32_t faultSite, W32ThreadView* thread);
    // A single step: true when a debug register raised it; the caller reduces DATA_BKPT_FAULT. `stepFollows` says that
    // the step was also the kernel's own, whose handler decides how the thread goes on unless the hit stops it.
    bool checkException(W32ThreadView* thread, bool stepFollows = false);
    // A thread that the program created: it gets the debug registers of the others.
    void threadCreated(W32ThreadView* thread);
    void procGoing();
    DataBkPtHndlr* hndlr() const { return hndlr_; }
    // While a page watch's access is being stepped, its handler looks at the debug registers itself.
    bool handlingFault() const { return faultThread_ != nullptr || havePage_; }

private:
    friend class DataBkPtHndlr;
    bool canEnreg(IAddrBkPt* bkPt);
    enum class RegisterWriter { canEnreg, delBkPt, procGoing };
    // Writes the image to a thread; `writer` names the caller in the failure traces.
    bool writeDebugRegisters(W32ThreadView* thread, RegisterWriter writer);
    void clearStatus(W32ThreadView* thread);
    DataPageInfo* findPage(uint32_t address);
    void toggleProtect(DataPageInfo& page, bool on);
    void clearFault();

    W32ProcView* process_;
    uint32_t nBkPts_ = 0;
    uint32_t nRegs_ = 0;
    std::array<IAddrBkPt*, 4> regBkPt_ = {}; // DR0 to DR3
    uint32_t dr7_ = 0;
    DataBkPtHndlr* hndlr_ = nullptr;
    std::vector<DataPageInfo> pages_; // sorted by page address

    // The fault being handled.
    uint32_t faultAddress_ = 0;
    uint32_t faultSite_ = 0;
    bool writeFault_ = false;
    W32ThreadView* faultThread_ = nullptr;
    uint32_t faultPage_ = 0;
    bool havePage_ = false;
    IAddrBkPt* faultBkPt_ = nullptr;
    bool stepFollows_ = false;
    // The access at which a page watch stopped the thread: when the thread resumes, it is made without a report.
    W32ThreadView* stoppedThread_ = nullptr;
    bool gone_ = false; // the process has ended: nothing is left to unprotect or to write
    uint32_t stoppedSite_ = 0;
};

class DataBkPtHndlr final : public EvHndlr {
public:
    DataBkPtHndlr(W32ProcView* process, DataBkPtSummary* summary);
    Advance advance(DbgEvent& event) override;
    void cancel() override;
    EvHndlrState start(DbkRet_t* ret) override;
    const char* className() const override { return "DataBkPtHndlr"; }

    void giveSite(uint32_t site);

private:
    static bool addrBreakCallBack(uint32_t address, void* context, W32ProcView* process, W32ThreadView* thread);
    bool reportHit(IAddrBkPt* bkPt);
    // The steps of advance, by the reduce value: a fault on a protected page, the step past the access, and a hit of a
    // debug register.
    Advance advanceProtectFault(W32ThreadView* thread);
    bool reportAccessOnFaultPage(W32ThreadView* thread);
    void stopBeforeAccess(W32ThreadView* thread);
    Advance advanceStepPastAccess(DbgEvent& event, W32ThreadView* thread);
    bool reportChangedWrites();
    Advance advanceDebugRegisterHit(W32ThreadView* thread);
    void deleteSite();

    DataBkPtSummary* summary_;
    uint32_t site_ = 0;
    AddrBreakHndlr* siteABH_ = nullptr;
};

} // namespace qz::dbk
