/*
 * Turns a genre frame's entries into the file list's genre text, and raises for any other kind of
 * frame.
 */
#include "GenreColumn.h"

#include <string>

#include "id3/ContentFrame.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

QString GenreColumnText(TBaseFrame* frame) {
    auto* tcon = dynamic_cast<TTCONFrame*>(frame);
    if (!tcon) throw Exception(u"Not a genre frame");
    std::string text;
    for (int32_t i = 0; i < tcon->GetEntryCount(); ++i) {
        const TContentEntry* e = tcon->GetEntry(i);
        // Entries "A"/"x" and "B"/"" give "A/x B/ ", with a blank after the last entry too.
        text += Utf16ToSys(e->Content) + "/" + Utf16ToSys(e->Refinement) + " ";
    }
    return QString::fromStdU16String(SysToUtf16(text));
}
