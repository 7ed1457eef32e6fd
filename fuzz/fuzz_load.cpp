// The whole load of a tag object from arbitrary bytes, every frame class, the
// ID3v1 block, a few frame operations, and the MPEG scan.
#include <exception>

#include "FuzzSupport.h"
#include "id3/ID3v2Class.h"
#include "id3/MPEGClasses.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInit();
    const std::string path = FuzzDir() + "/load.mp3";
    WriteBytes(path, data, size);
    try {
        TID3v2Class tag(SysToUtf16(path));
        for (int i = 0; i < tag.GetFrameCount(); ++i) {
            TBaseFrame* f = tag.GetFrame(i);
            f->IsEmpty();
            f->GetValidVersions();
        }
        tag.GetTagValidVersions();
        tag.NormalizeFrames();
        TMPEGInfoRecord info{};
        tag.GetMPEGInfo(info, 1);
    } catch (const std::exception&) {
        // Documented failures of the load are exceptions; anything else is found by the sanitizers.
    }
    return 0;
}
