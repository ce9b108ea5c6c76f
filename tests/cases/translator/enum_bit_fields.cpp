// A bit field of an enumeration gives back every enumerator that it has bits for: without negative enumerators it has
// no sign. The exit code is the line of a failed check.
// variants: none | -Od | -O2 | -O2 -b-
#define CHECK(condition) if (!(condition)) return __LINE__

enum Colour { red, green, blue, white };
enum Step { back = -2, still, ahead, twice };
enum Wide { low, high = 200 };

struct Fields {
    Colour colour : 2;
    Step step : 2;
    Wide wide : 8;
};

Fields stored = {white, back, high};

int times_ten(int value) { return value * 10; }

int main()
{
    Fields f;
    f.colour = white;
    f.step = still;
    f.wide = high;
    CHECK(f.colour == white && f.step == still && f.wide == high);
    CHECK(f.colour > -1 && f.step < 0 && times_ten(f.colour) == 30 && f.colour * 2 == 6);
    CHECK((f.colour = blue) == blue && (f.step = twice) == twice && f.colour == 2);
    CHECK(stored.colour == white && stored.step == back && stored.wide == 200);

    switch (stored.colour) {
    case white: break;
    default: return __LINE__;
    }
    int whole = f.colour;
    unsigned positive = stored.wide;
    CHECK(whole == 2 && positive == 200u);
    return 0;
}
