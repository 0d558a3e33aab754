// For the decompiler's tests: overloads, a constructor and an inner class to
// cut out of what Procyon makes of it. Compiled without debug information.
package com.ex;

public class Main {
    private int count;

    public Main(int count) {
        this.count = count;
    }

    public static void main(String[] args) {
        Main m = new Main(args.length);
        for (int i = 0; i < 3; i++) {
            if (i > 1) {
                System.out.println(m.add(i, 2));
            }
        }
        System.out.println(m.add(1L));
    }

    public int add(int a, int b) {
        return a + b + count;
    }

    public long add(long a) {
        return a * 2 + count;
    }

    class Inner {
        int v;

        Inner(int v, String s) {
            this.v = v + s.length() + count;
        }
    }

    int useInner() {
        return new Inner(1, "x").v;
    }
}
