// Timing of the application's Open of one folder (offscreen), next to the engine-only
// load of the same files with the same frames read. Not a test: it reports figures.
//   bench_app <folder>
#include <QApplication>
#include <QDir>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Application.h"
#include "MainForm.h"
#include "MainState.h"
#include "Modal.h"
#include "id3/ContentFrame.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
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

// What the song pass reads of each file, without the window.
double EngineOnly(const std::string& folder, size_t& files) {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".mp3") paths.push_back(e.path().string());
    files = paths.size();
    auto a = Clock::now();
    size_t chars = 0;
    for (const auto& p : paths) {
        TID3v2Class tag(SysToUtf16(p));
        for (const char* id : {"TPE1", "TALB", "TIT2"})
            if (auto* f = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame(id))) chars += f->GetText().size();
        if (auto* c = tag.FindFrameByClass<TTCONFrame>()) chars += static_cast<size_t>(c->GetEntryCount());
    }
    return std::chrono::duration<double>(Clock::now() - a).count() + 0 * static_cast<double>(chars);
}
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

    size_t files = 0;
    double engine = EngineOnly(folder, files);  // also warms the page cache
    engine = std::min(engine, EngineOnly(folder, files));
    double open = 1e9;
    for (int round = 0; round < 2; ++round) {
        auto a = Clock::now();
        mainfo->mnuFileOpenNoSubdirectoriesOnExecute();
        open = std::min(open, std::chrono::duration<double>(Clock::now() - a).count());
    }
    std::printf("application Open of %zu files: %.3f s; engine-only load %.3f s; ratio %.2f (listed rows %d)\n", files,
                open, engine, open / engine, mainfo->sgFiles->RowCount());
    DestroyForms();
    return 0;
}
