/*
 * Helpers shared by the fuzz targets: a scratch directory made once per process, writing and
 * reading whole files as raw bytes, and a one-time start of the engine with its message boxes
 * silenced. FuzzInit should run before a target touches the engine.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "id3/ID3v2Class.h"
#include "platform/MessageBox.h"

const std::string& FuzzDir() {
    static const std::string dir = [] {
        // /dev/shm is used when it is writable, so the fuzz files stay in memory; otherwise /tmp
        // is used.
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/sorvane-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    return dir;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void FuzzInit() {
    static bool done = false;
    if (done) return;
    done = true;
    SetMessageHandler([](const std::u16string&) {});
    InitializeID3Engine();
}
