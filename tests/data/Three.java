// For the window's tests: with the implicit constructor, three methods, so
// that a deleted one has neighbours.
class Three {
    void a() {}
    void b() {}
}
