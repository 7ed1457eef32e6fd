// An independent reader for tests: TagLib prints a file's ID3v2 tag as sorted lines
// "ID=value" (the same shape as the mutagen summary): "version=2.N", text frames
// "TPE1=a/b" (every value of the frame, joined by '/'), comments
// "COMM=description:text", pictures "APIC=type:description:bytes", any other frame
// "ID=<n bytes>", chapters "CHAP=element:start-end:embedded lines joined by ';'",
// tables of contents "CTOC=element:children:embedded lines". Takes several files
// and prints a line "==FILE==" before the lines of each. "ERROR=..." when TagLib
// finds no ID3v2 tag.
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string Value(TagLib::ID3v2::Frame* frame);

std::string IdOf(TagLib::ID3v2::Frame* frame) { return std::string(frame->frameID().data(), frame->frameID().size()); }

// The embedded frames of a chapter or table of contents, sorted, joined by ';'.
std::string Embedded(const TagLib::ID3v2::FrameList& list) {
    std::vector<std::string> subs;
    for (auto* sub : list) subs.push_back(IdOf(sub) + "=" + Value(sub));
    std::sort(subs.begin(), subs.end());
    std::string r;
    for (const auto& s : subs) r += (r.empty() ? "" : ";") + s;
    return r;
}

std::string Value(TagLib::ID3v2::Frame* frame) {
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
    } else if (auto* chap = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(frame)) {
        value = std::string(chap->elementID().data(), chap->elementID().size()) + ":" +
                std::to_string(chap->startTime()) + "-" + std::to_string(chap->endTime()) + ":" +
                Embedded(chap->embeddedFrameList());
    } else if (auto* toc = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(frame)) {
        std::string children;
        for (const auto& c : toc->childElements())
            children += (children.empty() ? "" : ",") + std::string(c.data(), c.size());
        value = std::string(toc->elementID().data(), toc->elementID().size()) + ":" + children + ":" +
                Embedded(toc->embeddedFrameList());
    } else {
        value = "<" + std::to_string(frame->size()) + " bytes>";
    }
    return value;
}

void PrintFile(const char* path) {
    std::cout << "==FILE==\n";
    TagLib::MPEG::File file(path, false);
    TagLib::ID3v2::Tag* tag = file.isValid() && file.hasID3v2Tag() ? file.ID3v2Tag(false) : nullptr;
    if (!tag) {
        std::cout << "ERROR=no ID3v2 tag\n";
        return;
    }
    std::vector<std::string> lines;
    for (auto* frame : tag->frameList()) lines.push_back(IdOf(frame) + "=" + Value(frame));
    std::sort(lines.begin(), lines.end());
    std::cout << "version=2." << tag->header()->majorVersion() << "\n";
    for (const auto& l : lines) std::cout << l << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: taglib_lines FILE...\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) PrintFile(argv[i]);
    return 0;
}
