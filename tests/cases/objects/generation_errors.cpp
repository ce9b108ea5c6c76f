// Errors found only while the tables of a clean unit are generated.
class __declspec(ostrelclass) Base {
public:
    virtual __fastcall ~Base();
};
class Dispatched : public Base {
__automated:
    int __fastcall First() __dispid(5);
    int __fastcall Second() __dispid(3);
    int __fastcall Third() __dispid(3); // error: E2180 Dispid '3' already used by '_fastcall Dispatched::Second()'
    __property int Unread = {dispid = 4}; // error: E2261
};
Dispatched* make() { return new Dispatched; }
