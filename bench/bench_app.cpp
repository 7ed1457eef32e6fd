// Timing of the application's Open of one folder (offscreen, window shown), once in
// this fresh process: "<seconds> <peak-rss-KB> <listed rows>". The engine-only load of
// the same fields is `bench_engine time songs`; scripts/bench.sh compares the two.
// Not a test: it reports figures.
//   bench_app <folder>
#include <QApplication>
#include <QDir>
#include <sys/resource.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Application.h"
#include "MainForm.h"
#include "MainState.h"
#include "Modal.h"
#include "id3/ID3v2Class.h"
#include "platform/Text.h"

namespace {
using Clock = std::chrono::steady_clock;

class BenchSeam : public TModalSeam {
public:
    explicit BenchSeam(QString folder) : folder_(std::move(folder)) {}
    void Message(const QString& text) override { std::fprintf(stderr, "message: %s\n", text.toUtf8().constData()); }
    bool ChooseFile(bool, const QString&, QString& chosen) override {
        chosen = folder_ + "/";
        return true;
    }
    void RunModal(QDialog&) override {}

private:
    QString folder_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_app <folder>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    const std::string folder = std::filesystem::absolute(argv[1]).string();
    InitializeID3Engine();
    SetModalSeam(std::make_unique<BenchSeam>(QString::fromStdString(folder)));
    InstallEngineMessageHandler();
    CreateForms();
    mainfo->resize(1280, 900);
    mainfo->show();  // painted as a user would see it (offscreen)
    QApplication::processEvents();

    const auto a = Clock::now();
    mainfo->mnuFileOpenNoSubdirectoriesOnExecute();
    // The Open is done when the user sees the list: the paint it has scheduled counts.
    QApplication::processEvents();
    const double open = std::chrono::duration<double>(Clock::now() - a).count();
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    std::printf("%.6f %ld %d\n", open, u.ru_maxrss, mainfo->sgFiles->RowCount());
    DestroyForms();
    return 0;
}
