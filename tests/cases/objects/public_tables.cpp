// options: -V1
// with: inputs/table_user.asm
// The virtual table of a class is public even though the module makes no object of it.
struct Shape {
    virtual int sides() { return 3; }
};

extern "C" Shape foreign_shape;

int main()
{
    Shape* volatile shape = &foreign_shape;
    return shape->sides() != 3;
}
