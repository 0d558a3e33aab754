// The JVM's verdict on class files, one line per class, for telmora-mutate.
// Run with java -Xverify:all: each class is defined by a class loader of its
// own (which also defines the classes of its class path, so that the class
// shares their runtime package) and linked without being initialized:
// Class.getFields() links the class in HotSpot before it lists the public
// fields, and linking is where the verifier runs.
//
// Input: a file of lines "ID \t FILE \t NAME \t CLASSPATH" (NAME in internal
// form, CLASSPATH jars and folders joined by ':' or "-" for none). The
// class's own package is taken from CLASSPATH before the platform.
// Output: "ID \t LOADED", "ID \t REFUSED \t ERROR \t MESSAGE" or
// "ID \t UNDECIDED \t ERROR \t MESSAGE".
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

public final class JvmJudge {
    // Jars stay open for the whole run; every loader reads from them.
    private static final Map<String, ZipFile> JARS = new HashMap<>();

    private static byte[] readFromRoot(String root, String entry) throws IOException {
        if (root.endsWith(".jar")) {
            ZipFile zip = JARS.get(root);
            if (zip == null) {
                zip = new ZipFile(root);
                JARS.put(root, zip);
            }
            ZipEntry e = zip.getEntry(entry);
            if (e == null) {
                return null;
            }
            try (InputStream in = zip.getInputStream(e)) {
                return in.readAllBytes();
            }
        }
        Path p = Paths.get(root, entry);
        return Files.isRegularFile(p) ? Files.readAllBytes(p) : null;
    }

    // The mutant under its name, every other class of the class path beside
    // it, everything else from the platform (the JDK's modules).
    static final class OneClassLoader extends ClassLoader {
        private final String name;
        private final byte[] bytes;
        private final List<String> roots;

        OneClassLoader(String name, byte[] bytes, List<String> roots) {
            super("jvmjudge", ClassLoader.getPlatformClassLoader());
            this.name = name;
            this.bytes = bytes;
            this.roots = roots;
        }

        @Override
        protected Class<?> findClass(String binaryName) throws ClassNotFoundException {
            if (binaryName.equals(name)) {
                return defineClass(binaryName, bytes, 0, bytes.length);
            }
            String entry = binaryName.replace('.', '/') + ".class";
            for (String root : roots) {
                byte[] b;
                try {
                    b = readFromRoot(root, entry);
                } catch (IOException e) {
                    throw new ClassNotFoundException(binaryName, e);
                }
                if (b != null) {
                    return defineClass(binaryName, b, 0, b.length);
                }
            }
            throw new ClassNotFoundException(binaryName);
        }

        @Override
        protected Class<?> loadClass(String binaryName, boolean resolve) throws ClassNotFoundException {
            synchronized (getClassLoadingLock(binaryName)) {
                Class<?> c = findLoadedClass(binaryName);
                // The mutant and its package come from here first, even where
                // the platform has them: a package is one runtime package only
                // within one loader, and package-private access needs that.
                if (c == null && packageOf(binaryName).equals(packageOf(name))) {
                    try {
                        c = findClass(binaryName);
                    } catch (ClassNotFoundException e) {
                        c = null;
                    }
                }
                if (c == null) {
                    try {
                        c = getParent().loadClass(binaryName);
                    } catch (ClassNotFoundException e) {
                        c = findClass(binaryName);
                    }
                }
                return c;
            }
        }
    }

    static String packageOf(String binaryName) {
        int dot = binaryName.lastIndexOf('.');
        return dot < 0 ? "" : binaryName.substring(0, dot);
    }

    // The lines of a message that name the fault, without HotSpot's frame
    // and bytecode dumps.
    static String brief(Throwable t) {
        String m = t.getMessage();
        if (m == null) {
            return "";
        }
        String[] lines = m.split("\n");
        StringBuilder out = new StringBuilder(lines[0].trim());
        for (int i = 1; i < lines.length; i++) {
            String l = lines[i].trim();
            if ((l.equals("Location:") || l.equals("Reason:")) && i + 1 < lines.length) {
                out.append(" | ").append(lines[i + 1].trim());
            }
        }
        return out.toString().replace('\t', ' ');
    }

    static String verdict(String name, byte[] bytes, List<String> roots) {
        try {
            Class<?> c = Class.forName(name, false, new OneClassLoader(name, bytes, roots));
            c.getFields();
            return "LOADED";
        } catch (VerifyError | ClassFormatError e) {  // UnsupportedClassVersionError too
            return "REFUSED\t" + e.getClass().getName() + "\t" + brief(e);
        } catch (IllegalAccessError | NoClassDefFoundError e) {
            // a class missing or out of reach: nothing said of this one
            return "UNDECIDED\t" + e.getClass().getName() + "\t" + brief(e);
        } catch (IncompatibleClassChangeError e) {  // an interface as superclass and the like
            // A sealed class permits its subclasses by name: a renamed copy
            // of one is out of its reach, whatever the mutation did.
            if (String.valueOf(e.getMessage()).contains("sealed")) {
                return "UNDECIDED\t" + e.getClass().getName() + "\t" + brief(e);
            }
            return "REFUSED\t" + e.getClass().getName() + "\t" + brief(e);
        } catch (Throwable e) {
            return "UNDECIDED\t" + e.getClass().getName() + "\t" + brief(e);
        }
    }

    public static void main(String[] args) throws IOException {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        try (BufferedReader in = Files.newBufferedReader(Paths.get(args[0]), StandardCharsets.UTF_8)) {
            String line;
            while ((line = in.readLine()) != null) {
                String[] f = line.split("\t", -1);
                if (f.length < 4) {
                    continue;
                }
                List<String> roots = new ArrayList<>();
                if (!f[3].equals("-")) {
                    for (String r : f[3].split(":")) {
                        if (!r.isEmpty()) {
                            roots.add(r);
                        }
                    }
                }
                byte[] bytes = Files.readAllBytes(Paths.get(f[1]));
                out.println(f[0] + "\t" + verdict(f[2].replace('/', '.'), bytes, roots));
            }
        }
    }
}
