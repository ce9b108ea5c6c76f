// The identifiers of the kernel's classes and interfaces, and the table of names that traces show for them.
#pragma once

#include "platform/com.h"

#include <span>
#include <string>

namespace qz::dbk {

using platform::Guid;
using platform::guid;

constexpr Guid CLSID_DbkSession = guid("C751C710-8493-11D2-8835-00C04FB17199");
constexpr Guid CLSID_DbkAux = guid("AFF684AF-4DCD-11D2-8800-00C04FB17199");

using platform::IID_IClassFactory;
using platform::IID_IUnknown;
constexpr Guid IID_IDbkSession = guid("761A7586-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkProc = guid("F707F61E-8493-11D2-8835-00C04FB17199");
constexpr Guid IID_IDbkThread = guid("77E43906-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkEvaluator = guid("D26230B8-8493-11D2-8835-00C04FB17199");
constexpr Guid IID_IDbkLinkUnit = guid("768CE666-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkBkPt = guid("76A9829E-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkAddrBkPt = guid("771BF37E-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkSrcBkPt = guid("76E2BB0E-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkXEvBkPt = guid("77388FB6-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkInspect = guid("781D7176-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkDisasm = guid("78033798-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkTContext = guid("77C79CCE-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkSessionClntOps = guid("75FDD94E-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkProcClntOps = guid("7771C826-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkThreadClntOps = guid("77AB0096-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkBkPtClntOps = guid("76C61ED6-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkSrcBkPtClntOps = guid("76FF5746-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkLinkUnitClntOps = guid("76704A2E-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkEvaluatorClntOps = guid("76397418-4DCA-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkQGEvBkPt = guid("77552BEE-4DCA-11D2-8800-00C04FB17199");
// These two are not in the table of names.
constexpr Guid IID_IDbkAux = guid("AFF684AE-4DCD-11D2-8800-00C04FB17199");
constexpr Guid IID_IDbkOrbEvBkPt = guid("9FDDDBEC-6495-11D2-AD15-00C04FB17319");

struct InterfaceName {
    const char* name;
    Guid iid;
};

// The kernel's table of interface names, in its order.
std::span<const InterfaceName> interface_names();

// The name of an interface for a trace line, or its identifier in lower-case hexadecimal followed by "<unknown>".
std::string interface_name(const Guid& iid);

} // namespace qz::dbk
