// The ASM library's load-and-write round trip over a corpus of class files:
// ClassReader -> ClassWriter(reader, 0), which copies every unchanged part of
// the constant pool and methods. All files are read into memory first; the
// JIT is warmed up before five timed passes, and the best is reported.
// With THREADS above 1, each pass shares the classes among that many threads
// (each takes the next class when it is free) and is timed by the wall clock
// from its start to the end of its last class.
//
// Usage: java -cp asm.jar:. AsmRoundTrip FOLDER [THREADS] [MIN_WARMUP_PASSES]
// Prints "asm: BEST_MS ms best of 5 for N classes, I identical, T thread(s)".

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicInteger;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassWriter;

public final class AsmRoundTrip {
    private static volatile int sink;

    public static void main(String[] args) throws Exception {
        if (args.length < 1) {
            System.err.println("Usage: AsmRoundTrip FOLDER [THREADS] [MIN_WARMUP_PASSES]");
            System.exit(2);
        }
        int threads = args.length > 1 ? Integer.parseInt(args[1]) : 1;
        int minWarmup = args.length > 2 ? Integer.parseInt(args[2]) : 20;
        if (threads < 1) {
            System.err.println("AsmRoundTrip: THREADS must be at least 1");
            System.exit(2);
        }
        List<Path> files = BenchCorpus.classFiles(args[0]);
        List<byte[]> classes = BenchCorpus.read(files);
        ExecutorService pool = threads > 1 ? Executors.newFixedThreadPool(threads) : null;
        try {
            BenchCorpus.warmUp(minWarmup, () -> pass(classes, threads, pool));
            long best = Long.MAX_VALUE;
            int identical = 0;
            for (int i = 0; i < 5; i++) {
                long start = System.nanoTime();
                identical = pass(classes, threads, pool);
                best = Math.min(best, System.nanoTime() - start);
            }
            System.out.printf("asm: %.1f ms best of 5 for %d classes, %d identical, %d thread(s)%n",
                    best / 1e6, classes.size(), identical, threads);
        } finally {
            if (pool != null) {
                pool.shutdown();
            }
        }
    }

    // One round trip of every class, compared with its bytes, on the given
    // number of threads; the count of identical results.
    private static int pass(List<byte[]> classes, int threads, ExecutorService pool)
            throws InterruptedException, ExecutionException {
        if (pool == null) {
            int identical = 0;
            for (byte[] bytes : classes) {
                identical += roundTrip(bytes);
            }
            sink += identical;
            return identical;
        }
        AtomicInteger next = new AtomicInteger();
        List<Future<Integer>> parts = new ArrayList<>(threads);
        for (int t = 0; t < threads; t++) {
            parts.add(pool.submit(() -> {
                int identical = 0;
                for (int i = next.getAndIncrement(); i < classes.size(); i = next.getAndIncrement()) {
                    identical += roundTrip(classes.get(i));
                }
                return identical;
            }));
        }
        int identical = 0;
        for (Future<Integer> part : parts) {
            identical += part.get();
        }
        sink += identical;
        return identical;
    }

    private static int roundTrip(byte[] bytes) {
        ClassReader reader = new ClassReader(bytes);
        ClassWriter writer = new ClassWriter(reader, 0);
        reader.accept(writer, 0);
        return Arrays.equals(writer.toByteArray(), bytes) ? 1 : 0;
    }
}
