// Classes, a template and an exception, in one page.
#include <stdio.h>
#include <typeinfo>

struct Shape {
    virtual ~Shape() {}
    virtual double area() const = 0;
};

struct Circle : Shape {
    explicit Circle(double r) : radius(r) {}
    double area() const { return 3.14159265358979 * radius * radius; }
    double radius;
};

struct Square : Shape {
    explicit Square(double s) : side(s) {}
    double area() const { return side * side; }
    double side;
};

struct Full {
    int capacity;
};

template <class T, int capacity>
class Shelf {
public:
    Shelf() : count(0) {}
    ~Shelf();
    void add(T* item);
    int size() const { return count; }
    const T& operator[](int i) const { return *items[i]; }

private:
    T* items[capacity];
    int count;
};

template <class T, int capacity>
Shelf<T, capacity>::~Shelf()
{
    while (count > 0)
        delete items[--count];
}

template <class T, int capacity>
void Shelf<T, capacity>::add(T* item)
{
    if (count == capacity) {
        delete item;
        Full full = {capacity};
        throw full;
    }
    items[count++] = item;
}

int main()
{
    Shelf<Shape, 2> shelf;
    try {
        shelf.add(new Circle(1.5));
        shelf.add(new Square(2));
        shelf.add(new Square(3));
    } catch (const Full& full) {
        printf("The shelf holds only %d shapes:\n", full.capacity);
    }
    for (int i = 0; i < shelf.size(); ++i)
        printf("  a %s of area %.2f\n", typeid(shelf[i]).name(), shelf[i].area());
    return 0;
}
