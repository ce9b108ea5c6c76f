// A Pascal-family constructor records in the exception frame whether it is the outermost one, so it needs handling on.
// The compile says so once.
// options: -x-
class __declspec(ostrelclass) Root {
public:
    __fastcall Root();
    virtual __fastcall ~Root();
};
__fastcall Root::Root() {} // error: E2460 OCL style classes require exception handling to be enabled
__fastcall Root::~Root() {}

class __declspec(ostrelclass) Leaf : public Root {
public:
    __fastcall Leaf(int);
};
__fastcall Leaf::Leaf(int) {}
