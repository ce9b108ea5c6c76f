// An object of a Pascal-family class is freed once, whether its constructor fails, it is deleted, or it is thrown.
// variants: none | -vi- | -O2
#include <assert.h>
#include <stdlib.h>

static int blocks, destroyed;

void *operator new(size_t size) { ++blocks; return malloc(size); }
void operator delete(void *block) { --blocks; free(block); }

class __declspec(ostrelclass) TObject {
public:
    __fastcall TObject(bool fails) { if (fails) throw 1; }
    virtual __fastcall ~TObject() { ++destroyed; }
};

class TError : public TObject {
public:
    int code;
    __fastcall TError(int code) : TObject(code == 1), code(code) { if (code == 2) throw 2; }
};

int main()
{
    for (int code = 0; code <= 2; ++code) {
        try {
            delete new TError(code);
            assert(code == 0);
        } catch (int thrown) {
            assert(thrown == code);
        }
        assert(blocks == 0);
    }
    assert(destroyed == 2);

    try {
        throw TError(7);
    } catch (TObject &object) {
        assert(dynamic_cast<TError &>(object).code == 7 && blocks == 1);
    }
    assert(blocks == 0 && destroyed == 3);
    return 0;
}
