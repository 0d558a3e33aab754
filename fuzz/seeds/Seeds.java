// Compiled by scripts/fuzz at fuzz time: code that exercises every kind of
// instruction layout and constant the tools read (switches, wide, constants
// of every tag, lambdas, nested classes, exceptions, arrays).
package seeds;

import java.io.Serializable;
import java.util.ArrayList;
import java.util.List;
import java.util.function.IntFunction;
import java.util.function.Supplier;

public class Seeds implements Serializable, Comparable<Seeds> {
    public static final long BIG = 0x123456789ABCDEFL;
    public static final double PI = 3.141592653589793;
    static final float F = 1.5f;
    static final String TEXT = "Привет, \u0000 world";
    private int value;
    private final List<String> names = new ArrayList<>();

    public Seeds(int value) {
        this.value = value;
    }

    Seeds() {
        this(-1);
    }

    public int table(int k) {
        switch (k) {
            case -2: return 10;
            case -1: return 11;
            case 0: return 12;
            case 1: return 13;
            case 2: return 14;
            default: return k;
        }
    }

    public int lookup(int k) {
        switch (k) {
            case Integer.MIN_VALUE: return 1;
            case -100000: return 2;
            case 77: return 3;
            case Integer.MAX_VALUE: return 4;
            default: return 0;
        }
    }

    public String strings(String s) {
        switch (s) {
            case "alpha": return "a";
            case "beta": return "b";
            default: return s + value + BIG + names;
        }
    }

    // More than 256 locals: wide loads, stores and iinc.
    public long wide(long a) {
        long l0 = a, l1 = l0 + 1, l2 = l1 + 1, l3 = l2 + 1, l4 = l3 + 1, l5 = l4 + 1, l6 = l5 + 1, l7 = l6 + 1;
        long m0 = l7, m1 = m0 + 1, m2 = m1 + 1, m3 = m2 + 1, m4 = m3 + 1, m5 = m4 + 1, m6 = m5 + 1, m7 = m6 + 1;
        long n0 = m7, n1 = n0 + 1, n2 = n1 + 1, n3 = n2 + 1, n4 = n3 + 1, n5 = n4 + 1, n6 = n5 + 1, n7 = n6 + 1;
        long o0 = n7, o1 = o0 + 1, o2 = o1 + 1, o3 = o2 + 1, o4 = o3 + 1, o5 = o4 + 1, o6 = o5 + 1, o7 = o6 + 1;
        long p0 = o7, p1 = p0 + 1, p2 = p1 + 1, p3 = p2 + 1, p4 = p3 + 1, p5 = p4 + 1, p6 = p5 + 1, p7 = p6 + 1;
        long q0 = p7, q1 = q0 + 1, q2 = q1 + 1, q3 = q2 + 1, q4 = q3 + 1, q5 = q4 + 1, q6 = q5 + 1, q7 = q6 + 1;
        long r0 = q7, r1 = r0 + 1, r2 = r1 + 1, r3 = r2 + 1, r4 = r3 + 1, r5 = r4 + 1, r6 = r5 + 1, r7 = r6 + 1;
        long s0 = r7, s1 = s0 + 1, s2 = s1 + 1, s3 = s2 + 1, s4 = s3 + 1, s5 = s4 + 1, s6 = s5 + 1, s7 = s6 + 1;
        long t0 = s7, t1 = t0 + 1, t2 = t1 + 1, t3 = t2 + 1, t4 = t3 + 1, t5 = t4 + 1, t6 = t5 + 1, t7 = t6 + 1;
        long u0 = t7, u1 = u0 + 1, u2 = u1 + 1, u3 = u2 + 1, u4 = u3 + 1, u5 = u4 + 1, u6 = u5 + 1, u7 = u6 + 1;
        long v0 = u7, v1 = v0 + 1, v2 = v1 + 1, v3 = v2 + 1, v4 = v3 + 1, v5 = v4 + 1, v6 = v5 + 1, v7 = v6 + 1;
        long w0 = v7, w1 = w0 + 1, w2 = w1 + 1, w3 = w2 + 1, w4 = w3 + 1, w5 = w4 + 1, w6 = w5 + 1, w7 = w6 + 1;
        long x0 = w7, x1 = x0 + 1, x2 = x1 + 1, x3 = x2 + 1, x4 = x3 + 1, x5 = x4 + 1, x6 = x5 + 1, x7 = x6 + 1;
        long y0 = x7, y1 = y0 + 1, y2 = y1 + 1, y3 = y2 + 1, y4 = y3 + 1, y5 = y4 + 1, y6 = y5 + 1, y7 = y6 + 1;
        long z0 = y7, z1 = z0 + 1, z2 = z1 + 1, z3 = z2 + 1, z4 = z3 + 1, z5 = z4 + 1, z6 = z5 + 1, z7 = z6 + 1;
        long e0 = z7, e1 = e0 + 1, e2 = e1 + 1, e3 = e2 + 1, e4 = e3 + 1, e5 = e4 + 1, e6 = e5 + 1, e7 = e6 + 1;
        int i = (int) e7;
        i += 1000;
        i++;
        Object o = names;
        return i + e7 + (o == null ? 0 : 1);
    }

    public static int[][] arrays(int n) {
        int[][] grid = new int[n][n + 1];
        String[] words = new String[n];
        byte[] bytes = new byte[n];
        grid[0][0] = words.length + bytes.length;
        return grid;
    }

    public synchronized Object tryCatch(Object o) throws Exception {
        try {
            if (o instanceof String s) {
                return s.length();
            }
            return (Comparable<?>) o;
        } catch (ClassCastException | NullPointerException e) {
            throw new Exception(e);
        } finally {
            value++;
        }
    }

    public Supplier<String> lambda(String prefix) {
        IntFunction<String> f = k -> prefix + k;
        Runnable r = this::toString;
        r.run();
        return () -> f.apply(value);
    }

    @Override
    public int compareTo(Seeds other) {
        return Integer.compare(value, other.value);
    }

    @Deprecated
    protected native void nativeMethod();

    interface Shape {
        double area();

        default String describe() {
            return getClass().getSimpleName() + " " + area();
        }
    }

    record Circle(double r) implements Shape {
        public double area() {
            return PI * r * r;
        }
    }

    enum Color { RED, GREEN, BLUE }

    class Inner {
        final int twice;

        Inner(final int k) {
            twice = 2 * k + value;
        }
    }

    abstract static class Base<T extends Comparable<T>> {
        abstract T pick(T a, T b);

        <U> List<U> listOf(U u, final int times)
        {
            List<U> out = new ArrayList<>();
            for (int i = 0; i < times; i++) {
                out.add(u);
            }
            return out;
        }
    }
}
