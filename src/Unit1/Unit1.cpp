#include "Unit1/Unit1.h"

#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QFrame>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QFile>
#include <QResizeEvent>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QSettings>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QScopedValueRollback>
#include <QTimer>
#include <QTranslator>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <Qsci/qscilexerjava.h>

#include "Unit1/AboutPicture.h"
#include "Unit1/Decompiler.h"
#include "Unit1/SynEdit.h"
#include "Unit1/WindowSinks.h"

namespace telmora {
namespace {

const QColor kGreenText(0x00, 0x80, 0x00);

// The form's fonts where the machine has them, else the nearest: narrow sans
// families keep the captions inside the form's fixed places.
QString FirstFamily(std::initializer_list<const char*> families, QFontDatabase::SystemFont fallback) {
    for (const char* family : families) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            return QString::fromLatin1(family);
        }
    }
    return QFontDatabase::systemFont(fallback).family();
}

QFont UiFont() {
    QFont font(FirstFamily({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans Narrow",
                            "DejaVu Sans Condensed"},
                           QFontDatabase::GeneralFont));
    // Sized in pixels, not points: the controls stand at fixed pixel places, and a point size
    // would grow with the screen's resolution and push captions into their neighbours.
    font.setPixelSize(11);
    return font;
}

// Scintilla sizes its styles in points: 13 pixels at the screen's resolution.
QFont EditorFont() {
    QFont font(FirstFamily({"Courier New", "Liberation Mono", "DejaVu Sans Mono"},
                           QFontDatabase::FixedFont));
    font.setFixedPitch(true);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    // At 96 dots per inch 13 pixels are 13 * 72 / 96 = 9.75 points. Without a screen 96 is taken,
    // which keeps the division defined.
    font.setPointSizeF(13.0 * 72.0 / dpi);
    return font;
}

template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A label that sizes itself to its text, as the form's labels do.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    auto* label = Named(new QLabel(caption, parent), name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// The labels stand in no layout, so nothing else gives them a new size: without adjustSize a
// longer caption would be cut off at the width of the old one.
void SetCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    label->adjustSize();
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                    int h) {
    auto* edit = Named(new QLineEdit(text, parent), name);
    edit->setGeometry(x, y, w, h);
    // Setting a text leaves the cursor at its end, which scrolls the start of a long one out of
    // sight; position 0 shows its beginning.
    edit->setCursorPosition(0);
    return edit;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const char* caption, int x, int y) {
    auto* box = Named(new QCheckBox(QString::fromLatin1(caption), parent), name);
    box->move(x, y);
    box->adjustSize();
    return box;
}

// The length is passed along, so a text with a zero character in it is taken whole instead of
// ending there.
QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList Utf8Lines(const std::vector<std::string>& lines) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines) {
        out.append(Utf8(line));
    }
    return out;
}

// Paths go to the session as bytes in the file system's encoding, not as the UTF-8 that Utf8
// reads; QFile::decodeName is the way back.
std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Position of a flag box's bit, counted from 1 at the most significant of
// sixteen binary digits, and the bit itself.
struct FlagBox {
    int position;
    int bit;
};
// In the order of CheckBox1 to CheckBox9; ShowMethodView and the click handlers index it that way.
// Position and bit add up to 16, so STATIC is {13, 3}, which is 0x0008. The flags without a box,
// such as 0x0040 (bridge), pass through pendingFlags_ unchanged.
constexpr FlagBox kFlagBoxes[9] = {{16, 0}, {15, 1}, {14, 2}, {13, 3}, {12, 4},
                                   {11, 5}, {8, 8},  {6, 10}, {5, 11}};

// A method descriptor's parameters in Java's own words: "(I[CLjava/lang/String;)V"
// gives "(int, char[], String)". A descriptor that does not parse is shown as it is.
QString JavaParameters(const QString& descriptor) {
    if (!descriptor.startsWith(QLatin1Char('(')) || !descriptor.contains(QLatin1Char(')'))) {
        return descriptor;
    }
    QStringList types;
    qsizetype i = 1;
    // Each turn takes one parameter. For "[[Ljava/util/List;I)" the brackets give dims 2, the name
    // between "L" and ";" is cut to "List", and the result is "List[][]"; the next turn reads "I"
    // as "int".
    while (i < descriptor.size() && descriptor[i] != QLatin1Char(')')) {
        int dims = 0;
        while (i < descriptor.size() && descriptor[i] == QLatin1Char('[')) {
            ++dims;
            ++i;
        }
        if (i >= descriptor.size()) {
            return descriptor;
        }
        QString type;
        switch (descriptor[i].unicode()) {
            case 'B': type = QStringLiteral("byte"); break;
            case 'C': type = QStringLiteral("char"); break;
            case 'D': type = QStringLiteral("double"); break;
            case 'F': type = QStringLiteral("float"); break;
            case 'I': type = QStringLiteral("int"); break;
            case 'J': type = QStringLiteral("long"); break;
            case 'S': type = QStringLiteral("short"); break;
            case 'Z': type = QStringLiteral("boolean"); break;
            case 'L': {
                const qsizetype end = descriptor.indexOf(QLatin1Char(';'), i);
                if (end < 0) {
                    return descriptor;
                }
                type = descriptor.mid(i + 1, end - i - 1).section(QLatin1Char('/'), -1);
                // Left on the ";" so that the ++i after the switch steps over it, as it does over
                // a one-letter type.
                i = end;
                break;
            }
            default:
                return descriptor;
        }
        ++i;
        types.append(type + QStringLiteral("[]").repeated(dims));
    }
    // The return type is not shown, so two methods that differ in it alone, as a bridge method and
    // its target can, get the same label.
    return QLatin1Char('(') + types.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// A method's access flags in Java's words.
QString MethodFlagWords(uint16_t flags) {
    // The words come in the table's order, whatever the flags: 0x0019 gives "public static final".
    // Bits not listed are passed over, and no known bit gives the empty text.
    static const std::pair<uint16_t, const char*> kWords[] = {
        {0x0001, "public"},  {0x0002, "private"},      {0x0004, "protected"}, {0x0008, "static"},
        {0x0010, "final"},   {0x0020, "synchronized"}, {0x0040, "bridge"},    {0x0080, "varargs"},
        {0x0100, "native"},  {0x0400, "abstract"},     {0x0800, "strict"},    {0x1000, "synthetic"},
    };
    QStringList words;
    for (const auto& [bit, word] : kWords) {
        if ((flags & bit) != 0) {
            words.append(QString::fromLatin1(word));
        }
    }
    return words.join(QLatin1Char(' '));
}

// A node of the pool: a line longer than the tree is wide shows whole in its
// tooltip.
QTreeWidgetItem* PoolNode(const QString& line) {
    // Made without a parent: the caller gathers such nodes in a list and the tree takes ownership
    // when they are added.
    auto* node = new QTreeWidgetItem(QStringList(line));
    node->setToolTip(0, line);
    return node;
}

}  // namespace

// The tree's items as Qt draws and sizes them, the size of a long line kept
// once worked out. The tree's column is as wide as its widest line, so every
// expand, collapse or new node has Qt measure each line it shows anew, and
// measuring lays the whole text out: a pool line of 12,000 Chinese
// characters takes milliseconds. The size depends only on the text, the font
// and the view's options, which make the key; short lines are measured as
// before.
class TreeItemSizes : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Lines whose size hangs on something the key does not hold (wrapping to a width, an icon,
        // a check box, a font or size of their own) are measured the ordinary way; a kept size
        // could be wrong for them.
        const QVariant text = index.data(Qt::DisplayRole);
        if (text.typeId() != QMetaType::QString || text.toString().size() < kLongLine ||
            (option.features & QStyleOptionViewItem::WrapText) || index.data(Qt::DecorationRole).isValid() ||
            index.data(Qt::CheckStateRole).isValid() || index.data(Qt::FontRole).isValid() ||
            index.data(Qt::SizeHintRole).isValid()) {
            return QStyledItemDelegate::sizeHint(option, index);
        }
        // The whole text is part of the key, so two long lines whose hashes meet still get their
        // own sizes. The copy is cheap, as QString shares its data.
        const Key key{text.toString(), option.font.key(), option.features, option.decorationSize};
        auto known = sizes_.constFind(key);
        if (known == sizes_.cend()) {
            known = sizes_.insert(key, QStyledItemDelegate::sizeHint(option, index));
        }
        return *known;
    }

    // The sizes of the lines of the class before are of no more use.
    void Forget() { sizes_.clear(); }

private:
    static constexpr qsizetype kLongLine = 200;

    struct Key {
        QString text;
        QString font;
        QStyleOptionViewItem::ViewItemFeatures features;
        QSize decoration;
        bool operator==(const Key& o) const {
            return text == o.text && font == o.font && features == o.features && decoration == o.decoration;
        }
    };
    // Must take in nothing that operator== leaves out: equal keys with unequal hashes would not be
    // found again.
    friend size_t qHash(const Key& k, size_t seed) {
        return qHashMulti(seed, k.text, k.font, k.features.toInt(), k.decoration.width(), k.decoration.height());
    }
    mutable QHash<Key, QSize> sizes_;
};

namespace {
// One translator for the whole program, not one a window; it is empty while the source's own
// Russian texts are shown.
std::unique_ptr<QTranslator>& Translator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}
}  // namespace

// Comes before the window is built, since the window asks tr() for its captions as it makes the
// controls. The earlier translation goes first, so when none is found for the locale false is
// returned and the texts stay Russian.
bool InstallTranslation(const QLocale& locale, const QString& dir) {
    RemoveTranslation();
    auto translator = std::make_unique<QTranslator>();
    // "telmora_en_US" falls back to "telmora_en"; Russian has no file.
    if (!translator->load(locale, QStringLiteral("telmora"), QStringLiteral("_"), dir) ||
        !QCoreApplication::installTranslator(translator.get())) {
        return false;
    }
    // Handed over only once it is installed; on the failing path above it is still local and is
    // freed there.
    Translator() = std::move(translator);
    return true;
}

void RemoveTranslation() {
    if (Translator() != nullptr) {
        QCoreApplication::removeTranslator(Translator().get());
        Translator().reset();
    }
}

QString OutputFileName(const QString& path) {
    return QFile::decodeName(OutputNameFor(QFile::encodeName(path).toStdString()).c_str());
}

// The initialiser list sets options_ and settingsWriter_ first because BuildFileTab already reads
// settings through both. What needs the program's folder, the opcode table above all, waits for
// FormShow at the first show.
TForm1::TForm1(TForm1Options options, QWidget* parent)
    : QMainWindow(parent),
      CurrentClass(Session.Class()),
      options_(std::move(options)),
      settingsWriter_(std::make_unique<QThreadPool>()) {
    // One write after another, in the order they were asked for.
    settingsWriter_->setMaxThreadCount(1);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kAppTitle));
    setFont(UiFont());
    // Constant texts are the JVM's modified UTF-8: shown as the letters they are.
    Session.SetTextForm(ClassSession::TextForm::Decoded);
    if (options_.messages != nullptr) {
        // The caller keeps ownership of its sink, which must outlive the window.
        messages_ = options_.messages;
    } else {
        ownMessages_ = std::make_unique<MessageBoxSink>(this);
        messages_ = ownMessages_.get();
    }

    PageControl1 = Named(new QTabWidget(this), "PageControl1");
    setCentralWidget(PageControl1);
    TabSheet1 = Named(new QWidget, "TabSheet1");
    TabSheet2 = Named(new QWidget, "TabSheet2");
    TabSheet3 = Named(new QWidget, "TabSheet3");
    PageControl1->addTab(TabSheet1, tr("Файл"));
    PageControl1->addTab(TabSheet2, tr("Структура"));
    PageControl1->addTab(TabSheet3, tr("О программе"));

    BuildFileTab();
    BuildStructureTab();
    BuildAboutTab();

    PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
    N2 = Named(PopupMenu1->addAction(tr("Удалить")), "N2");
    connect(N2, &QAction::triggered, this, &TForm1::N2Click);

    OpenDialog1 = Named(new QFileDialog(this), "OpenDialog1");
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setNameFilter(QStringLiteral("Java File (*.class *.jar)"));
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails, true);

    Decompiler = new DecompilerRun(this);
    connect(Decompiler, &DecompilerRun::finished, this, &TForm1::DecompilerFinished);

    progress_ = std::make_unique<ProgressBarSink>(ProgressBar1);
    PageControl1->setCurrentWidget(TabSheet1);

    // The desktop's ways: keys, dropped files, a status line.
    setAcceptDrops(true);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    // Each shortcut calls a slot directly and so passes by a disabled button; the save and reload
    // keys therefore check for themselves that there is something to act on.
    const auto shortcut = [this](const QKeySequence& keys, auto&& slot) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence::Open, [this] { SpeedButton1Click(); });
    shortcut(QKeySequence::Save, [this] {
        if (Button10->isEnabled()) {
            Button10Click();
        }
    });
    shortcut(QKeySequence::Find, [this] { ShowFind(); });
    shortcut(QKeySequence(Qt::Key_F5), [this] {
        if (Session.Loaded() || Session.InJar()) {
            Button1Click();
        }
    });

    // After all pages are built, as it measures the controls where they stand, and before resize,
    // which the least sizes bound.
    SetMinimumSizes();
    // The form's 865 x 593 is what the pages have; the status line is below.
    resize(865, 593 + statusBar()->sizeHint().height());
    move(132, 140);
}

// Destroying the thread pool waits for its queued writes, so a setting changed just before the
// window closes still reaches its file.
TForm1::~TForm1() = default;

void TForm1::BuildFileTab() {
    Edit4 = MakeEdit(TabSheet1, "Edit4", QStringLiteral("c:\\"), 24, 56, 537, 21);
    // Connected only after the first text is in: Edit4Change touches Button10, which is made
    // further down.
    connect(Edit4, &QLineEdit::textChanged, this, &TForm1::Edit4Change);

    SpeedButton1 = Named(new QToolButton(TabSheet1), "SpeedButton1");
    SpeedButton1->setText(QStringLiteral("..."));
    SpeedButton1->setGeometry(567, 56, 23, 22);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setAutoRaise(false);
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);

    connect(Edit4, &QLineEdit::returnPressed, this, &TForm1::Button1Click);
    RecentButton = Named(new QToolButton(TabSheet1), "RecentButton");
    RecentButton->setText(QStringLiteral("▾"));
    RecentButton->setToolTip(tr("Недавние файлы"));
    RecentButton->setGeometry(592, 56, 23, 22);
    RecentButton->setFocusPolicy(Qt::NoFocus);
    RecentButton->setPopupMode(QToolButton::InstantPopup);
    RecentMenu = Named(new QMenu(RecentButton), "RecentMenu");
    RecentButton->setMenu(RecentMenu);
    connect(RecentMenu, &QMenu::aboutToShow, this, [this] { FillRecentMenu(); });
    // Filled here as well as on opening, because the list also decides whether the button is
    // enabled, and a disabled button never opens its menu.
    FillRecentMenu();

    ProgressBar1 = Named(new QProgressBar(TabSheet1), "ProgressBar1");
    ProgressBar1->setGeometry(24, 119, 566, 15);
    ProgressBar1->setOrientation(Qt::Horizontal);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Button1 = Named(new QPushButton(tr("Загрузить"), TabSheet1), "Button1");
    Button1->setGeometry(515, 152, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

    Button10 = Named(new QPushButton(tr("Сохранить"), TabSheet1), "Button10");
    Button10->setGeometry(515, 199, 75, 25);
    Button10->setEnabled(false);
    connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);

    // Jars and folders whose classes settle what neither the class nor the
    // JDK can: type merges when apply recomputes frames, and the checks.
    Label34 = MakeLabel(TabSheet1, "Label34", tr("Путь классов (jar и папки через «:»):"), 24, 240);
    ClassPathEdit = MakeEdit(TabSheet1, "ClassPathEdit", OpenSettings()->value(QStringLiteral("classPath")).toString(),
                             24, 258, 566, 21);
    // Sent when Enter is pressed or the field loses the focus, so the file is not written for
    // every letter.
    connect(ClassPathEdit, &QLineEdit::editingFinished, this,
            [this] { SaveSetting(QStringLiteral("classPath"), ClassPathEdit->text()); });
}

std::vector<std::string> TForm1::ClassPath() const {
    std::vector<std::string> entries;
    // "a.jar: lib::b.jar" gives "a.jar", "lib" and "b.jar": blanks around an entry go, and doubled
    // colons open no empty entry.
    for (const QString& entry : ClassPathEdit->text().split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        entries.push_back(LocalPath(entry.trimmed()));
    }
    return entries;
}

void TForm1::BuildStructureTab() {
    auto* row = new QHBoxLayout(TabSheet2);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    TreeSplitter = Named(new QSplitter(Qt::Horizontal, TabSheet2), "TreeSplitter");
    TreeSplitter->setChildrenCollapsible(false);
    row->addWidget(TreeSplitter);

    auto* treeColumn = new QWidget(TreeSplitter);
    auto* treeLayout = new QVBoxLayout(treeColumn);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->setSpacing(0);
    FindEdit = Named(new QLineEdit(treeColumn), "FindEdit");
    FindEdit->setPlaceholderText(tr("Найти (Enter — дальше, Esc — закрыть)"));
    FindEdit->setClearButtonEnabled(true);
    FindEdit->hide();
    treeLayout->addWidget(FindEdit);
    connect(FindEdit, &QLineEdit::returnPressed, this, [this] {
        if (!FindNext(FindEdit->text())) {
            statusBar()->showMessage(tr("Не найдено: %1").arg(FindEdit->text()));
        }
    });
    // Bound to the field alone: Escape closes the search only while the caret is in it.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), FindEdit, nullptr, nullptr, Qt::WidgetShortcut),
            &QShortcut::activated, FindEdit, &QWidget::hide);

    TreeView1 = Named(new QTreeWidget(treeColumn), "TreeView1");
    treeColumn->setMinimumWidth(80);
    TreeView1->setHeaderHidden(true);
    TreeView1->setColumnCount(1);
    TreeView1->setIndentation(19);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    TreeView1->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    TreeView1->header()->setStretchLastSection(false);
    // A view does not own its delegate, so the tree is made its parent; the pointer is kept for
    // FillTree, which clears the sizes.
    treeItemSizes_ = new TreeItemSizes(TreeView1);
    TreeView1->setItemDelegate(treeItemSizes_);
    // The selection stays visible when the tree loses the focus.
    QPalette treePalette = TreeView1->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
        treePalette.setColor(QPalette::Inactive, role, treePalette.color(QPalette::Active, role));
    }
    TreeView1->setPalette(treePalette);
    // The views follow the current node however it was chosen: a click, the
    // arrow keys or typing a node's first letters. A click that made its node
    // current has shown it already.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        // While nodes are deleted and added the tree moves its current node by itself; showing a
        // view then would work on a tree half built.
        if (fillingTree_ || current == nullptr) {
            return;
        }
        // Remembered until control is back in the event loop, long enough for itemPressed, which
        // the same mouse press raises after this signal.
        changedNode_ = current;
        QTimer::singleShot(0, this, [this] { changedNode_ = nullptr; });
        RunCommand([this, current] { ShowNode(current); });
    });
    connect(TreeView1, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* item) {
        pressedNode_ = item == changedNode_ ? item : nullptr;
    });
    connect(TreeView1, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // A press that changed the current node has shown it, so its click is dropped. A click on
        // the node already current leaves pressedNode_ null and shows the node again.
        if (item == pressedNode_) {
            pressedNode_ = nullptr;
            return;
        }
        pressedNode_ = nullptr;
        TreeView1Click();
    });
    connect(TreeView1, &QWidget::customContextMenuRequested, this, &TForm1::TreeContextMenu);
    treeLayout->addWidget(TreeView1);
    TreeSplitter->addWidget(treeColumn);

    auto* host = new QWidget(TreeSplitter);
    auto* stack = new QGridLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    Panel1 = Named(new QWidget(host), "Panel1");
    Panel2 = Named(new QWidget(host), "Panel2");
    Panel3 = Named(new QWidget(host), "Panel3");
    for (QWidget* panel : {Panel1, Panel2, Panel3}) {
        // All three share one cell; ShowPanel keeps one of them visible.
        stack->addWidget(panel, 0, 0);
    }
    TreeSplitter->addWidget(host);
    TreeSplitter->setStretchFactor(0, 0);
    TreeSplitter->setStretchFactor(1, 1);
    // The tree starts 153 wide, or as wide as it was left; set when the
    // splitter first has its width.
    treeWidth_ = std::max(OpenSettings()->value(QStringLiteral("window/treeWidth"), 153).toInt(), 80);
    TreeSplitter->installEventFilter(this);
    // Raised by dragging the handle, not by setSizes, so the width that eventFilter sets at the
    // start is not written back.
    connect(TreeSplitter, &QSplitter::splitterMoved, this,
            [this] { SaveSetting(QStringLiteral("window/treeWidth"), TreeSplitter->sizes().value(0)); });

    BuildMethodPanel();
    BuildHeaderPanel();
    BuildConstPanel();
    // Panel2 stays shown: the header is the first view.
    Panel1->hide();
    Panel3->hide();
}

void TForm1::BuildMethodPanel() {
    auto* column = new QVBoxLayout(Panel1);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    PageControl3 = Named(new QTabWidget(Panel1), "PageControl3");
    PageControl3->setTabPosition(QTabWidget::East);
    TabSheet6 = Named(new QWidget, "TabSheet6");
    TabSheet7 = Named(new QWidget, "TabSheet7");
    PageControl3->addTab(TabSheet6, QStringLiteral("Asm"));
    PageControl3->addTab(TabSheet7, tr("Исходник"));
    column->addWidget(PageControl3, 1);

    auto* asmColumn = new QVBoxLayout(TabSheet6);
    asmColumn->setContentsMargins(0, 0, 0, 0);
    asmColumn->setSpacing(0);
    Splitter1 = Named(new QFrame(TabSheet6), "Splitter1");
    Splitter1->setFixedHeight(31);
    Button2 = Named(new QPushButton(tr("Применить изменения"), Splitter1), "Button2");
    Button2->setGeometry(3, 3, 214, 25);
    // Beyond barring the click, this state is what MayDiscard reads as "edits not applied yet", so
    // it has to follow the edits.
    Button2->setEnabled(false);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    SymbolicBox = Named(new QCheckBox(tr("Метки и значения"), Splitter1), "SymbolicBox");
    SymbolicBox->move(227, 7);
    SymbolicBox->adjustSize();
    SymbolicBox->setToolTip(tr("Листинг с метками переходов (L1:) и константами по значению; применяются оба вида"));
    connect(SymbolicBox, &QCheckBox::clicked, this, &TForm1::SymbolicBoxClick);
    // For classes crafted on purpose: apply leaves frames, max_stack and the
    // offset tables as they are.
    KeepFramesBox = Named(new QCheckBox(tr("Кадры как есть"), Splitter1), "KeepFramesBox");
    KeepFramesBox->move(SymbolicBox->geometry().right() + 12, 7);
    KeepFramesBox->adjustSize();
    KeepFramesBox->setToolTip(tr("Не пересчитывать StackMapTable, max_stack и таблицы смещений при применении"));
    asmColumn->addWidget(Splitter1);

    const QFont editorFont = EditorFont();
    SynEdit1 = Named(new TSynEdit(true, TabSheet6), "SynEdit1");
    SynAsmSyn1 = Named(new TSynAsmSyn(editorFont, SynEdit1), "SynAsmSyn1");
    SynEdit1->setFont(editorFont);
    SynEdit1->setMarginsFont(editorFont);
    SynEdit1->setLexer(SynAsmSyn1);
    SynEdit1->SetLines({QStringLiteral("SynEdit1")});
    // Raised by SetLines too, while shownListing_ still holds the earlier listing; whoever
    // replaces the text sets shownListing_ and has UpdateApply run again afterwards.
    connect(SynEdit1, &QsciScintilla::textChanged, this, &TForm1::UpdateApply);
    asmColumn->addWidget(SynEdit1, 1);
    // What the JVM's checks find in the class, next to the listing; a click
    // goes to the line of a finding in the method shown.
    FindingsList = Named(new QListWidget(TabSheet6), "FindingsList");
    FindingsList->setMaximumHeight(90);
    FindingsList->hide();
    connect(FindingsList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // 0 marks a finding without a line in the method shown; real lines count from 1.
        const int line = item->data(Qt::UserRole).toInt();
        if (line > 0) {
            MarkListingLine(line);
        }
    });
    asmColumn->addWidget(FindingsList);

    auto* sourceColumn = new QVBoxLayout(TabSheet7);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    SynEdit2 = Named(new TSynEdit(false, TabSheet7), "SynEdit2");
    SynJavaSyn1 = MakeSynJavaSyn(editorFont, SynEdit2);
    SynJavaSyn1->setObjectName(QStringLiteral("SynJavaSyn1"));
    SynEdit2->setFont(editorFont);
    SynEdit2->setLexer(SynJavaSyn1);
    SynEdit2->setReadOnly(true);
    sourceColumn->addWidget(SynEdit2);

    PageControl2 = Named(new QTabWidget(Panel1), "PageControl2");
    PageControl2->setFixedHeight(99);
    TabSheet4 = Named(new QWidget, "TabSheet4");
    TabSheet5 = Named(new QWidget, "TabSheet5");
    PageControl2->addTab(TabSheet4, tr("Параметры процедуры"));
    PageControl2->addTab(TabSheet5, tr("Двоичные данные"));
    column->addWidget(PageControl2);

    Label1 = MakeLabel(TabSheet4, "Label1", tr("Имя метода:"), 3, 0);
    Label3 = MakeLabel(TabSheet4, "Label3", QStringLiteral("Pool:0000h"), 82, 0);
    Label5 = MakeLabel(TabSheet4, "Label5", QStringLiteral("Label5"), 152, 0);
    Label2 = MakeLabel(TabSheet4, "Label2", tr("Описание:"), 3, 19);
    Label4 = MakeLabel(TabSheet4, "Label4", QStringLiteral("Pool:0000h"), 82, 19);
    Label6 = MakeLabel(TabSheet4, "Label6", QStringLiteral("Label6"), 152, 19);
    Label24 = MakeLabel(TabSheet4, "Label24", tr("Флаг доступа:"), 3, 38);
    Label25 = MakeLabel(TabSheet4, "Label25", QStringLiteral("0x0002h"), 83, 38);
    for (QLabel* green : {Label3, Label4, Label25}) {
        QPalette pal = green->palette();
        pal.setColor(QPalette::WindowText, kGreenText);
        green->setPalette(pal);
    }

    CheckBox1 = MakeCheckBox(TabSheet4, "CheckBox1", "PUBLIC", 152, 38);
    CheckBox2 = MakeCheckBox(TabSheet4, "CheckBox2", "PRIVATE", 214, 38);
    CheckBox3 = MakeCheckBox(TabSheet4, "CheckBox3", "PROTECTED", 287, 38);
    CheckBox4 = MakeCheckBox(TabSheet4, "CheckBox4", "STATIC", 425, 36);
    CheckBox5 = MakeCheckBox(TabSheet4, "CheckBox5", "FINAL", 489, 35);
    CheckBox6 = MakeCheckBox(TabSheet4, "CheckBox6", "SYNCHRONIZED", 569, 35);
    CheckBox7 = MakeCheckBox(TabSheet4, "CheckBox7", "NATIVE", 425, 51);
    CheckBox8 = MakeCheckBox(TabSheet4, "CheckBox8", "ABSTRACT", 489, 51);
    CheckBox9 = MakeCheckBox(TabSheet4, "CheckBox9", "STRICT", 568, 51);
    // clicked is raised by the user's toggles only, never by setChecked.
    connect(CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
    connect(CheckBox2, &QCheckBox::clicked, this, &TForm1::CheckBox2Click);
    connect(CheckBox3, &QCheckBox::clicked, this, &TForm1::CheckBox3Click);
    connect(CheckBox4, &QCheckBox::clicked, this, &TForm1::CheckBox4Click);
    connect(CheckBox5, &QCheckBox::clicked, this, &TForm1::CheckBox5Click);
    connect(CheckBox6, &QCheckBox::clicked, this, &TForm1::CheckBox6Click);
    connect(CheckBox7, &QCheckBox::clicked, this, &TForm1::CheckBox7Click);
    connect(CheckBox8, &QCheckBox::clicked, this, &TForm1::CheckBox8Click);
    connect(CheckBox9, &QCheckBox::clicked, this, &TForm1::CheckBox9Click);

    auto* memoColumn = new QVBoxLayout(TabSheet5);
    memoColumn->setContentsMargins(0, 0, 0, 0);
    Memo2 = Named(new QPlainTextEdit(TabSheet5), "Memo2");
    Memo2->setReadOnly(true);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo2->setWordWrapMode(QTextOption::WrapAnywhere);
    memoColumn->addWidget(Memo2);
}

void TForm1::BuildHeaderPanel() {
    struct Row {
        const char* caption;
        const char* captionText;
        int top;
    };
    // QT_TR_NOOP only marks a text so that Qt's tools collect it for translation; the lookup is
    // the tr() in the loop below. The rows stand in the order in which the labels are assigned
    // after the loop and in which FillHeaderView reads its values.
    const Row rows[] = {
        {"Label7", QT_TR_NOOP("Minor version:"), 8},
        {"Label8", QT_TR_NOOP("Major version:"), 27},
        {"Label9", QT_TR_NOOP("Кол-во элементов константного пула:"), 46},
        {"Label10", QT_TR_NOOP("Access flags"), 65},
        {"Label11", QT_TR_NOOP("This class:"), 84},
        {"Label12", QT_TR_NOOP("Super class:"), 103},
        {"Label13", QT_TR_NOOP("Interfaces count:"), 122},
        {"Label14", QT_TR_NOOP("Fields count:"), 141},
        {"Label15", QT_TR_NOOP("Methods count:"), 160},
        {"Label16", QT_TR_NOOP("Attributes count:"), 179},
    };
    QLabel* captions[10];
    for (int i = 0; i < 10; ++i) {
        captions[i] = MakeLabel(Panel2, rows[i].caption, tr(rows[i].captionText), 8,
                                rows[i].top);
    }
    Label7 = captions[0];
    Label8 = captions[1];
    Label9 = captions[2];
    Label10 = captions[3];
    Label11 = captions[4];
    Label12 = captions[5];
    Label13 = captions[6];
    Label14 = captions[7];
    Label15 = captions[8];
    Label16 = captions[9];

    // The edit boxes are 21 high on rows 19 apart: they stand a little above
    // their caption's top, centred on it.
    Edit1 = MakeEdit(Panel2, "Edit1", QStringLiteral("Edit1"), 224, 8 - 4, 121, 21);
    Edit2 = MakeEdit(Panel2, "Edit2", QStringLiteral("Edit2"), 224, 27 - 2, 121, 21);
    Label17 = MakeLabel(Panel2, "Label17", QStringLiteral("Label17"), 224, 46);
    Edit3 = MakeEdit(Panel2, "Edit3", QStringLiteral("Edit2"), 224, 65 - 4, 121, 21);
    Label18 = MakeLabel(Panel2, "Label18", QStringLiteral("Label18"), 224, 84);
    Label19 = MakeLabel(Panel2, "Label19", QStringLiteral("Label19"), 224, 103);
    Label20 = MakeLabel(Panel2, "Label20", QStringLiteral("Label20"), 224, 122);
    Label21 = MakeLabel(Panel2, "Label21", QStringLiteral("Label21"), 224, 141);
    Label22 = MakeLabel(Panel2, "Label22", QStringLiteral("Label22"), 224, 160);
    Label23 = MakeLabel(Panel2, "Label23", QStringLiteral("Label23"), 224, 179);
    // The header is shown, not edited: typing here would change nothing.
    for (QLineEdit* edit : {Edit1, Edit2, Edit3}) {
        edit->setReadOnly(true);
    }
}

void TForm1::BuildConstPanel() {
    Label26 = MakeLabel(Panel3, "Label26", tr("Номер:"), 5, 4);
    Label29 = MakeLabel(Panel3, "Label29", QStringLiteral("Label29"), 64, 4);
    Label27 = MakeLabel(Panel3, "Label27", tr("Тип:"), 5, 23);
    Label30 = MakeLabel(Panel3, "Label30", QStringLiteral("Label30"), 64, 23);
    Label28 = MakeLabel(Panel3, "Label28", tr("Данные:"), 5, 42);

    ConstParam = Named(new QTableWidget(0, 2, Panel3), "ConstParam");
    // A starting place only: eventFilter fits the grid to Panel3 on each resize, down to 300 x 80.
    ConstParam->setGeometry(24, 61, 665, 128);
    ConstParam->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
    ConstParam->setColumnWidth(0, 150);
    ConstParam->setColumnWidth(1, 509);
    ConstParam->horizontalHeader()->setStretchLastSection(true);
    ConstParam->verticalHeader()->hide();
    ConstParam->verticalHeader()->setDefaultSectionSize(18);
    ConstParam->horizontalHeader()->setHighlightSections(false);
    ConstParam->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ConstParam->setSelectionBehavior(QAbstractItemView::SelectRows);
}

void TForm1::BuildAboutTab() {
    Label31 = Named(new QLabel(QStringLiteral("Telmora"), TabSheet3), "Label31");
    QFont title = font();
    title.setPixelSize(32);
    title.setBold(true);
    Label31->setFont(title);
    Label31->move(187, 24);
    Label31->adjustSize();
    Label32 = MakeLabel(TabSheet3, "Label32", QStringLiteral("Version: 0.1 Alpha"), 176, 72);
    Label33 = MakeLabel(TabSheet3, "Label33",
                        tr("Автор: разработчики Telmora"), 176, 91);

    Image1 = Named(new QLabel(TabSheet3), "Image1");
    Image1->setGeometry(16, 24, 129, 129);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->setPixmap(AboutPicture());

    Edit5 = MakeEdit(TabSheet3, "Edit5",
                     QStringLiteral("https://docs.oracle.com/javase/specs/jvms/se17/html/"), 176, 118,
                     137, 21);
    Edit6 = MakeEdit(TabSheet3, "Edit6", QStringLiteral("https://openjdk.org/"), 176, 145, 137, 21);
    for (QLineEdit* link : {Edit5, Edit6}) {
        // The whole address shows, however long.
        link->resize(std::max(link->width(), link->fontMetrics().horizontalAdvance(link->text()) + 8),
                     link->height());
        link->setToolTip(link->text());
        link->setFrame(false);
        // Read-only rather than disabled, so the address can still be selected and copied.
        link->setReadOnly(true);
        QPalette pal = link->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
        pal.setColor(QPalette::Text, Qt::blue);
        link->setPalette(pal);
    }
}

namespace {

// An empty file name picks the platform's usual store under the application's title, any other
// name an INI file. A free function, so the writing thread can call it without reaching into the
// window.
std::unique_ptr<QSettings> OpenSettingsFile(const QString& file) {
    if (!file.isEmpty()) {
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QString::fromLatin1(kAppTitle), QString::fromLatin1(kAppTitle));
}

}  // namespace

std::unique_ptr<QSettings> TForm1::OpenSettings() const {
    return OpenSettingsFile(options_.settingsFile);
}

// The lambda takes copies of the file name, key and value. Each write opens a QSettings of its
// own, whose destructor puts the change on the disk, and the pool's single thread keeps a later
// value from being overtaken by an earlier one.
void TForm1::SaveSetting(const QString& key, const QVariant& value) {
    // Writing the file waits for the disk (a lock file, two flushes and a
    // rename: about 10 ms on a virtual machine's disk), so the window does
    // not: the write is done on a thread of its own.
    settingsWriter_->start([file = options_.settingsFile, key, value] { OpenSettingsFile(file)->setValue(key, value); });
}

void TForm1::SetMinimumSizes() {
    // The pages place their controls where the form has them: a page can be
    // no smaller than what its controls cover, plus a margin. The views' least
    // sizes then make the window's least size through its layouts.
    const auto cover = [](QWidget* page, int extraWidth = 0, int extraHeight = 0) {
        QRect all;
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (page->layout() == nullptr) {
                all |= child->geometry();
            }
        }
        // QRect::right() is x + width - 1, so adding 9 leaves 8 pixels free: a control at 592 that
        // is 23 wide has right() 614 and asks for a page of 623.
        page->setMinimumSize(all.right() + 9 + extraWidth, all.bottom() + 9 + extraHeight);
    };
    cover(TabSheet1);
    cover(TabSheet3);
    cover(Panel2);
    // The constant grid grows and shrinks with the view, down to 300 x 80.
    const QRect grid = ConstParam->geometry();
    // Shrunk to its least size just for the measuring, then put back: measured at 665 wide, the
    // grid would keep the window from getting smaller.
    ConstParam->resize(300, 80);
    cover(Panel3);
    ConstParam->setGeometry(grid);
    Panel3->installEventFilter(this);
    // Each view keeps its least size while another one shows: the window's
    // least size is the same whichever view is shown.
    for (QWidget* panel : {Panel1, Panel2, Panel3}) {
        QSizePolicy policy = panel->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        panel->setSizePolicy(policy);
    }
    // The method view: its parameters' page, the apply bar, a few lines of
    // listing.
    cover(TabSheet4);
    // The bar has no layout, so its last box sets the width it needs.
    Splitter1->setMinimumWidth(KeepFramesBox->geometry().right() + 9);
    SynEdit1->setMinimumHeight(80);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The file page keeps its controls where the form has them and widens
    // the path field with the window, the buttons following its end.
    const int extra = std::max(0, width() - 865);
    // Counted from the places BuildFileTab gave, not from the present ones, so repeated resizing
    // adds no drift. A window 1000 wide has extra 135: the path field becomes 672 wide and Button1
    // moves to 650. The numbers here and in BuildFileTab must change together.
    Edit4->resize(537 + extra, Edit4->height());
    SpeedButton1->move(567 + extra, SpeedButton1->y());
    RecentButton->move(592 + extra, RecentButton->y());
    ProgressBar1->resize(566 + extra, ProgressBar1->height());
    Button1->move(515 + extra, Button1->y());
    Button10->move(515 + extra, Button10->y());
    ClassPathEdit->resize(566 + extra, ClassPathEdit->height());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TreeSplitter && event->type() == QEvent::Resize && treeWidth_ > 0) {
        const int width = static_cast<QResizeEvent*>(event)->size().width();
        const int rest = width - treeWidth_ - TreeSplitter->handleWidth();
        // A splitter still too narrow for the tree is left for a later resize. Once used,
        // treeWidth_ becomes 0, so further resizes keep to the stretch factors and to what the
        // user has dragged.
        if (rest > 0) {
            TreeSplitter->setSizes({treeWidth_, rest});
            treeWidth_ = 0;
        }
    }
    if (watched == Panel3 && event->type() == QEvent::Resize) {
        // The constant grid fills its view below the captions.
        ConstParam->resize(std::max(300, Panel3->width() - ConstParam->x() - 8),
                           std::max(80, Panel3->height() - ConstParam->y() - 8));
    }
    // The event is only watched: the base class's answer lets it go on to the splitter or panel.
    return QMainWindow::eventFilter(watched, event);
}

template <typename F>
void TForm1::RunCommand(F&& command) {
    // The outer edge of the commands: an exception must not leave a slot, since Qt's event loop
    // does not support being thrown through. It becomes a message and the window lives on, with
    // whatever the command had done until then still in place.
    try {
        command();
    } catch (const std::exception& e) {
        messages_->ShowMessage(e.what());
    }
}

void TForm1::ShowMessage(const QString& text) {
    messages_->ShowMessage(text.toStdString());
}

QString TForm1::DecompilerWorkingNote() {
    return tr("// Декомпилятор ещё работает: исходник появится здесь, когда он закончит.");
}

// ShowAppliedMethod looks for this text as the pane's first line, so it must stay a single line in
// every translation.
QString TForm1::AppliedSourceNote() {
    return tr("// Декомпилятор показывает файл до изменений: исходник обновится после сохранения.");
}

QString TForm1::DecompilerNotInstalledNote() {
    return tr("// Декомпилятор не установлен.");
}

QString TForm1::DecompilerFailedNote(const QString& why) {
    return QStringLiteral("// Декомпилятор не дал исходника этого класса: ") + why;
}

bool TForm1::IsStructureTabVisible() const {
    return PageControl1->isTabVisible(PageControl1->indexOf(TabSheet2));
}

void TForm1::SetStructureTabVisible(bool visible) {
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet2), visible);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window gets a show event each time it is shown again; start-up runs once.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

// --- Start-up and the choice of a file ---

void TForm1::FormShow() {
    RunCommand([this] {
        ProgramDir = options_.programDir;
        if (ProgramDir.isEmpty()) {
            ProgramDir = QCoreApplication::applicationDirPath();
        }
        // ProgramDir is joined to file names by plain +, so from here on it ends in "/".
        if (!ProgramDir.endsWith(QLatin1Char('/'))) {
            ProgramDir += QLatin1Char('/');
        }
        const Status table = Session.LoadOpcodeTable(LocalPath(ProgramDir + QStringLiteral("opcode2.TXT")));
        if (!table) {
            messages_->ShowMessage(table.text);
            return;
        }
        // The highlighter starts with no keywords, and changing them restyles nothing by itself,
        // hence the recolor.
        SynAsmSyn1->SetKeywords(Session.Opcodes());
        SynEdit1->recolor();
        PageControl1->setCurrentWidget(TabSheet1);
        SetStructureTabVisible(false);
    });
}

void TForm1::SpeedButton1Click() {
    RunCommand([this] {
        // The dialog starts where the current file is, else beside the program.
        QString startDir = ProgramDir;
        std::string jarPath, entry;
        const std::string local = LocalPath(Edit4->text());
        const QString current =
            SplitJarPath(local, jarPath, entry) ? QFile::decodeName(jarPath.c_str()) : Edit4->text();
        const QFileInfo currentInfo(QDir::fromNativeSeparators(current));
        // For a class named inside a jar, current is the jar, so the dialog opens in the jar's
        // folder.
        if (currentInfo.isFile()) {
            startDir = currentInfo.absolutePath() + QLatin1Char('/');
        }
        OpenDialog1->setDirectory(startDir);
        QString chosen;
        // A chooser given in the options takes the dialog's place; like a cancelled dialog, an
        // empty answer loads nothing.
        if (options_.chooseFile) {
            chosen = options_.chooseFile(startDir);
        } else if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
            chosen = OpenDialog1->selectedFiles().constFirst();
        }
        if (chosen.isEmpty()) {
            return;
        }
        // What is picked is loaded.
        OpenPath(QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath()));
    });
}

void TForm1::Edit4Change() {
    // The path no longer names the class in the session, so it can be neither saved nor looked at
    // until the next load. The changes are not forgotten: unsaved_ stays set and MayDiscard still
    // asks about them.
    Button10->setEnabled(false);
    SetStructureTabVisible(false);
}

// --- Load ---

void TForm1::Button1Click() {
    if (MayDiscard()) {
        LoadEdit4Path();
    }
}

void TForm1::OpenPath(const QString& path) {
    // Asked before the field is touched: a refusal leaves the path, the save button and the views
    // as they were.
    if (!MayDiscard()) {
        return;
    }
    if (path != Edit4->text()) {
        Edit4->setText(path);
    }
    LoadEdit4Path();
}

void TForm1::LoadEdit4Path() {
    RunCommand([this] {
        const QString path = Edit4->text();
        const std::string local = LocalPath(path);
        std::string jarPath, entry;
        const bool inJar = SplitJarPath(local, jarPath, entry);
        // A class inside a jar is no file of its own, so this check is for plain paths; whether
        // the other kind exists is left to Session.Load.
        if (!inJar && !QFileInfo(path).isFile()) {
            ShowMessage(tr("Файл не найден!"));
            return;
        }
        SetStructureTabVisible(false);

        // A jar opens to its classes; one is loaded when it is clicked.
        if (!inJar && IsJarFileName(local)) {
            const Status opened = Session.OpenJar(local);
            if (!opened) {
                messages_->ShowMessage(opened.path.empty() ? opened.text : opened.path + ": " + opened.text);
                return;
            }
            // In this order: the method view lets go of the earlier class, then FillTree deletes
            // that class's nodes, then the jar's own node is built.
            ClearMethodView();
            FillTree();
            FillJarTree();
            JarNode->setExpanded(true);
            SetStructureTabVisible(true);
            Button10->setEnabled(false);
            unsaved_ = false;
            RememberRecent(path);
            statusBar()->showMessage(tr("Открыт архив %1: классов %2")
                                         .arg(QDir::toNativeSeparators(path))
                                         .arg(Session.JarClasses().size()));
            return;
        }

        // The session keeps the earlier class when this one cannot be read.
        const Status status = Session.Load(local, progress_.get());
        // Reset on failure too, before the message, so no half-filled bar stays behind.
        ProgressBar1->setValue(0);
        if (!status) {
            messages_->ShowMessage(inJar ? status.path + ": " + status.text : status.text);
            return;
        }
        // Nothing of the earlier class may be applied to the new one.
        ClearMethodView();

        StartDecompiler(path);

        FillHeaderView();
        FillTree();
        // For a plain class file this only removes the node of a jar opened before.
        FillJarTree();
        SetStructureTabVisible(true);
        Button10->setEnabled(true);
        unsaved_ = false;
        RememberRecent(path);
        statusBar()->showMessage(tr("Загружен %1: методов %2, элементов пула %3")
                                     .arg(QDir::toNativeSeparators(path))
                                     .arg(Session.MethodCount())
                                     .arg(CurrentClass.constant_pool.size()));
    });
}

void TForm1::LoadJarClass(const QString& entry) {
    // The patches made to the jar's other classes stay with the session.
    const Status status = Session.LoadEntry(LocalPath(entry), progress_.get());
    ProgressBar1->setValue(0);
    if (!status) {
        messages_->ShowMessage(status.path + ": " + status.text);
        return;
    }
    ClearMethodView();
    StartDecompiler(QString());
    FillHeaderView();
    // Without FillJarTree: this runs from a click on one of the jar's leaves, and rebuilding them
    // would delete that node while its signal is being handled.
    FillTree();
    ShowPanel(Panel2);
    Button10->setEnabled(true);
    statusBar()->showMessage(tr("Загружен %1 из %2").arg(entry, QDir::toNativeSeparators(QFile::decodeName(Session.JarPath().c_str()))));
}

void TForm1::StartDecompiler(const QString& path) {
    if (!Session.InJar()) {
        Decompiler->start(ProgramDir, path, Utf8(Session.ThisClassName()));
        return;
    }
    // The decompiler reads files: a class from a jar is given to it as one,
    // a new file for each load, since an older run may still be reading.
    if (jarClasses_ == nullptr || !jarClasses_->isValid()) {
        jarClasses_ = std::make_unique<QTemporaryDir>();
    }
    std::string bytes;
    const Status built = Session.ClassBytes(bytes);
    // The file's name comes from the class's own bytes: only a plain name is taken.
    QString name = Utf8(Session.ThisClassName()).section(QLatin1Char('/'), -1);
    if (name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(QChar(0))) {
        name.clear();
    }
    // A numbered folder for each load, so two classes called Foo from different packages become,
    // say, 1/Foo.class and 2/Foo.class.
    const QString dir = jarClasses_->filePath(QString::number(++jarClassFiles_));
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + (name.isEmpty() ? QStringLiteral("Class") : name) +
               QStringLiteral(".class"));
    if (built && file.open(QIODevice::WriteOnly)) {
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        file.close();
    }
    Decompiler->start(ProgramDir, file.fileName(), Utf8(Session.ThisClassName()));
}

void TForm1::FillHeaderView() {
    const std::vector<HeaderRow> rows = Session.HeaderRows();
    // The class view's value controls, in the order of the rows.
    Edit1->setText(Utf8(rows[0].value));
    Edit2->setText(Utf8(rows[1].value));
    SetCaption(Label17, Utf8(rows[2].value));
    Edit3->setText(Utf8(rows[3].value));
    QLabel* labels[] = {Label18, Label19, Label20, Label21, Label22, Label23};
    // Rows 4 to 9 fill the six labels, so the session has to give at least ten rows.
    for (std::size_t i = 0; i < 6; ++i) {
        SetCaption(labels[i], Utf8(rows[4 + i].value));
    }
    for (QLineEdit* edit : {Edit1, Edit2, Edit3}) {
        edit->setCursorPosition(0);
    }
}

void TForm1::FillTree() {
    // Raised until the function is left, by the early return as well, so the handler of
    // currentItemChanged stays still while nodes go and come.
    const QScopedValueRollback<bool> filling(fillingTree_, true);
    TreeView1->setUpdatesEnabled(false);
    // The jar's classes stay as they are, packages opened or closed: only
    // the class's own nodes are made anew.
    for (QTreeWidgetItem* node : {infoNode_, ConstPoolNode, MethodsNode}) {
        delete node;
    }
    treeItemSizes_->Forget();
    // Cleared together with the nodes: ShowNode, TreeContextMenu and ShowPoolGrowth test these
    // pointers, which must not name deleted nodes when no class is loaded.
    infoNode_ = ConstPoolNode = MethodsNode = nullptr;
    if (!Session.Loaded()) {
        TreeView1->setUpdatesEnabled(true);
        return;
    }
    infoNode_ = new QTreeWidgetItem(QStringList(QStringLiteral("Info")));
    ConstPoolNode = new QTreeWidgetItem(QStringList(QStringLiteral("Constant pool")));
    MethodsNode = new QTreeWidgetItem(QStringList(QStringLiteral("Metod")));
    TreeView1->insertTopLevelItems(0, {infoNode_, ConstPoolNode, MethodsNode});

    // Gathered first and added in one go, so the tree takes in a large pool as one change. A
    // node's place among its siblings is the index ShowNode passes to ShowConstView, so no line
    // may be left out or sorted; the methods below follow the same rule.
    QList<QTreeWidgetItem*> constants;
    for (const QString& line : Utf8Lines(Session.PoolLines())) {
        constants.append(PoolNode(line));
    }
    ConstPoolNode->addChildren(constants);

    // Methods of one name are told apart by their parameters; every method's
    // tooltip has its descriptor and flags.
    const std::vector<MethodSummary> summaries = Session.Methods();
    QHash<QString, int> names;
    for (const MethodSummary& m : summaries) {
        ++names[Utf8(m.name)];
    }
    QList<QTreeWidgetItem*> methods;
    for (const MethodSummary& m : summaries) {
        const QString name = Utf8(m.name);
        const QString descriptor = Utf8(m.descriptor);
        auto* node = new QTreeWidgetItem(
            QStringList(names.value(name) > 1 ? name + JavaParameters(descriptor) : name));
        const QString words = MethodFlagWords(m.flags);
        node->setToolTip(0, name + QLatin1Char(' ') + descriptor + QLatin1Char('\n') + Utf8(FlagsText(m.flags)) +
                                (words.isEmpty() ? QString() : QLatin1Char(' ') + words));
        methods.append(node);
    }
    MethodsNode->addChildren(methods);
    TreeView1->setUpdatesEnabled(true);
}

void TForm1::FillJarTree() {
    const QScopedValueRollback<bool> filling(fillingTree_, true);
    delete JarNode;
    JarNode = nullptr;
    if (!Session.InJar()) {
        return;
    }
    TreeView1->setUpdatesEnabled(false);
    const QString jarPath = QFile::decodeName(Session.JarPath().c_str());
    JarNode = new QTreeWidgetItem(TreeView1, QStringList(QFileInfo(jarPath).fileName()));
    // One node a package ("com/acme"), in the order of first appearance,
    // each with its classes; classes of no package sit under the jar itself.
    QHash<QString, QTreeWidgetItem*> packages;
    QList<QTreeWidgetItem*> topLevel;
    for (const std::string& entry : Session.JarClasses()) {
        const QString name = Utf8(entry);
        // "com/acme/Foo" becomes the leaf "Foo" under the node "com/acme"; with no slash,
        // lastIndexOf gives -1 and the whole name is the leaf. The full name goes into UserRole,
        // from which ShowNode loads the class.
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        auto* leaf = new QTreeWidgetItem(QStringList(slash < 0 ? name : name.mid(slash + 1)));
        leaf->setData(0, Qt::UserRole, name);
        if (slash < 0) {
            topLevel.append(leaf);
            continue;
        }
        const QString package = name.left(slash);
        // A reference into the hash: operator[] puts in a null pointer for a new package, and the
        // assignment below fills that same slot. It must not be used after another package is
        // added, which may move the slots.
        QTreeWidgetItem*& node = packages[package];
        if (node == nullptr) {
            node = new QTreeWidgetItem(QStringList(package));
            topLevel.append(node);
        }
        node->addChild(leaf);
    }
    JarNode->addChildren(topLevel);
    TreeView1->setUpdatesEnabled(true);
}

// --- Detail views ---

void TForm1::ShowPanel(QWidget* panel) {
    for (QWidget* p : {Panel1, Panel2, Panel3}) {
        if (p != panel) {
            p->hide();
        }
    }
    panel->show();
}

void TForm1::TreeView1Click() {
    RunCommand([this] {
        // Reads the selection instead of taking a node, which lets callers show the chosen node
        // again though it has not changed.
        const QList<QTreeWidgetItem*> selected = TreeView1->selectedItems();
        if (!selected.isEmpty()) {
            ShowNode(selected.constFirst());
        }
    });
}

void TForm1::ShowNode(QTreeWidgetItem* node) {
    {
        QTreeWidgetItem* parent = node->parent();
        const QVariant entry = node->data(0, Qt::UserRole);
        // Tested first, because a class of no package sits right under JarNode and would otherwise
        // be taken for a package. Only the jar's leaves carry UserRole.
        if (entry.isValid()) {
            LoadJarClass(entry.toString());
        } else if (node == JarNode || (parent != nullptr && parent == JarNode)) {
            return;  // the jar or one of its packages: nothing to show
        } else if (parent != nullptr && parent == MethodsNode) {
            ShowMethodView(parent->indexOfChild(node));
        } else if (parent != nullptr && parent == ConstPoolNode) {
            ShowConstView(parent->indexOfChild(node));
        } else {
            // Info and the two heading nodes all lead to the header.
            ShowPanel(Panel2);
        }
    }
}

void TForm1::ShowMethodView(int index) {
    if (index < 0) {
        return;
    }
    const Result<MethodView> view = Session.ViewMethod(
        static_cast<std::size_t>(index),
        SymbolicBox->isChecked() ? ListingForm::Symbolic : ListingForm::Plain);
    if (!view) {
        return;
    }
    const MethodView& method = *view;
    // 1.
    ShowPanel(Panel1);
    flagsToggled_ = false;
    // Emptied with flagsToggled_ before the new text arrives: from here on the edits belong to the
    // method at index.
    shownListing_.clear();
    SelectedIndex = index;
    // Kept apart from SelectedIndex, which ShowConstView also sets: apply, save and the findings
    // need the method even after a constant was looked at.
    methodViewIndex_ = index;
    methodHasCode_ = method.hasCode;
    SynEdit2->SetLines({});

    const QString name = Utf8(method.name);
    const QString descriptor = Utf8(method.descriptor);

    // 2. The source: the declaration whose parameter types fit the descriptor.
    RequestSource(index);
    ShowMethodSource();

    // 3. The flags shown are the pending ones until the next apply.
    SetCaption(Label3, QStringLiteral("Pool:") + Utf8(method.nameIndex) + QLatin1Char('h'));
    SetCaption(Label4, QStringLiteral("Pool:") + Utf8(method.descriptorIndex) + QLatin1Char('h'));
    pendingFlags_ = method.flags;
    SetCaption(Label25, Utf8(FlagsText(pendingFlags_)));

    // 4. Setting a box from here raises no click.
    QCheckBox* boxes[9] = {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5,
                           CheckBox6, CheckBox7, CheckBox8, CheckBox9};
    for (int i = 0; i < 9; ++i) {
        // With flags 0x0009 the boxes for bits 0 and 3 are ticked, PUBLIC and STATIC.
        boxes[i]->setChecked((pendingFlags_ >> kFlagBoxes[i].bit) & 1U);
    }

    // 5.
    SetCaption(Label5, name);
    SetCaption(Label6, descriptor);

    // 6. The method's Code attribute, wherever it stands; none for an
    // abstract or native method.
    Memo2->setPlainText(Utf8(method.code));

    // 7.
    if (method.codeAttributes > 1) {
        ShowMessage(QStringLiteral("Count attribute metods > 1"));
    }
    if (!method.hasCode) {
        // Without code there is no listing to differ, so only a toggled flag can enable the apply
        // button.
        SynEdit1->SetLines({});
        UpdateApply();
        return;
    }
    // 8.
    if (method.code.empty()) {
        ShowMessage(QStringLiteral("Len code = 0"));
    }
    ShowListing(method);
}

void TForm1::ShowListing(const MethodView& method) {
    // 9.
    SynEdit1->SetLines(Utf8Lines(method.listing));
    // Read back from the editor rather than copied from method.listing, so that UpdateApply
    // compares two texts that went through the same line splitting. Otherwise a mere difference in
    // line ends would count as an edit.
    shownListing_ = SynEdit1->Lines();
    UpdateApply();

    // 10. Round trip: the listing, in either form, must assemble to the
    // stored code.
    if (!method.roundTripOk) {
        // Two ways to fail: the listing does not assemble, and the reason is told first, or it
        // assembles to other bytes. Both then show the reassembled code above the stored one.
        if (!method.roundTrip.ok()) {
            messages_->ShowMessage(method.roundTrip.text);
        }
        ShowMessage(QStringLiteral("Error !!!!!"));
        messages_->ShowMessage(method.reassembled + "\n" + method.code);
    }
}

void TForm1::SymbolicBoxClick() {
    RunCommand([this] {
        // The shown method's listing again, in the other form. Flags still
        // pending stay pending; an edit of the listing not applied is
        // replaced, as showing the method again replaces it.
        if (methodViewIndex_ < 0 || !methodHasCode_ ||
            static_cast<std::size_t>(methodViewIndex_) >= Session.MethodCount()) {
            return;
        }
        const Result<MethodView> view = Session.ViewMethod(
            static_cast<std::size_t>(methodViewIndex_),
            SymbolicBox->isChecked() ? ListingForm::Symbolic : ListingForm::Plain);
        if (!view) {
            return;
        }
        ShowListing(*view);
        // The findings name lines of the listing shown: told again in its form.
        if (FindingsList->count() > 0) {
            ShowFindings();
        }
    });
}

void TForm1::ShowPoolGrowth() {
    if (ConstPoolNode == nullptr) {
        return;
    }
    const std::vector<std::string> pool = Session.PoolLines();
    QList<QTreeWidgetItem*> added;
    // Only what lies past the nodes already there is added: 40 nodes and a pool of 42 entries give
    // nodes 40 and 41. This relies on an apply adding entries at the end and leaving the earlier
    // ones in place.
    for (std::size_t i = static_cast<std::size_t>(ConstPoolNode->childCount()); i < pool.size(); ++i) {
        added.append(PoolNode(Utf8(pool[i])));
    }
    if (added.isEmpty()) {
        return;
    }
    ConstPoolNode->addChildren(added);
    // The header shows the pool's size, which has just changed.
    FillHeaderView();
}

void TForm1::RequestSource(int index) {
    // There is one place to wait in: a newer method replaces the one before, whose source is then
    // not fetched.
    source_ = SourceRequest{index};
}

void TForm1::ShowMethodSource() {
    if (!source_) {
        return;
    }
    switch (Decompiler->state()) {
        case DecompilerRun::State::Running:
            SynEdit2->SetLines({DecompilerWorkingNote()});
            return;
        case DecompilerRun::State::NotInstalled:
            SynEdit2->SetLines({DecompilerNotInstalledNote()});
            source_.reset();
            return;
        case DecompilerRun::State::Failed:
            SynEdit2->SetLines({DecompilerFailedNote(Decompiler->failure())});
            source_.reset();
            return;
        default:
            break;
    }
    QString error;
    const std::optional<QString> text = TakeRequestedSource(error);
    if (!text) {
        ShowMessage(error);
        return;
    }
    SynEdit2->SetLines({*text});
}

std::optional<QString> TForm1::TakeRequestedSource(QString& error) {
    const SourceRequest request = *source_;
    // Taken out before the reading starts, so a failure ends the request too and the source is not
    // asked for twice. The caller must have checked that source_ is set.
    source_.reset();
    QFile file(Decompiler->outputPath());
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    const QByteArray java = file.readAll();
    // readAll gives back what it got before an error, so its result alone does not tell that the
    // file was read to the end.
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return std::nullopt;
    }
    const Result<std::string> text =
        Session.MethodSource(static_cast<std::size_t>(request.method), std::string_view(java.constData(), java.size()));
    if (!text) {
        error = Utf8(text.status().text);
        return std::nullopt;
    }
    return Utf8(*text);
}

void TForm1::DecompilerFinished() {
    // Fill in the source of the method still shown, if it waited for it.
    if (!source_ || source_->method != methodViewIndex_) {
        return;
    }
    // For the other states ShowMethodSource writes the matching note and, for a failure, its
    // reason.
    if (Decompiler->state() != DecompilerRun::State::Finished) {
        ShowMethodSource();
        return;
    }
    QString error;
    const std::optional<QString> text = TakeRequestedSource(error);
    // Not asked for by a click just now: a failure is told in the pane.
    SynEdit2->SetLines({text ? *text : QStringLiteral("// ") + error});
}

void TForm1::ClearMethodView() {
    // Set before the editors are emptied: their textChanged runs UpdateApply, which finds no
    // method and leaves the button disabled.
    methodViewIndex_ = -1;
    methodHasCode_ = false;
    pendingFlags_ = 0;
    source_.reset();
    flagsToggled_ = false;
    shownListing_.clear();
    Button2->setEnabled(false);
    SynEdit1->SetLines({});
    SynEdit2->SetLines({});
    Memo2->clear();
    SetCaption(Label3, QStringLiteral("Pool:0000h"));
    SetCaption(Label4, QStringLiteral("Pool:0000h"));
    SetCaption(Label5, QString());
    SetCaption(Label6, QString());
    SetCaption(Label25, Utf8(FlagsText(pendingFlags_)));
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6,
                           CheckBox7, CheckBox8, CheckBox9}) {
        box->setChecked(false);
    }
    // isVisibleTo asks whether the panel itself is hidden, even while another tab covers the page;
    // isVisible would say no there, and the emptied method view would come up later.
    if (Panel1->isVisibleTo(Panel1->parentWidget())) {
        ShowPanel(Panel2);
    }
}

void TForm1::ShowConstView(int index) {
    if (index < 0) {
        return;
    }
    const Result<ConstView> view = Session.ViewConst(static_cast<std::size_t>(index));
    if (!view) {
        return;
    }
    ShowPanel(Panel3);
    SelectedIndex = index;
    SetCaption(Label29, Utf8(view->number));
    SetCaption(Label30, Utf8(view->tagName));
    ConstParam->setRowCount(0);
    for (const ConstRow& row : view->rows) {
        const int r = ConstParam->rowCount();
        ConstParam->insertRow(r);
        // A text longer than its column is elided; its tooltip holds it whole.
        for (const auto& [column, text] : {std::pair{0, Utf8(row.key)}, std::pair{1, Utf8(row.value)}}) {
            auto* item = new QTableWidgetItem(text);
            item->setToolTip(text);
            ConstParam->setItem(r, column, item);
        }
    }
}

// --- Method editing ---

void TForm1::UpdateFlagsLabel(int position, QCheckBox* box) {
    RunCommand([&] {
        // Stays set even when a second click puts the flag back: toggled flags are not compared
        // with the stored ones, as the listing is. It must be set before UpdateApply reads it.
        flagsToggled_ = true;
        UpdateApply();
        // Position 13 gives 1 << (16 - 13) = 0x0008: ticking STATIC turns 0x0001 into 0x0009, and
        // clearing it gives 0x0001 back. The other bits are left alone.
        if (position >= 1 && position <= 16) {
            const auto bit = static_cast<uint16_t>(1U << (16 - position));
            pendingFlags_ = box->isChecked() ? static_cast<uint16_t>(pendingFlags_ | bit)
                                             : static_cast<uint16_t>(pendingFlags_ & ~bit);
        }
        SetCaption(Label25, Utf8(FlagsText(pendingFlags_)));
    });
}

void TForm1::CheckBox1Click() { UpdateFlagsLabel(kFlagBoxes[0].position, CheckBox1); }
void TForm1::CheckBox2Click() { UpdateFlagsLabel(kFlagBoxes[1].position, CheckBox2); }
void TForm1::CheckBox3Click() { UpdateFlagsLabel(kFlagBoxes[2].position, CheckBox3); }
void TForm1::CheckBox4Click() { UpdateFlagsLabel(kFlagBoxes[3].position, CheckBox4); }
void TForm1::CheckBox5Click() { UpdateFlagsLabel(kFlagBoxes[4].position, CheckBox5); }
void TForm1::CheckBox6Click() { UpdateFlagsLabel(kFlagBoxes[5].position, CheckBox6); }
void TForm1::CheckBox7Click() { UpdateFlagsLabel(kFlagBoxes[6].position, CheckBox7); }
void TForm1::CheckBox8Click() { UpdateFlagsLabel(kFlagBoxes[7].position, CheckBox8); }
void TForm1::CheckBox9Click() { UpdateFlagsLabel(kFlagBoxes[8].position, CheckBox9); }

void TForm1::Button2Click() {
    RunCommand([this] {
        const int index = methodViewIndex_;
        if (index < 0 || static_cast<std::size_t>(index) >= Session.MethodCount()) {
            Button2->setEnabled(false);
            return;
        }
        // A method without a Code attribute takes the flags only. Anything
        // the session refuses changes nothing, and the edit stays pending.
        std::vector<std::string> lines;
        if (methodHasCode_) {
            for (const QString& line : SynEdit1->Lines()) {
                lines.push_back(line.toStdString());
            }
        }
        ApplyReport report;
        ApplyOptions options;
        options.keepFrames = KeepFramesBox->isChecked();
        options.classPath = ClassPath();
        const Status status = Session.Apply(static_cast<std::size_t>(index),
                                            methodHasCode_ ? &lines : nullptr, pendingFlags_, options, &report);
        if (!status) {
            // The session names the line as the gutter numbers it.
            if (status.line > 0 && methodHasCode_) {
                // The caret goes to the line first and the message follows, so the mark is in
                // place behind the box.
                MarkListingLine(status.line);
                ShowMessage(Utf8(status.text));
            } else {
                messages_->ShowMessage(status.text);
            }
            return;
        }
        // The order counts. flagsToggled_ goes first and ShowAppliedMethod renews shownListing_,
        // so that UpdateApply finds nothing pending and disables the button. ShowFindings comes
        // after the new listing is in, because replacing the text wipes the error mark.
        flagsToggled_ = false;
        unsaved_ = true;
        ShowPoolGrowth();
        ShowAppliedMethod(index);
        UpdateApply();
        ShowFindings();
        // What followed the code (frames, max_stack, tables) is told too.
        QString applied = tr("Метод %1 изменён; файл ещё не сохранён")
                              .arg(Utf8(Session.Methods()[static_cast<std::size_t>(index)].name));
        if (!report.Text().empty()) {
            applied += QStringLiteral(" (") + Utf8(report.Text()) + QLatin1Char(')');
        }
        statusBar()->showMessage(applied);
    });
}

void TForm1::ShowAppliedMethod(int index) {
    const Result<MethodView> view = Session.ViewMethod(
        static_cast<std::size_t>(index),
        SymbolicBox->isChecked() ? ListingForm::Symbolic : ListingForm::Plain);
    if (!view) {
        return;
    }
    Memo2->setPlainText(Utf8(view->code));
    pendingFlags_ = view->flags;
    SetCaption(Label25, Utf8(FlagsText(pendingFlags_)));
    if (view->hasCode) {
        // The listing as the stored code gives it back, caret kept.
        int line = 0, column = 0;
        SynEdit1->getCursorPosition(&line, &column);
        SynEdit1->SetLines(Utf8Lines(view->listing));
        shownListing_ = SynEdit1->Lines();
        SynEdit1->setCursorPosition(std::min(line, SynEdit1->lines() - 1), 0);
    }
    // The decompiler read the file as loaded: its source is of that until
    // the class is saved.
    QStringList source = SynEdit2->Lines();
    // The note is put in once, however many times an apply follows.
    if (source.isEmpty() || source.constFirst() != AppliedSourceNote()) {
        source.prepend(AppliedSourceNote());
        SynEdit2->SetLines(source);
    }
}

// Gives the number of errors, which Button10Click asks about; other findings are listed but not
// counted.
int TForm1::ShowFindings() {
    FindingsList->clear();
    // Lines count in the listing the editor shows, in its form.
    const bool plain = !SymbolicBox->isChecked();
    const Result<std::vector<Finding>> findings = Session.Verify(
        ClassPath(), FindingLines{plain ? ListingForm::Plain : ListingForm::Symbolic, 0, false});
    if (!findings) {
        FindingsList->addItem(Utf8(findings.status().text));
        FindingsList->show();
        return 0;
    }
    int errors = 0;
    const std::vector<MethodSummary> methods = Session.Methods();
    for (const Finding& f : *findings) {
        auto* item = new QListWidgetItem(Utf8(f.Text()), FindingsList);
        // Name and descriptor together pick out the method, as overloaded ones share the name.
        // Only its findings keep their line; for the rest 0 is stored, since a line of another
        // listing would point at the wrong place.
        const bool shown = methodViewIndex_ >= 0 && static_cast<std::size_t>(methodViewIndex_) < methods.size() &&
                           methods[static_cast<std::size_t>(methodViewIndex_)].name == f.method &&
                           methods[static_cast<std::size_t>(methodViewIndex_)].descriptor == f.descriptor;
        item->setData(Qt::UserRole, shown ? f.line : 0);
        if (f.severity == Finding::Error) {
            ++errors;
            item->setForeground(Qt::red);
        }
    }
    FindingsList->setVisible(FindingsList->count() > 0);
    // The first error in the method shown is marked in the editor.
    for (int i = 0; i < FindingsList->count(); ++i) {
        const int line = FindingsList->item(i)->data(Qt::UserRole).toInt();
        // The red text doubles as the sign of an error here, so another colour above has to be
        // matched in this test.
        if (line > 0 && FindingsList->item(i)->foreground() == QBrush(Qt::red)) {
            MarkListingLine(line);
            break;
        }
    }
    return errors;
}

void TForm1::MarkListingLine(int line) {
    const int at = line - 1;
    if (at < 0 || at >= SynEdit1->lines()) {
        return;
    }
    SynEdit1->setCursorPosition(at, 0);
    SynEdit1->ensureLineVisible(at);
    SynEdit1->MarkErrorLine(at);
    SynEdit1->setFocus();
}

// --- Save and delete ---

void TForm1::Button10Click() {
    RunCommand([this] {
        // A class the JVM would refuse is written only when the user says so.
        const int errors = ShowFindings();
        // Ask is reached only with errors, and a No leaves the file and unsaved_ untouched.
        if (errors > 0 && !Ask(tr("Проверка нашла ошибок: %1; JVM не примет этот класс. Сохранить всё равно?").arg(errors))) {
            return;
        }
        // The session writes a temporary file beside the output and renames
        // it over it only when complete: an earlier output stays intact.
        std::string warning;
        const Status status = Session.Save({}, &warning);
        if (!status) {
            ShowMessage(tr("Файл не сохранён!\n") + Utf8(status.text));
            return;
        }
        // A signed jar is saved too, with word that its signature is gone.
        ShowMessage(warning.empty() ? tr("Файл сохранеён!")
                                    : tr("Файл сохранеён!\n") + Utf8(warning));
        // Not cleared on the failing path above, so closing after a failed save still asks.
        unsaved_ = false;
        statusBar()->showMessage(tr("Сохранено в %1")
                                     .arg(QDir::toNativeSeparators(QFile::decodeName(Session.OutputName().c_str()))));
        // The source pane shows the saved class from now on.
        StartDecompiler(Session.InJar() ? QString() : QFile::decodeName(Session.OutputName().c_str()));
        if (methodViewIndex_ >= 0 && static_cast<std::size_t>(methodViewIndex_) < Session.MethodCount()) {
            RequestSource(methodViewIndex_);
            ShowMethodSource();
        }
    });
}

void TForm1::TreeContextMenu(const QPoint& pos) {
    QTreeWidgetItem* item = TreeView1->itemAt(pos);
    if (item != nullptr) {
        // N2Click works on the selection, so the node under the pointer has to be chosen before
        // the menu opens.
        TreeView1->setCurrentItem(item);
    }
    // Methods are all that can be deleted.
    if (item == nullptr || MethodsNode == nullptr || item->parent() != MethodsNode) {
        return;
    }
    // pos is in the viewport's coordinates, not the tree widget's.
    PopupMenu1->popup(TreeView1->viewport()->mapToGlobal(pos));
}

void TForm1::N2Click() {
    RunCommand([this] {
        const QList<QTreeWidgetItem*> selected = TreeView1->selectedItems();
        if (selected.isEmpty() || MethodsNode == nullptr) {
            return;
        }
        QTreeWidgetItem* node = selected.constFirst();
        if (node->parent() != MethodsNode) {
            return;
        }
        // The node's place among the methods is its index in the session. It is taken before the
        // deletion; afterwards the later nodes move up by one, as the session's methods do.
        const int index = MethodsNode->indexOfChild(node);
        const QString name = node->text(0);
        // Evaluated from left to right: the session removes the method only after a Yes.
        if (index < 0 || !Ask(tr("Удалить метод %1?").arg(name)) ||
            !Session.Remove(static_cast<std::size_t>(index))) {
            return;
        }
        unsaved_ = true;
        statusBar()->showMessage(tr("Метод %1 удалён; файл ещё не сохранён").arg(name));
        {
            // Deleting the current node makes the tree choose another; without this guard that one
            // would be shown at once.
            const QScopedValueRollback<bool> filling(fillingTree_, true);
            delete node;
        }
        // The view may show the removed method or one that moved up.
        ClearMethodView();
    });
}

// --- The desktop's ways ---

void TForm1::UpdateApply() {
    // The texts are compared instead of noting that something was typed, so undoing back to the
    // shown listing disables the button again.
    const bool listingDiffers = methodViewIndex_ >= 0 && methodHasCode_ && SynEdit1->Lines() != shownListing_;
    Button2->setEnabled(methodViewIndex_ >= 0 && (flagsToggled_ || listingDiffers));
}

bool TForm1::Ask(const QString& question) {
    // An asker given in the options replaces the box. In the box No is the default button, so
    // pressing Enter by habit discards nothing.
    if (options_.ask) {
        return options_.ask(question);
    }
    return QMessageBox::question(this, QString::fromLatin1(kAppTitle), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool TForm1::MayDiscard() {
    // Two kinds of work can be lost: unsaved_ stands for changes applied to the class but not
    // written, the enabled button for edits not applied yet.
    if (!unsaved_ && !Button2->isEnabled()) {
        return true;
    }
    return Ask(tr("Изменения не сохранены и будут потеряны. Продолжить?"));
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (MayDiscard()) {
        event->accept();
    } else {
        event->ignore();
    }
}

namespace {

// The class or jar file a drag brings, if it brings one.
QString DroppedFile(const QMimeData* data) {
    // Exactly one local file is taken, since the window holds one class or jar; the suffix is
    // compared in lower case, so Foo.CLASS passes too.
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) {
        return {};
    }
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile()) {
        return {};
    }
    const QString path = url.toLocalFile();
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("class") || suffix == QLatin1String("jar") ? path : QString();
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFile(event->mimeData()).isEmpty()) {
        // Without this the window gets no drop event for the drag.
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    const QString path = DroppedFile(event->mimeData());
    if (path.isEmpty()) {
        return;
    }
    // Accepted before OpenPath, which may stop for a question and would hold the answer to the
    // drag back.
    event->acceptProposedAction();
    OpenPath(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

QStringList TForm1::RecentFiles() const {
    settingsWriter_->waitForDone();  // the list as it was last remembered
    return OpenSettings()->value(QStringLiteral("recentFiles")).toStringList();
}

void TForm1::RememberRecent(const QString& path) {
    QStringList recent = RecentFiles();
    // A path opened again moves to the front instead of standing twice; with eight others already
    // there, the ninth is cut.
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > 8) {
        recent.removeLast();
    }
    SaveSetting(QStringLiteral("recentFiles"), recent);
    // The list is passed on because reading it back would wait for the write just queued.
    FillRecentMenu(recent);
}

void TForm1::FillRecentMenu() {
    FillRecentMenu(RecentFiles());
}

void TForm1::FillRecentMenu(const QStringList& recent) {
    RecentMenu->clear();
    RecentButton->setEnabled(!recent.isEmpty());
    for (const QString& path : recent) {
        QAction* action = RecentMenu->addAction(path);
        // path is captured by value, as the list is gone by the time an entry is picked.
        connect(action, &QAction::triggered, this, [this, path] { OpenPath(path); });
    }
}

void TForm1::ShowFind() {
    // While the structure page is hidden there is no loaded class or jar to search.
    if (!IsStructureTabVisible()) {
        return;
    }
    PageControl1->setCurrentWidget(TabSheet2);
    FindEdit->show();
    FindEdit->setFocus();
    FindEdit->selectAll();
}

bool TForm1::FindNext(const QString& text) {
    // An empty text is in every node, so it is refused here; the search would otherwise hop one
    // node on at each Enter.
    if (text.isEmpty()) {
        return false;
    }
    // In the listing first, from the caret on.
    if (Panel1->isVisibleTo(TabSheet2) && PageControl3->currentWidget() == TabSheet6 &&
        SynEdit1->findFirst(text, false, false, false, false, true)) {
        return true;
    }
    // Then the tree's nodes after the current one, round to it again.
    QList<QTreeWidgetItem*> nodes;
    // The listing's search does not wrap round, so after its last hit the next Enter carries on
    // here. Nodes in closed branches are listed too.
    for (QTreeWidgetItemIterator it(TreeView1); *it != nullptr; ++it) {
        nodes.append(*it);
    }
    const qsizetype start = nodes.indexOf(TreeView1->currentItem());
    for (qsizetype k = 1; k <= nodes.size(); ++k) {
        // With 10 nodes and the current one at 7 the order is 8, 9, 0 and so on, with 7 itself
        // last. Without a current node start is -1 and the search begins at 0.
        QTreeWidgetItem* node = nodes[(start + k) % nodes.size()];
        if (node->text(0).contains(text, Qt::CaseInsensitive)) {
            // A node in a closed branch could not be seen, so its ancestors are opened.
            for (QTreeWidgetItem* up = node->parent(); up != nullptr; up = up->parent()) {
                up->setExpanded(true);
            }
            // Making it current raises currentItemChanged, which also shows its view.
            TreeView1->setCurrentItem(node);
            TreeView1->scrollToItem(node);
            return true;
        }
    }
    return false;
}

}  // namespace telmora
