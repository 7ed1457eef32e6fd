// The tag editor: engine start-up, the forms, the event loop.
#include <QApplication>
#include <QScreen>
#include <clocale>
#include <csignal>

#include "Application.h"
#include "MainForm.h"
#include "Modal.h"
#include "id3/ID3v2Class.h"

int main(int argc, char** argv) {
    // The system code page is the character set of the user's locale.
    std::setlocale(LC_ALL, "");
    // A save that meets the file-size limit must fail with its cause and leave the
    // file as it was, not end the program halfway through.
    std::signal(SIGXFSZ, SIG_IGN);
    InitializeID3Engine();
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationDisplayName(QStringLiteral("Sorvane"));
        InstallEngineMessageHandler();
        CreateForms();
        // Without a window manager a maximise request does nothing: start at the
        // screen's size so the window opens maximised there too.
        if (QScreen* screen = QGuiApplication::primaryScreen()) mainfo->setGeometry(screen->availableGeometry());
        mainfo->showMaximized();
        result = QApplication::exec();
        DestroyForms();
    }
    FinalizeID3Engine();
    return result;
}
