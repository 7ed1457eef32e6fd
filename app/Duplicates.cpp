// Tools/Duplicate Check: lists every titled song once more under a key made of
// the letters a to z of its title, in a grid sorted by that key, so that titles
// differing only in case, blanks, digits or punctuation stand together. Reads
// only the file grid; no file is read or changed.
#include "MainForm.h"
#include "MainState.h"
#include "platform/Text.h"

namespace {

QString FromSys(const std::string& s) { return QString::fromStdU16String(SysToUtf16(s)); }

QString LowerAscii(QString s) {
    for (QChar& c : s)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() - u'A' + u'a');
    return s;
}

}  // namespace

void tmainfo::mnuToolsDuplicateCheckOnExecute() {
    sgDuplicates->SetRowCount(0);
    sgDuplicates->BeginUpdate();
    try {
        LoadDuplicates();
    } catch (...) {
        sgDuplicates->EndUpdate();
        throw;
    }
    sgDuplicates->EndUpdate();
    ShowAppMessage(QStringLiteral("Duplicate check complete"));
    tbwAudio->SetActivePage(tpgDuplicates);
}

void tmainfo::LoadDuplicates() {
    for (int i = 0; i < sgFiles->RowCount(); ++i) {
        const std::string title = Utf16ToSys(LowerAscii(sgFiles->Cell(ColSong, i)).toStdU16String());
        if (title.empty()) continue;
        std::string key;
        for (char c : title)
            if (c >= 'a' && c <= 'z') key += c;
        size_t b = 0, e = title.size();
        while (b < e && static_cast<unsigned char>(title[b]) <= 32) ++b;
        while (e > b && static_cast<unsigned char>(title[e - 1]) <= 32) --e;
        sgDuplicates->AppendRow({FromSys(key), FromSys(title.substr(b, e - b)), sgFiles->Cell(ColArtist, i),
                                 sgFiles->Cell(ColAlbum, i), sgFiles->Cell(ColSong, i)});
    }
}
