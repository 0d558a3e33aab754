// For the window's tests: the field is named U+00CF U+00F0, written as
// escapes so that the bytes javac stores do not hang on the source's encoding.
class Text {
    static int \u00CF\u00F0;
    int s() { return \u00CF\u00F0; }
}
