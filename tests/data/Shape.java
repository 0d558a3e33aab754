// For the window's tests: methods without a Code attribute.
abstract class Shape {
    abstract double area();
    native void poke();
}
