// One long-lived Procyon: reads the path of a class file per line on standard
// input and answers each with its Java source, so that every class after the
// first skips the JVM's start and warm-up.
//
// Request:  an absolute path, UTF-8, ended by a line feed.
// Answer:   "OK <n>\n" followed by n bytes of UTF-8 source, or
//           "ERR <n>\n" followed by n bytes of UTF-8 text saying why.
// The program ends at the end of its input.
//
// Procyon's own chatter goes to standard error, never into the answers.

import com.strobel.assembler.InputTypeLoader;
import com.strobel.assembler.metadata.ArrayTypeLoader;
import com.strobel.assembler.metadata.Buffer;
import com.strobel.assembler.metadata.CompositeTypeLoader;
import com.strobel.assembler.metadata.ITypeLoader;
import com.strobel.decompiler.Decompiler;
import com.strobel.decompiler.DecompilerSettings;
import com.strobel.decompiler.PlainTextOutput;

import java.io.BufferedReader;
import java.io.File;
import java.io.FileOutputStream;
import java.io.FileDescriptor;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.PrintStream;
import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

public final class TelmoraDecompiler {
    private TelmoraDecompiler() {}

    // The other classes of the loaded one's package, from its own folder, so
    // that nested classes are shown inside their outer class.
    private static final class SiblingTypeLoader implements ITypeLoader {
        private final Path dir;
        private final String pkg;

        SiblingTypeLoader(Path dir, String pkg) {
            this.dir = dir;
            this.pkg = pkg;
        }

        @Override
        public boolean tryLoadType(String internalName, Buffer buffer) {
            final int slash = internalName.lastIndexOf('/');
            final String namePkg = slash < 0 ? "" : internalName.substring(0, slash);
            if (dir == null || !namePkg.equals(pkg)) {
                return false;
            }
            final Path file = dir.resolve(internalName.substring(slash + 1) + ".class");
            try {
                if (!Files.isRegularFile(file)) {
                    return false;
                }
                final byte[] bytes = Files.readAllBytes(file);
                buffer.reset(bytes.length);
                buffer.putByteArray(bytes, 0, bytes.length);
                buffer.position(0);
                return true;
            } catch (IOException | RuntimeException e) {
                return false;
            }
        }
    }

    static String decompile(String path) throws Exception {
        final byte[] bytes = Files.readAllBytes(Paths.get(path));
        final ArrayTypeLoader own = new ArrayTypeLoader(bytes);
        final String name = own.getClassNameFromArray();
        if (name == null || name.isEmpty()) {
            throw new IllegalArgumentException("not a class file");
        }
        final int slash = name.lastIndexOf('/');
        final Path parent = Paths.get(path).toAbsolutePath().getParent();
        // Fresh settings and loaders per class: a changed file is read anew.
        final DecompilerSettings settings = DecompilerSettings.javaDefaults();
        // As Procyon's own command writes them: one import per class used.
        settings.setForceExplicitImports(true);
        settings.setTypeLoader(new CompositeTypeLoader(
            own, new SiblingTypeLoader(parent, slash < 0 ? "" : name.substring(0, slash)), new InputTypeLoader()));
        final StringWriter text = new StringWriter();
        Decompiler.decompile(name, new PlainTextOutput(text), settings);
        return text.toString();
    }

    private static void answer(OutputStream out, String status, String text) throws IOException {
        final byte[] body = text.getBytes(StandardCharsets.UTF_8);
        out.write((status + " " + body.length + "\n").getBytes(StandardCharsets.US_ASCII));
        out.write(body);
        out.flush();
    }

    public static void main(String[] args) throws IOException {
        final OutputStream answers = new FileOutputStream(FileDescriptor.out);
        System.setOut(new PrintStream(new FileOutputStream(FileDescriptor.err), true, StandardCharsets.UTF_8));
        final BufferedReader requests =
            new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        String line;
        while ((line = requests.readLine()) != null) {
            if (line.isEmpty()) {
                continue;
            }
            String status = "OK";
            String text;
            try {
                text = decompile(line);
                if (text.isEmpty()) {
                    status = "ERR";
                    text = "Procyon wrote nothing";
                }
            } catch (Throwable e) {
                status = "ERR";
                final String why = e.getMessage();
                text = e.getClass().getSimpleName() + (why == null || why.isEmpty() ? "" : ": " + why);
                text = text.replace('\n', ' ');
            }
            answer(answers, status, text);
        }
    }
}
