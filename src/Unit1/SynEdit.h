// The two editors of the method view, on QScintilla: the assembly listing
// with a gutter that numbers lines from 0, and the read-only Java source.
#pragma once

#include <array>
#include <string>
#include <unordered_set>

#include <QColor>
#include <QFont>
#include <QStringList>
#include <Qsci/qscilexercustom.h>
#include <Qsci/qsciscintilla.h>

class QsciLexerJava;

namespace telmora {

struct TOpcodeTable;

// An editor with the key bindings users of the listing expect on top of
// QScintilla's own (cursor, selection, clipboard, undo and redo):
// Ctrl+Shift+0..9 sets or clears bookmark 0..9 on the caret's line and
// Ctrl+0..9 jumps to it; Ctrl+Alt+N, Ctrl+Alt+C and Ctrl+Alt+L select by
// characters, columns and whole lines; Ctrl+Shift+B jumps to the matching
// bracket.
class TSynEdit : public QsciScintilla {
    Q_OBJECT
public:
    // lineNumbers: a gutter that numbers the first line 0.
    TSynEdit(bool lineNumbers, QWidget* parent = nullptr);

    // The text as lines, without line ends; a final line end opens no line.
    QStringList Lines() const;
    // Replaces the whole text and forgets the undo history.
    void SetLines(const QStringList& lines);

    // What the line-number gutter shows beside line (counted from 0).
    QString GutterText(int line) const;

    // Bookmark n (0..9): set on line, or cleared when it already stands there.
    void ToggleBookmark(int n, int line);
    void GotoBookmark(int n);
    int BookmarkLine(int n) const;  // -1 when not set

    // Marks line (counted from 0) as the one an error names; the mark goes
    // with the next change of the text. ErrorLine: the marked line, or -1.
    void MarkErrorLine(int line);
    int ErrorLine() const;
    static constexpr int kErrorMarker = 11;
    // Selection modes: SC_SEL_STREAM, SC_SEL_RECTANGLE or SC_SEL_LINES.
    void SetSelectionMode(int mode);
    int SelectionMode() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Renumber();

    bool lineNumbers_;
    std::array<int, 10> bookmarks_;
};

// The assembly highlighter: text from ";" to the end of the line is a
// comment, a mnemonic of the opcode table is a keyword (case ignored).
class TSynAsmSyn : public QsciLexerCustom {
    Q_OBJECT
public:
    enum Style { Default = 0, Comment = 1, Keyword = 2 };

    TSynAsmSyn(const QFont& font, QObject* parent = nullptr);

    void SetKeywords(const TOpcodeTable& table);
    bool IsKeyword(std::string_view word) const;

    const char* language() const override;
    QString description(int style) const override;
    void styleText(int start, int end) override;

private:
    std::unordered_set<std::string> keywords_;
};

// The Java highlighter in the listing's colours: comments in the system
// highlight colour, identifiers blue, invalid tokens red, numbers lime,
// strings green.
QsciLexerJava* MakeSynJavaSyn(const QFont& font, QObject* parent);

// Colours the highlighters use.
QColor CommentColour();
inline const QColor kIdentifierColour{0x00, 0x00, 0xFF};
inline const QColor kInvalidColour{0xFF, 0x00, 0x00};
inline const QColor kNumberColour{0x00, 0xFF, 0x00};
inline const QColor kStringColour{0x00, 0x80, 0x00};

}  // namespace telmora
