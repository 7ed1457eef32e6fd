// An independent reader for tests: TagLib prints a file's ID3v2 tag as sorted lines
// "ID=value" (the same shape as the mutagen summary): "version=2.N", text frames
// "TPE1=a/b" (every value of the frame, joined by '/'), comments
// "COMM=description:text", pictures "APIC=type:description:bytes", any other frame
// "ID=<n bytes>". "ERROR=..." when TagLib finds no ID3v2 tag.
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: taglib_lines FILE\n";
        return 2;
    }
    TagLib::MPEG::File file(argv[1], false);
    TagLib::ID3v2::Tag* tag = file.isValid() && file.hasID3v2Tag() ? file.ID3v2Tag(false) : nullptr;
    if (!tag) {
        std::cout << "ERROR=no ID3v2 tag\n";
        return 0;
    }
    std::vector<std::string> lines;
    for (auto* frame : tag->frameList()) {
        const std::string id(frame->frameID().data(), frame->frameID().size());
        std::string value;
        if (auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            value = std::to_string(static_cast<int>(pic->type())) + ":" + pic->description().to8Bit(true) + ":" +
                    std::to_string(pic->picture().size());
        } else if (auto* comm = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
            value = comm->description().to8Bit(true) + ":" + comm->text().to8Bit(true);
        } else if (auto* txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
            auto fields = txxx->fieldList();
            value = txxx->description().to8Bit(true) + ":";
            for (unsigned i = 1; i < fields.size(); ++i) value += (i > 1 ? "/" : "") + fields[i].to8Bit(true);
        } else if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
            auto fields = text->fieldList();
            for (unsigned i = 0; i < fields.size(); ++i) value += (i > 0 ? "/" : "") + fields[i].to8Bit(true);
        } else {
            value = "<" + std::to_string(frame->size()) + " bytes>";
        }
        lines.push_back(id + "=" + value);
    }
    std::sort(lines.begin(), lines.end());
    std::cout << "version=2." << tag->header()->majorVersion() << "\n";
    for (const auto& l : lines) std::cout << l << "\n";
    return 0;
}
