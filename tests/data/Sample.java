// A small class for the window's tests and screenshots: a constructor, a main
// with a bipush constant, a Long constant, a tableswitch and a string concat.
public class Sample {
    private int counter;

    public Sample(int start) {
        counter = start;
    }

    public static void main(String[] args) {
        int value = 42;
        System.out.println(value);
        long big = 1234567890123L;
        System.out.println(describe(value) + " " + big);
    }

    static String describe(int n) {
        switch (n) {
            case 40:
                return "forty";
            case 41:
                return "forty-one";
            case 42:
                return "forty-two";
            default:
                return "other";
        }
    }

    public synchronized int next() {
        return ++counter;
    }
}
