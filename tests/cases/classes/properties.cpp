// Properties read and write through their accessors. A failure exits with its line.
#define CHECK(condition) if (!(condition)) return __LINE__

struct Point { int x, y; };

class Shape {
public:
    __property int X = {read = FX, write = SetX};
    __property int Y = {read = FOrigin.y, write = FOrigin.y};
    __property int Second = {read = FItems[1]};
    __property int Items[int i] = {read = GetItem, write = SetItem};
    __property int Third = {read = GetItem, index = 2};

protected:
    __property int Hidden = {read = FX};

private:
    void SetX(char*) {}
    void SetX(int value) { FX = 2 * value; }
    int GetItem(int i) { return FItems[i]; }
    void SetItem(int i, int value) { FItems[i] = value; }

    int FX;
    Point FOrigin;
    int FItems[3];
};

struct Open : Shape { __property Hidden; };

int main()
{
    Open shape;
    shape.X = 4;
    shape.Y = 5;
    shape.Items[1] = 6;
    shape.Items[2] = 7;
    CHECK(shape.X == 8 && shape.Hidden == 8 && shape.Y == 5);
    CHECK(shape.Second == 6 && shape.Third == 7 && shape.Items[2] == 7);
    CHECK(sizeof(Shape) == 24);
    return 0;
}
