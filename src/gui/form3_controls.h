#pragma once

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTreeView;
class QWidget;
class TaskTableModel;

// The main window's controls under the names the whole team knows them by, in the order of the
// form's declaration; the window owns them. Laid out by layOutForm3() (form3_layout.h); the
// tray icon is the window's own.
struct Form3Controls {
    QTreeView *ListView1 = nullptr; // over TaskTable
    TaskTableModel *TaskTable = nullptr; // the rows ListView1 shows
    QLabel *Label5 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    QStackedWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr; // editor page
    QWidget *TabSheet2 = nullptr; // log page
    QLabel *Label6 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *Edit5 = nullptr;
    QLineEdit *Edit4 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QListWidget *ListBox1 = nullptr;
    QLabel *Label4 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button6 = nullptr;
    QPlainTextEdit *RichEdit1 = nullptr;
    QSystemTrayIcon *TrayIcon1 = nullptr;
    QCheckBox *CheckBox2 = nullptr; // the hidden trace switch; Ctrl+Shift+L shows or hides it
    // The application's minimise event (ApplicationEvents1) arrives through changeEvent().
    QLabel *Label8 = nullptr;
};
