// The table of interface names that trace lines use.
#include "debugger/win32src/dbkguids.h"

namespace qz::dbk {
namespace {

constexpr InterfaceName names[] = {
    {"IID_IUnknown", IID_IUnknown},
    {"IID_IClassFactory", IID_IClassFactory},
    {"IID_IDbkSession", IID_IDbkSession},
    {"IID_IDbkProc", IID_IDbkProc},
    {"IID_IDbkThread", IID_IDbkThread},
    {"IID_IDbkEvaluator", IID_IDbkEvaluator},
    {"IID_IDbkLinkUnit", IID_IDbkLinkUnit},
    {"IID_IDbkBkPt", IID_IDbkBkPt},
    {"IID_IDbkAddrBkPt", IID_IDbkAddrBkPt},
    {"IID_IDbkSrcBkPt", IID_IDbkSrcBkPt},
    {"IID_IDbkXEvBkPt", IID_IDbkXEvBkPt},
    {"IID_IDbkInspect", IID_IDbkInspect},
    {"IID_IDbkDisasm", IID_IDbkDisasm},
    {"IID_IDbkTContext", IID_IDbkTContext},
    {"IID_IDbkSessionClntOps", IID_IDbkSessionClntOps},
    {"IID_IDbkProcClntOps", IID_IDbkProcClntOps},
    {"IID_IDbkThreadClntOps", IID_IDbkThreadClntOps},
    {"IID_IDbkBkPtClntOps", IID_IDbkBkPtClntOps},
    {"IID_IDbkSrcBkPtClntOps", IID_IDbkSrcBkPtClntOps},
    {"IID_IDbkLinkUnitClntOps", IID_IDbkLinkUnitClntOps},
    {"IID_IDbkEvaluatorClntOps", IID_IDbkEvaluatorClntOps},
    {"IID_IDbkQGEvBkPt", IID_IDbkQGEvBkPt},
};

} // namespace

std::span<const InterfaceName> interface_names()
{
    return names;
}

std::string interface_name(const Guid& iid)
{
    for (const InterfaceName& entry : names)
        if (entry.iid == iid)
            return entry.name;
    return platform::plain_text(iid) + "<unknown>";
}

} // namespace qz::dbk
