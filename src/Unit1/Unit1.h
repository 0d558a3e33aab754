// The main window: the file tab (choose, load, save), the structure tab (tree
// and detail views, method editing, delete) and the about tab.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QMainWindow>
#include <QString>

#include "ClassFile/ClassFile.h"
#include "ClassFile/Sinks.h"
#include "session/ClassSession.h"

class QAction;
class QLocale;
class QCheckBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QSplitter;
class QTabWidget;
class QTemporaryDir;
class QThreadPool;
class QVariant;
class QTableWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QsciLexerJava;

namespace telmora {

class DecompilerRun;
class ProgressBarSink;
class TSynAsmSyn;
class TSynEdit;
class TreeItemSizes;

// What the window is given from outside; everything has a default.
struct TForm1Options {
    // Folder of the opcode table and the decompiler, ending in "/"; empty:
    // the running executable's folder.
    QString programDir;
    // Where messages go; null: message boxes titled "Telmora".
    IMessageSink* messages = nullptr;
    // Asks for a class file, starting in the given folder; an empty result
    // means cancelled. Null: the window's file-open dialog.
    std::function<QString(const QString& initialDir)> chooseFile;
    // Where the window keeps what it remembers between runs (the tree's
    // width, recent files), an INI file; empty: the user's settings.
    QString settingsFile;
    // Asks a yes-or-no question (losing unsaved changes, deleting a method);
    // true: go on. Null: a message box.
    std::function<bool(const QString& question)> ask;
};

// The window's texts in the language of locale, from "telmora_<language>.qm"
// in dir, for the application's lifetime; the Russian texts stay when there
// is no such file. Returns whether a translation was installed.
bool InstallTranslation(const QLocale& locale, const QString& dir);
// Removes what InstallTranslation installed (the tests switch languages).
void RemoveTranslation();

// Name of the saved class for a class loaded from path: "_res" before the
// ".class" that ends the file's name (case ignored), else "_res.class"
// appended. Never the loaded file, never inside a folder's name.
QString OutputFileName(const QString& path);

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(TForm1Options options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // Window-level state. The session owns the loaded class; CurrentClass is
    // a read-only look at it.
    QString ProgramDir;
    ClassSession Session;
    const TClassFile& CurrentClass;
    QTreeWidgetItem* ConstPoolNode = nullptr;
    QTreeWidgetItem* MethodsNode = nullptr;
    // The open jar: its packages and classes (a class's entry name is its
    // node's Qt::UserRole data); null when no jar is open.
    QTreeWidgetItem* JarNode = nullptr;
    int SelectedIndex = -1;

    // Between the tree and the views; the tree's width is kept between runs.
    QSplitter* TreeSplitter;

    // The tab control and its tabs.
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;

    // "Файл".
    QLineEdit* Edit4;
    QToolButton* SpeedButton1;
    // Beside "...": the files loaded last, newest first.
    QToolButton* RecentButton;
    QMenu* RecentMenu;
    QProgressBar* ProgressBar1;
    QPushButton* Button1;
    QPushButton* Button10;
    QLabel* Label34;
    QLineEdit* ClassPathEdit;

    // "Структура".
    // Above the tree, opened by Ctrl+F: finds in the listing and the tree.
    QLineEdit* FindEdit;
    QTreeWidget* TreeView1;
    QWidget* Panel1;
    QWidget* Panel2;
    QWidget* Panel3;
    QTabWidget* PageControl3;
    QTabWidget* PageControl2;
    QWidget* TabSheet4;
    QWidget* TabSheet5;
    QWidget* TabSheet6;
    QWidget* TabSheet7;
    QFrame* Splitter1;
    QPushButton* Button2;
    // Beside the apply button: the listing in its symbolic form (labels for
    // branch targets, constants by value) instead of the plain one.
    QCheckBox* SymbolicBox;
    QCheckBox* KeepFramesBox;
    QListWidget* FindingsList;
    TSynEdit* SynEdit1;
    TSynEdit* SynEdit2;
    QPlainTextEdit* Memo2;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label24;
    QLabel* Label25;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox4;
    QCheckBox* CheckBox5;
    QCheckBox* CheckBox6;
    QCheckBox* CheckBox7;
    QCheckBox* CheckBox8;
    QCheckBox* CheckBox9;

    // Class header view.
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QLabel* Label10;
    QLabel* Label11;
    QLabel* Label12;
    QLabel* Label13;
    QLabel* Label14;
    QLabel* Label15;
    QLabel* Label16;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLabel* Label17;
    QLabel* Label18;
    QLabel* Label19;
    QLabel* Label20;
    QLabel* Label21;
    QLabel* Label22;
    QLabel* Label23;

    // Constant view.
    QLabel* Label26;
    QLabel* Label27;
    QLabel* Label28;
    QLabel* Label29;
    QLabel* Label30;
    QTableWidget* ConstParam;

    // "О программе".
    QLabel* Label31;
    QLabel* Label32;
    QLabel* Label33;
    QLabel* Image1;
    QLineEdit* Edit5;
    QLineEdit* Edit6;

    // Non-visual parts.
    QMenu* PopupMenu1;
    QAction* N2;
    QFileDialog* OpenDialog1;
    TSynAsmSyn* SynAsmSyn1;
    QsciLexerJava* SynJavaSyn1;
    DecompilerRun* Decompiler;

    bool IsStructureTabVisible() const;
    // Changes applied or methods deleted since the class was loaded or saved.
    bool HasUnsavedChanges() const { return unsaved_; }
    // Finds text: on in the shown listing from its caret, else the next tree
    // node holding it (case ignored) becomes the current one.
    bool FindNext(const QString& text);
    // The files loaded last, newest first.
    QStringList RecentFiles() const;
    // Loads path as Edit4 and Button1 do, after asking when changes would be lost.
    void OpenPath(const QString& path);
    IMessageSink& Messages() { return *messages_; }

    // The texts the source pane shows instead of a source.
    static QString DecompilerWorkingNote();
    static QString DecompilerNotInstalledNote();
    static QString DecompilerFailedNote(const QString& why);
    // The first line of the source pane after an apply, until the next save.
    static QString AppliedSourceNote();

public slots:
    void FormShow();
    void SpeedButton1Click();
    void Edit4Change();
    void Button1Click();
    void TreeView1Click();
    void Button2Click();
    void CheckBox1Click();
    void CheckBox2Click();
    void CheckBox3Click();
    void CheckBox4Click();
    void CheckBox5Click();
    void CheckBox6Click();
    void CheckBox7Click();
    void CheckBox8Click();
    void CheckBox9Click();
    void UpdateFlagsLabel(int position, QCheckBox* box);
    void Button10Click();
    void N2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildFileTab();
    void BuildStructureTab();
    void BuildMethodPanel();
    void BuildHeaderPanel();
    void BuildConstPanel();
    void BuildAboutTab();
    // The least size of each page at which all its controls show.
    void SetMinimumSizes();
    std::unique_ptr<QSettings> OpenSettings() const;
    // Stores a setting; the file is written on another thread, after the
    // writes asked for before.
    void SaveSetting(const QString& key, const QVariant& value);

    // Runs a command; an error it does not handle ends it and is shown.
    template <typename F>
    void RunCommand(F&& command);

    void SetStructureTabVisible(bool visible);
    void ShowPanel(QWidget* panel);
    void FillHeaderView();
    void FillTree();
    void FillJarTree();
    void LoadJarClass(const QString& entry);
    void StartDecompiler(const QString& path);
    void ShowMethodView(int index);
    // The listing of the method view in the form SymbolicBox asks for, with
    // its round-trip check.
    void ShowListing(const MethodView& method);
    void SymbolicBoxClick();
    // Pool elements an apply added, appended to the tree and the counts.
    void ShowPoolGrowth();
    void ShowConstView(int index);
    void ClearMethodView();
    void ShowMethodSource();
    // Asks the decompiler's output for the source of method index.
    void RequestSource(int index);
    void DecompilerFinished();
    void TreeContextMenu(const QPoint& pos);
    void ShowMessage(const QString& text);
    // Whether what is not saved may be lost: true when nothing would be, or
    // when the user says so.
    bool MayDiscard();
    bool Ask(const QString& question);
    void LoadEdit4Path();
    void RememberRecent(const QString& path);
    void FillRecentMenu();
    void FillRecentMenu(const QStringList& recent);
    void ShowFind();
    // Apply is enabled by a flag toggled or by a listing that differs from
    // the method's.
    void UpdateApply();
    // The view of a tree node, however it became the current one.
    void ShowNode(QTreeWidgetItem* node);
    // After apply: every view of the method shows what is now stored.
    void ShowAppliedMethod(int index);
    // The caret on a listing line an error names (counted from 1), marked.
    void MarkListingLine(int line);
    // Runs the JVM's checks on the class and lists the findings next to the
    // listing, the first error in the method shown marked; the error count.
    int ShowFindings();
    // The entries of ClassPathEdit.
    std::vector<std::string> ClassPath() const;

    // The source a method view asks of the decompiler's output.
    struct SourceRequest {
        int method = -1;
    };
    // Takes the pending request and cuts its method out of the output; on
    // failure error says why.
    std::optional<QString> TakeRequestedSource(QString& error);

    TForm1Options options_;
    // Writes the settings file, one write at a time; waits for the last on
    // destruction, so the next window reads what this one stored.
    std::unique_ptr<QThreadPool> settingsWriter_;
    std::unique_ptr<IMessageSink> ownMessages_;
    IMessageSink* messages_ = nullptr;
    std::unique_ptr<ProgressBarSink> progress_;
    bool shown_ = false;
    int methodViewIndex_ = -1;  // the method whose view Panel1 holds
    bool methodHasCode_ = false;
    uint16_t pendingFlags_ = 0;  // what the flags label shows and apply stores
    std::optional<SourceRequest> source_;
    QTreeWidgetItem* infoNode_ = nullptr;
    // Where a class from a jar is written for the decompiler, one file a load.
    std::unique_ptr<QTemporaryDir> jarClasses_;
    int jarClassFiles_ = 0;
    TreeItemSizes* treeItemSizes_ = nullptr;  // the tree's delegate
    // While the tree is refilled its current node changes without a user.
    bool fillingTree_ = false;
    bool unsaved_ = false;
    bool flagsToggled_ = false;
    QStringList shownListing_;  // the listing as the method view showed it
    int treeWidth_ = 0;  // the tree's width until the splitter has its own
    // The node whose view the last mouse press asked for: the click that
    // follows shows it once, not twice.
    QTreeWidgetItem* pressedNode_ = nullptr;
    QTreeWidgetItem* changedNode_ = nullptr;  // made current in this event
};

}  // namespace telmora
