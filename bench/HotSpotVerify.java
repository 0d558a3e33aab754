// HotSpot's own verifier over the classes of java.base, timed by HotSpot's
// own counters. Run under -Xverify:all (boot classes are verified when they
// are linked) and -Xshare:off (classes of the CDS archive were verified when
// it was made and are not verified again; -Xverify:all already refuses the
// archive, -Xshare:off says so), it loads every class named in
// FOLDER from the runtime image through the boot loader without
// initializing it, and links it: Class.getDeclaredFields links the class
// (and its superclasses and interfaces) and runs no static initializer.
//
// The figure is HotSpot's PerfData counter sun.cls.classVerifyTime.self,
// read from this JVM's own instrumentation buffer: the time spent inside the
// verifier from the JVM's start, without the classes the verifier loaded on
// the way (loading is counted apart). It covers the classes the JVM linked
// before main as well (java.base's own start-up), so every class of
// java.base counts once; so do this harness's two classes, the few hidden
// classes the JDK defines while it starts and the class jlink wrote into the
// image (jdk.internal.module.SystemModules$default), whose number is printed.
// Ticks are turned into time by sun.os.hrt.frequency.
//
// Compile with -XDstringConcat=inline and use no lambdas: either would make
// the JVM define hidden classes, and verify them, on the way.
//
// Usage: java -Xverify:all -Xshare:off
//          --add-exports java.base/jdk.internal.perf=ALL-UNNAMED
//          -cp . HotSpotVerify FOLDER
// Prints "hotspot: V ms verifying N classes" and the counters beside it.

import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

import jdk.internal.perf.Perf;

public final class HotSpotVerify {
    // PerfData's units (perfData.hpp).
    private static final int U_TICKS = 3;
    private static final int U_EVENTS = 4;
    private static final int U_HERTZ = 6;

    private static final String[] COUNTERS = {
        "sun.cls.classVerifyTime.self", "sun.cls.classVerifyTime", "sun.cls.verifiedClasses",
        "sun.os.hrt.frequency",
    };
    private static final int VERIFY_SELF = 0, VERIFY_ALL = 1, VERIFIED = 2, FREQUENCY = 3;

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("Usage: HotSpotVerify FOLDER");
            System.exit(2);
        }
        Counters counters = new Counters(COUNTERS);
        counters.expectUnits(VERIFY_SELF, U_TICKS);
        counters.expectUnits(VERIFY_ALL, U_TICKS);
        counters.expectUnits(VERIFIED, U_EVENTS);
        counters.expectUnits(FREQUENCY, U_HERTZ);
        long[] atMain = counters.read();

        List<String> names = classNames(new File(args[0]));
        // HotSpot never verifies these four, nor the subclasses of
        // MagicAccessorImpl (the reflection accessors' bases).
        List<String> bootstrap = List.of("java.lang.Object", "java.lang.Class", "java.lang.String",
                "java.lang.Throwable");
        Class<?> magic = Class.forName("jdk.internal.reflect.MagicAccessorImpl", false, null);
        long start = System.nanoTime();
        int linked = 0, unverified = 0;
        List<String> failed = new ArrayList<>();
        for (int i = 0; i < names.size(); i++) {
            String name = names.get(i);
            try {
                Class<?> c = Class.forName(name, false, null);
                c.getDeclaredFields();
                linked++;
                if (bootstrap.contains(name) || magic.isAssignableFrom(c)) {
                    unverified++;
                }
            } catch (LinkageError | ClassNotFoundException e) {
                failed.add(name + ": " + e);
            }
        }
        long wall = System.nanoTime() - start;
        long[] atEnd = counters.read();

        double hz = atEnd[FREQUENCY];
        System.out.printf("hotspot: %.1f ms verifying %d classes (sun.cls.classVerifyTime.self;"
                + " with the classes the verifier loaded: %.1f ms)%n",
                atEnd[VERIFY_SELF] * 1e3 / hz, atEnd[VERIFIED], atEnd[VERIFY_ALL] * 1e3 / hz);
        System.out.printf("java.base: %d classes named, %d linked, %d failed, %d of them never verified"
                + " by HotSpot (Object, Class, String, Throwable, the reflection accessors' bases);"
                + " %d other classes verified: this harness's, the hidden classes of the JDK's start"
                + " and the image's own jdk.internal.module.SystemModules$default%n",
                names.size(), linked, failed.size(), unverified, atEnd[VERIFIED] - (linked - unverified));
        System.out.printf("before main: %d classes verified in %.1f ms; the loop took %.1f ms of wall clock"
                + " (loading, parsing, linking)%n",
                atMain[VERIFIED], atMain[VERIFY_SELF] * 1e3 / hz, wall / 1e6);
        for (int i = 0; i < failed.size() && i < 20; i++) {
            System.out.println("  failed: " + failed.get(i));
        }
    }

    // The binary names of the class files under a folder, module-info aside
    // (java.io.File: Files.walk's streams would define hidden classes).
    private static List<String> classNames(File folder) throws IOException {
        List<String> names = new ArrayList<>();
        collect(folder, "", names);
        Collections.sort(names);
        return names;
    }

    private static void collect(File folder, String prefix, List<String> names) throws IOException {
        String[] entries = folder.list();
        if (entries == null) {
            throw new IOException("cannot list " + folder);
        }
        for (String entry : entries) {
            File file = new File(folder, entry);
            if (file.isDirectory()) {
                collect(file, prefix + entry + ".", names);
            } else if (entry.endsWith(".class") && !entry.equals("module-info.class") && file.isFile()) {
                names.add(prefix + entry.substring(0, entry.length() - 6));
            }
        }
    }

    // Named counters of this JVM's PerfData buffer (perfMemory.hpp: a prologue,
    // then entries, each with its name and its value at offsets of its own).
    private static final class Counters {
        private final ByteBuffer buffer;
        private final int[] offsets;
        private final int[] units;

        Counters(String[] wanted) throws IOException {
            buffer = Perf.getPerf().attach(0, "r");
            if (buffer.order(ByteOrder.BIG_ENDIAN).getInt(0) != 0xcafec0c0) {
                throw new IOException("not a PerfData buffer");
            }
            buffer.order(buffer.get(4) == 0 ? ByteOrder.BIG_ENDIAN : ByteOrder.LITTLE_ENDIAN);
            int entry = buffer.getInt(24);
            int count = buffer.getInt(28);
            Map<String, Integer> index = new HashMap<>();
            for (int i = 0; i < wanted.length; i++) {
                index.put(wanted[i], i);
            }
            offsets = new int[wanted.length];
            units = new int[wanted.length];
            for (int e = 0; e < count; e++) {
                int length = buffer.getInt(entry);
                Integer which = index.get(nameAt(entry + buffer.getInt(entry + 4)));
                if (which != null && buffer.getInt(entry + 8) == 0 && buffer.get(entry + 12) == 'J') {
                    offsets[which] = entry + buffer.getInt(entry + 16);
                    units[which] = buffer.get(entry + 14);
                }
                entry += length;
            }
            for (int i = 0; i < wanted.length; i++) {
                if (offsets[i] == 0) {
                    throw new IOException("no PerfData counter " + wanted[i]);
                }
            }
        }

        private String nameAt(int at) {
            int end = at;
            while (buffer.get(end) != 0) {
                end++;
            }
            byte[] bytes = new byte[end - at];
            buffer.get(at, bytes);
            return new String(bytes, StandardCharsets.US_ASCII);
        }

        void expectUnits(int which, int expected) throws IOException {
            if (units[which] != expected) {
                throw new IOException("PerfData counter " + COUNTERS[which] + " has units " + units[which]
                        + ", not " + expected);
            }
        }

        long[] read() {
            long[] values = new long[offsets.length];
            for (int i = 0; i < offsets.length; i++) {
                values[i] = buffer.getLong(offsets[i]);
            }
            return values;
        }
    }
}
