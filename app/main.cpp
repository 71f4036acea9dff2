#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "ClipboardText.h"
#include "Commands.h"
#include "EventLog.h"
#include "FileNames.h"
#include "Forms.h"
#include "InputOrder.h"
#include "Startup.h"
#include "Unit1.h"

namespace {

enum { kExitNoDisplay = 1, kExitUsage = 2 };

void Print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// The file to open at start-up, empty for none; or the exit status when the
// command line asked for help or the version, or was wrong.
struct CommandLine {
    QString file;
    std::optional<int> exitStatus;
};

// Reads the program's own options from what Qt's application object left of
// the command line; Qt's texts of the parser (usage, errors, the help and
// version options) come in Russian.
CommandLine ParseCommandLine(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("kvorlin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KVORLIN_VERSION));
    QTranslator translator;
    if (translator.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Кворлин: список абитуриентов университета, их средние баллы, выборки и рейтинг."));
    // Qt's own help option would add --help-all for Qt's options, which
    // the program does not take; this one keeps Qt's translated text.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QCoreApplication::translate("QCommandLineParser",
                                                              "Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("ФАЙЛ"),
                                 QStringLiteral("Файл данных, который открыть при запуске, как командой «Открыть»."),
                                 QStringLiteral("[ФАЙЛ]"));
    QStringList arguments;
    // Every byte of a file name is kept, UTF-8 or not, so that it opens the file it names.
    for (int i = 0; i < argc; ++i) arguments << FileNameFromBytes(argv[i]);

    const bool parsed = parser.parse(arguments);
    QString error = parser.errorText();
    if (parsed && parser.positionalArguments().size() > 1)
        error = QStringLiteral("Можно открыть только один файл, а задано %1.").arg(parser.positionalArguments().size());
    if (!error.isEmpty()) {
        Print(stderr, QStringLiteral("kvorlin: %1\n").arg(error));
        Print(stderr, parser.helpText());
        return {{}, kExitUsage};
    }
    if (parser.isSet(help)) {
        Print(stdout, parser.helpText());
        return {{}, 0};
    }
    if (parser.isSet(version)) {
        Print(stdout, QStringLiteral("kvorlin %1\n").arg(QCoreApplication::applicationVersion()));
        return {{}, 0};
    }
    if (parser.positionalArguments().isEmpty()) return {};
    return {QFileInfo(parser.positionalArguments().first()).absoluteFilePath(), {}};
}

const char kRunScriptHint[] =
    "Запустите программу в графическом сеансе: из меню («Кворлин») или командой «kvorlin ФАЙЛ»; "
    "пакет kvorlin кладёт пример файла данных в /usr/share/doc/kvorlin/examples/applicants.dat, "
    "а описание его формата — в /usr/share/doc/kvorlin/data-file-format.md. "
    "Из исходников программы её запускает команда «bash scripts/run.sh»: без дисплея она запускает "
    "программу в виртуальном X-сервере (Xvfb) и показывает его экран по VNC.\n";

// Neither the environment nor Qt's options on the command line (-platform,
// -display, also with two dashes) say where the window is to open.
bool NoDisplayNamed(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"-platform", "--platform", "-display", "--display"})
            if (std::strcmp(argv[i], option) == 0) return false;
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// What Qt says while it connects to the display, held back until it is
// clear whether the connection failed.
struct HeldMessage {
    QtMsgType type;
    QByteArray category, file, function;
    int line;
    QString text;
};
std::vector<HeldMessage> heldMessages;
QtMessageHandler qtHandler = nullptr;

// Qt gives up on a display it cannot reach with an English text and abort(),
// which leaves a core dump; this says why in Russian and ends with status 1.
void PlatformMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        heldMessages.push_back({type, context.category, context.file, context.function, context.line, text});
        return;
    }
    QString said;
    bool display = false;
    for (const HeldMessage& m : heldMessages) {
        said += m.text + QLatin1Char('\n');
        display = display || m.text.contains(QLatin1String("could not connect to display"));
    }
    if (display && qEnvironmentVariableIsEmpty("DISPLAY"))
        Print(stderr, QStringLiteral("kvorlin: не удалось подключиться к дисплею: переменная DISPLAY (X11) не задана, "
                                     "а дисплей Wayland «%1» Qt открыть не смог.\n")
                          .arg(qEnvironmentVariable("WAYLAND_DISPLAY")));
    else if (display)
        Print(stderr, QStringLiteral("kvorlin: не удалось подключиться к дисплею «%1» (переменная DISPLAY): "
                                     "X-сервер не запущен или не принимает эту программу.\n")
                          .arg(qEnvironmentVariable("DISPLAY")));
    else
        Print(stderr, QStringLiteral("kvorlin: не удалось открыть окно: графическая платформа Qt не запустилась.\n"
                                     "Сообщение Qt: %1%2\n")
                          .arg(said, text));
    Print(stderr, QString::fromUtf8(kRunScriptHint));
    std::_Exit(kExitNoDisplay);
}

// SIGTERM and SIGHUP (a logout, a shutdown) reach the window's thread
// through a pipe; there the copy of an unsaved table is written, the
// clipboard's copy left to a clipboard manager, and the signal then ends
// the program as it would have.
int signalPipe[2] = {-1, -1};

void OnEndSignal(int signal) {
    const char byte = char(signal);
    (void)!write(signalPipe[1], &byte, 1);
}

void CatchEndSignals(QObject* owner) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char signal = 0;
        if (read(signalPipe[0], &signal, 1) != 1) return;
        if (Form1) Form1->KeepCopyAtEnd();
        LeaveCopyToClipboardManager();
        std::signal(signal, SIG_DFL);
        raise(signal);
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt takes its own options (-platform, -style, -display, …) out of argc
    // and argv while it makes its application object, as in every Qt
    // program, and the program's options are read from the rest. Without a
    // display that object is made on the minimal platform, only for reading
    // the command line, so that --help and --version still answer.
    const bool noDisplay = NoDisplayNamed(argc, argv);
    std::optional<QTemporaryDir> runtime;
    if (noDisplay) {
        qputenv("QT_QPA_PLATFORM", "minimal");
        // Without a runtime folder Qt makes one in /tmp and leaves it there.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            runtime.emplace();
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
        }
    }
    qtHandler = qInstallMessageHandler(PlatformMessage);
    QApplication qt(argc, argv);
    qInstallMessageHandler(qtHandler);
    if (!noDisplay)
        for (const HeldMessage& m : heldMessages) {
            const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(),
                                             m.category.constData());
            qtHandler(m.type, context, m.text);
        }
    heldMessages.clear();

    const CommandLine commandLine = ParseCommandLine(argc, argv);
    if (commandLine.exitStatus) return *commandLine.exitStatus;

    if (noDisplay) {
        Print(stderr, QStringLiteral("kvorlin: нет дисплея: не задана ни переменная DISPLAY (X11), ни WAYLAND_DISPLAY "
                                     "(Wayland), и окну программы негде открыться.\n"));
        Print(stderr, QString::fromUtf8(kRunScriptHint));
        return kExitNoDisplay;
    }

    KeepInputInOrder();
    // KVORLIN_EVENT_LOG=FILE logs the mouse, key and focus events that reach the program.
    if (const QString log = qEnvironmentVariable("KVORLIN_EVENT_LOG"); !log.isEmpty() && !StartEventLog(log))
        Print(stderr, QStringLiteral("kvorlin: не удалось открыть журнал событий «%1».\n").arg(log));

    // Ties the windows to the desktop entry, for its icon and name in docks and task bars.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kvorlin.Kvorlin"));

    TApplication application;
    const QString file = commandLine.file;
    return StartUp([&file] {
        CreateProgramForms();
        CatchEndSignals(Form1);
        // Once the main window is up, the copies of unsaved tables left by
        // earlier runs are offered; then the file opens as the Open command opens it.
        QTimer::singleShot(0, Form1, [file] {
            RunCommand([] { Form1->OfferRecovery(); });
            if (!file.isEmpty()) RunCommand([&file] { Form1->OpenFile(file); });
        });
    });
}
