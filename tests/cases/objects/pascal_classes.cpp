// variants: none | -vi -O2
// A class of the Pascal family on a minimal root, and the record through which that family's library knows it.
#include "inputs/trace.h"

// The first eight slots lie before the place that an object points to.
class __declspec(ostrelclass) TObject {
public:
    __fastcall TObject() {}
    virtual void __fastcall slot0() {}
    virtual void __fastcall slot1() {}
    virtual void __fastcall slot2() {}
    virtual void __fastcall slot3() {}
    virtual void __fastcall slot4() {}
    virtual void __fastcall slot5() {}
    virtual void __fastcall slot6() {}
    virtual __fastcall ~TObject() { note('O'); }
};

typedef void __fastcall (__closure* TNotify)(int);

class TButton : public TObject {
    int width;
    TNotify on_click;
    void __fastcall set_width(int value) { width = value * 2; }

public:
    __fastcall TButton(int initial) : width(initial) { note('b'); }
    __fastcall ~TButton() { note('B'); }
    virtual int __fastcall area() { return width; }
    __declspec(dynamic) void __fastcall click() { if (on_click) on_click(width); }

__published:
    __property int Width = {read = width, write = set_width, default = 3};
    __property TNotify OnClick = {read = on_click, write = on_click};
};

class TSquare : public TButton {
public:
    int clicked;
    __fastcall TSquare() : TButton(1) {}
    int __fastcall area() { return Width * Width; }

__published:
    void __fastcall Count(int amount) { clicked += amount; }

__automated:
    int __fastcall Scale(short factor) __dispid(7) { return factor; }
};

struct Sized { virtual int __stdcall size(int extra) = 0; };
struct __declspec(novtable) Named { virtual char initial() = 0; };

class TPanel : public TObject, public Sized, public Named {
    int cells;

public:
    __fastcall TPanel() : cells(5) {}
    int __stdcall size(int extra) { return cells + extra; }
    char initial() { return 'P'; }
};

class TGrid : public TPanel {
public:
    int __stdcall size(int extra) { return TPanel::size(extra) * 2; }
    char initial() { return 'G'; }
};

static void check_interfaces()
{
    TGrid* grid = new TGrid;
    Sized* sized = grid;
    Named* named = grid;
    CHECK(sized->size(1) == 12 && named->initial() == 'G');
    delete grid;
    EXPECT("O");
}

// The caller constructs such a result, and the function assigns to it.
struct __declspec(ostrelreturn) AnsiString {
    int length;
    __fastcall AnsiString(int initial = 0) : length(initial) { note('s'); }
    __fastcall AnsiString(const AnsiString& other) : length(other.length) { note('c'); }
    __fastcall ~AnsiString() { note('S'); }
    void __fastcall operator=(const AnsiString& other) { length = other.length; note('='); }
};

struct __declspec(ostrelreturn) Currency {
    __int64 amount;
    __fastcall Currency(int initial) : amount(initial) {}
};

inline AnsiString __fastcall same(const AnsiString& text) { return text; }
static Currency __fastcall price(int amount) { return amount; }
// A result that came back in registers is stored straight into the parameter that it is passed in.
static int __fastcall spread(int scale, Currency high, Currency low) { return (int)(high.amount - low.amount) * scale; }

static void check_value_results()
{
    {
        AnsiString first(3);
        AnsiString second = same(first);
        CHECK(second.length == 3 && price(7).amount == 7);
        CHECK(spread(2, price(7), price(price(-2).amount)) == 18);
        EXPECT("ss=");
        same(second);
        EXPECT("s=S");
    }
    EXPECT("SS");
}

static bool is_short_string(const unsigned char* text, const char* expected)
{
    return text[0] == strlen(expected) && memcmp(text + 1, expected, text[0]) == 0;
}

static void check_record(TSquare* object)
{
    typedef const unsigned char* Place;
    const Place* record = *(const Place**)object - 19;
    CHECK(record[0] == *(Place*)object && is_short_string(record[8], "TSquare") && (unsigned)record[9] == sizeof(TSquare));
    CHECK(*(short*)record[6] == 1 && is_short_string(record[6] + 8, "Count"));
    const Place* automated = (const Place*)record[2];
    CHECK((int)automated[0] == 1 && (int)automated[1] == 7 && is_short_string(automated[2], "Scale"));
    CHECK(memcmp(automated[4], "\3\1\2", 3) == 0);

    const Place* parent = (const Place*)record[10];
    Place info = parent[4];
    CHECK(info[0] == 7 && is_short_string(info + 1, "TButton"));
    Place unit_name = info + 2 + info[1] + 10;
    Place properties = unit_name + 1 + unit_name[0];
    const unsigned* width = (const unsigned*)(properties + 2);
    CHECK(*(short*)properties == 2 && width[1] == 0xFF000004 && width[5] == 3 && is_short_string(properties + 28, "Width"));
}

int main()
{
    TSquare* square = new TSquare;
    TButton* button = square;
    button->Width = 3;
    button->OnClick = square->Count;
    button->click();
    CHECK(button->area() == 36 && square->clicked == 6 && dynamic_cast<TSquare*>(button) == square);
    check_record(square);
    delete (TObject*)button;
    EXPECT("bBO");
    check_interfaces();
    check_value_results();
    return failures;
}
