namespace A { int x; }
namespace B { int x; }
using namespace A;
using namespace B;
int y = x;                       // error: E2015 Ambiguity between 'A::x' and 'B::x'
namespace Lost = Missing;        // error: E2282 Namespace name expected
using A;                         // error: E2070 Invalid use of namespace 'A'
using A::absent;                 // error: E2316 'absent' is not a member of 'A'
int taken;                       // error: E2344 Earlier declaration of 'taken'
namespace taken {};              // error: E2238 Multiple declaration for 'taken'
namespace Own { int __abs__(int); }
using Own::__abs__;              // error: E2065 Using namespace symbol 'Own::__abs__(int)' conflicts with intrinsic
