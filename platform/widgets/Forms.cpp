#include "Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "Commands.h"
#include "Cursors.h"
#include "Dialogs.h"
#include "QtText.h"

TApplication* Application = nullptr;

// ---- TForm

TForm::TForm(TComponent*) : QMainWindow(nullptr), client_(new QWidget(this)) {
    setCentralWidget(client_);
    // The windows are laid out in pixels for a narrow sans font: Liberation
    // Sans, which the package depends on. Where it is missing, the desktop's
    // sans font is drawn, and captions too wide for their places shrink (TLabel).
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);
}

void TForm::SetOuterSize(int width, int height) {
    outerSize_ = QSize(width, height);
    resize(outerSize_);
}

void TForm::Place() {
    // The frame is the window manager's; its extents are known only once the
    // window is mapped, so the placement is repeated when they arrive.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    placedWith_ = frame;
    if (outerSize_.isValid())
        resize(outerSize_.width() - frame.left() - frame.right(), outerSize_.height() - frame.top() - frame.bottom());
    if (position_ == poDesktopCenter) {
        const QRect desktop = (screen() ? screen() : QGuiApplication::primaryScreen())->geometry();
        const QSize outer = size().grownBy(frame);
        move(desktop.x() + (desktop.width() - outer.width()) / 2, desktop.y() + (desktop.height() - outer.height()) / 2);
    }
}

void TForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (event->spontaneous()) return;
    Place();
    // A window manager busy with other windows may frame this one seconds late.
    auto* watch = new QTimer(this);
    QElapsedTimer since;
    since.start();
    connect(watch, &QTimer::timeout, this, [this, watch, since] {
        if (windowHandle() && windowHandle()->frameMargins() != placedWith_) Place();
        if (since.elapsed() >= 5000) watch->deleteLater();
    });
    watch->start(20);
}

void TForm::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) return;
    if (onClosed_) onClosed_();
    if (Application && Application->MainForm() == this) QCoreApplication::quit();
}

int TForm::ShowModal() {
    NormalCursor normal;
    QEventLoop loop;
    onClosed_ = [&loop] { loop.quit(); };
    setWindowModality(Qt::ApplicationModal);
    // The other windows are disabled while this one is shown, so that they
    // also tell assistive technology that they take no input.
    QList<QPointer<QWidget>> disabled;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != this && top->isVisible() && top->isEnabled()) {
            top->setEnabled(false);
            disabled << top;
        }
    }
    show();
    raise();
    activateWindow();
    loop.exec(QEventLoop::DialogExec);
    onClosed_ = nullptr;
    for (const QPointer<QWidget>& top : disabled)
        if (top) top->setEnabled(true);
    return mrCancel;
}

// ---- TApplication

void TApplication::Initialize() {
#if defined(__GLIBC__)
    // A command on a large table allocates and frees buffers of megabytes;
    // they are mapped and unmapped each time rather than kept in the heap, so
    // that what one command frees never adds to the resident size of the next.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setQuitOnLastWindowClosed(false);
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    const QString point = QLocale::system().decimalPoint();
    const auto separator = ToAnsi(point);
    SetDecimalSeparator(separator && separator->size() == 1 ? (*separator)[0] : '.');
    if (QFile::exists(QStringLiteral(":/kvorlin/icon.png")))
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/kvorlin/icon.png")));
}

void TApplication::Run() {
    if (!mainForm_) return;
    mainForm_->show();
    QApplication::exec();
}

void TApplication::ShowException(const Exception* E) {
    ShowMessageBox(TMessageKind::Error, QString::fromStdString(E ? E->Message() : std::string()));
}

TApplication::~TApplication() {
    while (!forms_.empty()) forms_.pop_back();
    if (Application == this) Application = nullptr;
}

// ---- menus

TMenuItem::TMenuItem(QObject* parent, QAction* action, QMenu* menu) : QObject(parent), action_(action), menu_(menu) {
    if (!menu_) {
        connect(action_, &QAction::triggered, this, [this] {
            if (OnClick) RunCommand([this] { OnClick(this); });
        });
    }
}

TMenuItem* TMenuItem::AddSubmenu(const QString& caption) {
    QMenu* sub = menu_->addMenu(caption);
    return new TMenuItem(this, sub->menuAction(), sub);
}

TMenuItem* TMenuItem::Add(const QString& caption, TNotifyEvent onClick) {
    QAction* action = caption == QStringLiteral("-") ? menu_->addSeparator() : menu_->addAction(caption);
    auto* item = new TMenuItem(this, action, nullptr);
    item->OnClick = std::move(onClick);
    return item;
}

QString TMenuItem::Caption() const { return action_->isSeparator() ? QStringLiteral("-") : action_->text(); }

TMainMenu::TMainMenu(TForm* owner) : QObject(owner), bar_(new QMenuBar(owner)) { owner->setMenuBar(bar_); }

TMenuItem* TMainMenu::AddSubmenu(const QString& caption) {
    QMenu* menu = bar_->addMenu(caption);
    return new TMenuItem(this, menu->menuAction(), menu);
}

TMenuItem* TMainMenu::Add(const QString& caption, TNotifyEvent onClick) {
    auto* item = new TMenuItem(this, bar_->addAction(caption), nullptr);
    item->OnClick = std::move(onClick);
    return item;
}
