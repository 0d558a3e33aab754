/*
 * Adapts QScintilla to the method view: an editor whose gutter, bookmarks and error mark are kept
 * here, and the two highlighters that colour assembly and Java text. The gutter is plain margin
 * text, written anew by Renumber when the number of lines changes. Bookmarks are kept as Scintilla
 * marker handles, so they move with their lines. The assembly highlighter is called back by the
 * editor to style a byte range and looks words up in a keyword set, which SetKeywords must have
 * filled and which reaches text already styled only after a recolour.
 */
#include "Unit1/SynEdit.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <Qsci/qscilexerjava.h>

#include "ClassFile/OpcodeTable.h"

namespace telmora {
namespace {

constexpr int kNumberMargin = 0;
constexpr int kBookmarkMargin = 1;
// Marker 11, the error mark, is outside this mask (bit 11 is 0x800) and outside the number
// margin's mask of 0, so Scintilla paints it behind the line's text instead of in a margin.
constexpr int kBookmarkMask = 0x3FF;  // markers 0..9

// The digit of a Ctrl+digit key: the key itself, or for a shifted digit on
// X11 (which reports "!", "@" or a layout's own sign) the physical key of
// the digit row.
int DigitOf(const QKeyEvent* event) {
    int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return key - Qt::Key_0;
    }
    // With Ctrl+Shift+2 on a US layout the key is "@"; its scan code 11 gives 11 - 9 = 2. On other
    // platforms such a key gives -1 and the press goes on to the other bindings.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        quint32 code = event->nativeScanCode();  // evdev: 10..18 are 1..9, 19 is 0
        if (code >= 10 && code <= 19) {
            return code == 19 ? 0 : static_cast<int>(code) - 9;
        }
    }
    return -1;
}

}  // namespace

QColor CommentColour() {
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

TSynEdit::TSynEdit(bool lineNumbers, QWidget* parent)
    : QsciScintilla(parent), lineNumbers_(lineNumbers) {
    // -1 means no marker handle, that is, a bookmark not set.
    bookmarks_.fill(-1);
    setUtf8(true);
    setEolMode(EolUnix);
    setBraceMatching(SloppyBraceMatch);
    setMarginsBackgroundColor(QApplication::palette().color(QPalette::Button));

    // Scintilla numbers lines from 1; the gutter is a text margin we fill.
    setMarginType(kNumberMargin, TextMarginRightJustified);
    setMarginMarkerMask(kNumberMargin, 0);
    if (lineNumbers_) {
        setMarginWidth(kNumberMargin, QStringLiteral("000"));
    } else {
        setMarginWidth(kNumberMargin, 0);
    }

    setMarginType(kBookmarkMargin, SymbolMargin);
    setMarginMarkerMask(kBookmarkMargin, kBookmarkMask);
    setMarginWidth(kBookmarkMargin, 14);
    setMarginSensitivity(kBookmarkMargin, false);
    for (int n = 0; n < 10; ++n) {
        markerDefine(static_cast<char>('0' + n), n);
        setMarkerForegroundColor(Qt::white, n);
        setMarkerBackgroundColor(QColor(0x00, 0x00, 0x80), n);
    }

    // A line an error names: a red background until the text changes.
    markerDefine(Background, kErrorMarker);
    setMarkerBackgroundColor(QColor(0xFF, 0xC0, 0xC0), kErrorMarker);
    connect(this, &QsciScintilla::textChanged, this, [this] { markerDeleteAll(kErrorMarker); });

    if (lineNumbers_) {
        connect(this, &QsciScintilla::linesChanged, this, &TSynEdit::Renumber);
        // An empty text already has one line, and no linesChanged has told of it, so its number 0
        // is written here.
        Renumber();
    }
}

// "a\r\nb\n" splits into "a", "b" and "", and the last is dropped; of several empty lines at the
// end only one goes. An empty text gives no lines, not one empty line.
QStringList TSynEdit::Lines() const {
    QString all = text();
    if (all.isEmpty()) {
        return {};
    }
    all.remove(QLatin1Char('\r'));
    QStringList lines = all.split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.back().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

void TSynEdit::SetLines(const QStringList& lines) {
    setText(lines.join(QLatin1Char('\n')));
    // A new text starts a new history: undo must not bring back the text of
    // another method.
    SendScintilla(SCI_EMPTYUNDOBUFFER);
}

void TSynEdit::MarkErrorLine(int line) {
    markerDeleteAll(kErrorMarker);
    markerAdd(line, kErrorMarker);
}

// markerFindNext takes a mask of markers, not a number: 1 << 11 is 0x800.
int TSynEdit::ErrorLine() const {
    return markerFindNext(0, 1U << kErrorMarker);
}

// Asked twice: with a null buffer Scintilla returns the length alone, then it fills a buffer one
// byte longer, which leaves the text closed by a zero.
QString TSynEdit::GutterText(int line) const {
    long length = SendScintilla(SCI_MARGINGETTEXT, static_cast<unsigned long>(line),
                                static_cast<long>(0));
    if (length <= 0) {
        return {};
    }
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    SendScintilla(SCI_MARGINGETTEXT, static_cast<unsigned long>(line), buffer.data());
    return QString::fromUtf8(buffer.data());
}

void TSynEdit::Renumber() {
    int count = lines();
    QString widest = QString::number(std::max(count - 1, 0));
    // One digit wider than the greatest number needs: 120 lines end at 119, so the width is that
    // of "0000".
    setMarginWidth(kNumberMargin, QStringLiteral("0") + widest.fill(QLatin1Char('0')));
    for (int line = 0; line < count; ++line) {
        setMarginText(line, QString::number(line), STYLE_LINENUMBER);
    }
}

void TSynEdit::ToggleBookmark(int n, int line) {
    if (n < 0 || n > 9) {
        return;
    }
    int old = BookmarkLine(n);
    if (bookmarks_[n] != -1) {
        markerDeleteHandle(bookmarks_[n]);
        bookmarks_[n] = -1;
    }
    if (old != line) {
        bookmarks_[n] = markerAdd(line, n);
    }
}

int TSynEdit::BookmarkLine(int n) const {
    if (n < 0 || n > 9 || bookmarks_[n] == -1) {
        return -1;
    }
    return markerLine(bookmarks_[n]);
}

void TSynEdit::GotoBookmark(int n) {
    int line = BookmarkLine(n);
    if (line >= 0) {
        setCursorPosition(line, 0);
        ensureLineVisible(line);
    }
}

void TSynEdit::SetSelectionMode(int mode) {
    SendScintilla(SCI_SETSELECTIONMODE, static_cast<unsigned long>(mode));
}

int TSynEdit::SelectionMode() const {
    return static_cast<int>(SendScintilla(SCI_GETSELECTIONMODE));
}

void TSynEdit::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (mods & Qt::ControlModifier) {
        // Alt rules the digit out, so Ctrl+Alt combinations reach the selection modes below. Keys
        // handled here are accepted and not passed on to QScintilla.
        int digit = (mods & Qt::AltModifier) ? -1 : DigitOf(event);
        if (digit >= 0) {
            if (mods & Qt::ShiftModifier) {
                int line = 0;
                int index = 0;
                getCursorPosition(&line, &index);
                ToggleBookmark(digit, line);
            } else {
                GotoBookmark(digit);
            }
            event->accept();
            return;
        }
        if (mods == (Qt::ControlModifier | Qt::AltModifier)) {
            // -1 and not 0 stands for no mode, as SC_SEL_STREAM is itself 0.
            int mode = -1;
            switch (event->key()) {
                case Qt::Key_N: mode = SC_SEL_STREAM; break;
                case Qt::Key_C: mode = SC_SEL_RECTANGLE; break;
                case Qt::Key_L: mode = SC_SEL_LINES; break;
                default: break;
            }
            if (mode >= 0) {
                SetSelectionMode(mode);
                event->accept();
                return;
            }
        }
        if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_B) {
            moveToMatchingBrace();
            event->accept();
            return;
        }
    }
    QsciScintilla::keyPressEvent(event);
}

TSynAsmSyn::TSynAsmSyn(const QFont& font, QObject* parent) : QsciLexerCustom(parent) {
    setDefaultFont(font);
    setDefaultColor(Qt::black);
    setDefaultPaper(Qt::white);
    QFont bold = font;
    bold.setBold(true);
    for (int style : {Default, Comment, Keyword}) {
        setFont(style == Keyword ? bold : font, style);
        setPaper(Qt::white, style);
    }
    setColor(Qt::black, Default);
    setColor(CommentColour(), Comment);
    setColor(Qt::black, Keyword);
}

void TSynAsmSyn::SetKeywords(const TOpcodeTable& table) {
    keywords_.clear();
    for (const std::string& m : table.OpcodeMnemonic) {
        if (m.empty()) {
            continue;
        }
        // Stored in lower case, as IsKeyword folds its word the same way; "ILOAD" thus finds
        // "iload".
        std::string lower = m;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        keywords_.insert(lower);
    }
}

bool TSynAsmSyn::IsKeyword(std::string_view word) const {
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return keywords_.count(lower) != 0;
}

const char* TSynAsmSyn::language() const {
    return "Assembler";
}

QString TSynAsmSyn::description(int style) const {
    switch (style) {
        case Default: return QStringLiteral("Default");
        case Comment: return QStringLiteral("Comment");
        case Keyword: return QStringLiteral("Keyword");
        default: return {};
    }
}

// start and end are byte positions. Each turn of the loop styles the bytes it steps over, so the
// lengths given to setStyling add up to n and the styling stays in step with the text; with "iload
// 1 ; x" that is 5, 1, 1, 1 and 3 bytes.
void TSynAsmSyn::styleText(int start, int end) {
    QsciScintilla* ed = editor();
    if (ed == nullptr || end <= start) {
        return;
    }
    // Restart at the line's beginning: whether a word is in a comment
    // depends on what stands before it on the line.
    long line = ed->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION,
                                  static_cast<unsigned long>(start));
    start = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE,
                                               static_cast<unsigned long>(line)));
    std::vector<char> text(static_cast<std::size_t>(end - start) + 1, '\0');
    ed->SendScintilla(QsciScintillaBase::SCI_GETTEXTRANGE, static_cast<long>(start),
                      static_cast<long>(end), text.data());
    const std::size_t n = static_cast<std::size_t>(end - start);

    startStyling(start);
    std::size_t i = 0;
    auto isWord = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ';') {
            std::size_t j = i;
            while (j < n && text[j] != '\n' && text[j] != '\r') {
                ++j;
            }
            setStyling(static_cast<int>(j - i), Comment);
            i = j;
        } else if (c < 0x80 && isWord(c)) {
            std::size_t j = i;
            while (j < n && static_cast<unsigned char>(text[j]) < 0x80 &&
                   isWord(static_cast<unsigned char>(text[j]))) {
                ++j;
            }
            // A word that starts with a digit or "_" is no keyword, whatever the table holds:
            // "0x1F" stays in the default style.
            bool keyword = std::isalpha(c) != 0 && IsKeyword(std::string_view(&text[i], j - i));
            setStyling(static_cast<int>(j - i), keyword ? Keyword : Default);
            i = j;
        } else {
            setStyling(1, Default);
            ++i;
        }
    }
}

QsciLexerJava* MakeSynJavaSyn(const QFont& font, QObject* parent) {
    auto* lexer = new QsciLexerJava(parent);
    lexer->setDefaultFont(font);
    // Style -1 means all styles, so these calls come before the ones for single styles, which they
    // would otherwise overwrite.
    lexer->setFont(font, -1);
    lexer->setDefaultPaper(Qt::white);
    lexer->setPaper(Qt::white, -1);
    lexer->setColor(Qt::black, -1);

    const QColor comment = CommentColour();
    for (int style : {QsciLexerJava::Comment, QsciLexerJava::CommentLine, QsciLexerJava::CommentDoc,
                      QsciLexerJava::CommentLineDoc, QsciLexerJava::CommentDocKeyword,
                      QsciLexerJava::CommentDocKeywordError}) {
        lexer->setColor(comment, style);
    }
    lexer->setColor(kIdentifierColour, QsciLexerJava::Identifier);
    lexer->setColor(kInvalidColour, QsciLexerJava::UnclosedString);
    lexer->setColor(kNumberColour, QsciLexerJava::Number);
    lexer->setColor(kStringColour, QsciLexerJava::DoubleQuotedString);
    lexer->setColor(kStringColour, QsciLexerJava::SingleQuotedString);
    lexer->setColor(Qt::black, QsciLexerJava::Keyword);
    lexer->setColor(Qt::black, QsciLexerJava::Operator);
    QFont bold = font;
    bold.setBold(true);
    lexer->setFont(bold, QsciLexerJava::Keyword);
    return lexer;
}

}  // namespace telmora
