#include "TagEditing.h"

#include <memory>

#include "GenreColumn.h"
#include "MainState.h"
#include "TagFields.h"
#include "id3/ContentFrame.h"
#include "id3/Conversion.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/NumberFrames.h"
#include "id3/TextFrames.h"
#include "id3/TimeFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

void TChangedFields::Set(int tagNumber) {
    bool* const flags[] = {&Artist, &OtherArtists, &Title, &Album, &Track, &Tracks, &Year, &Genre, &Group, &Refinement};
    if (tagNumber >= 1 && tagNumber <= 10) *flags[tagNumber - 1] = true;
}

namespace TagEditing {

namespace {

template <typename T>
T* FrameAs(TBaseFrame* frame, const char* id) {
    auto* typed = dynamic_cast<T*>(frame);
    if (!typed) throw Exception(u"Unexpected frame class for " + SysToUtf16(id));
    return typed;
}

// What the V1 page shows for a stored year text: the whole number it holds, or 0.
int ShownV1Year(const std::string& year) {
    int64_t value = 0;
    if (year.empty() || !TryIntOfText(V1FieldText(year), value)) return 0;
    return static_cast<int>(value);
}

// The comment bytes an ID3v1.1 tag keeps beside its track number.
constexpr size_t kV11CommentBytes = 28;

// The drop-down item the V1 page shows for a stored genre byte.
int ShownV1Genre(uint8_t genre) { return genre < kUnknownGenre ? genre : kUnknownGenre; }

// A genre row as a genre entry. Rows of the "ID3 Defined" grid show a genre name
// followed by ":" and the refinement; that form goes back into the entry's two
// parts, so a refined genre stays a genre of the table. Every other row is the
// entry's content as shown.
void RowToEntry(const TGenreRow& row, TContentEntry& entry) {
    QString content = row.text, refinement;
    const qsizetype colon = row.text.indexOf(u':');
    const QString head = colon > 0 ? row.text.left(colon) : QString();
    if (colon > 0 && (row.id3Defined ? GenreNames.contains(head) : IsUnnamedGenreReference(head))) {
        content = head;
        refinement = row.text.mid(colon + 1);
    }
    entry.SetContent(U16Str(content));
    entry.SetRefinement(U16Str(refinement));
}

void EmptyEntry(TContentEntry& entry) {
    entry.SetContent(std::u16string());
    entry.SetRefinement(std::u16string());
}

// The text of the first frame with the id that the save kept, empty when none.
QString LiveFrameText(TID3v2Class& tag, const char* id) {
    for (const auto& f : tag.Frames)
        if (!f->Deleted && f->GetFrameID() == id) {
            if (std::string(id) == "TCON") return GenreColumnText(f.get());
            if (auto* t = dynamic_cast<TBaseTxxxFrame*>(f.get())) return ShownText(*t);
            return QString();
        }
    return QString();
}

// An emptied year box: every frame that showed a year goes, as a cleared text field
// removes its frame; one of each version would otherwise bring the year back. A
// frame without a year in it (a text the year could not be read from) was shown
// as an empty box already and stays as the file holds it.
const char* YearFrameId(int savedMajor) { return savedMajor == 4 ? "TDRC" : "TYER"; }
const char* OtherYearFrameId(int savedMajor) { return savedMajor == 4 ? "TYER" : "TDRC"; }

}  // namespace

int SavedMajor(const TID3v2Class& tag, uint16_t versionWord) {
    if (versionWord != 0) return versionWord >> 8;
    return tag.MajorVersion >= 3 ? tag.MajorVersion : tag.MajorVersion == 0 ? 4 : 3;
}

TBaseFrame* TakeOrAddFrame(TID3v2Class& tag, const char* id) {
    TBaseFrame* found = tag.FindFrame(id, 1);
    if (found && !dynamic_cast<TUnknownFrame*>(found)) return found;
    std::unique_ptr<TBaseFrame> created = CreateFrameByName(id);
    if (!created) throw Exception(u"Unable to create frame " + SysToUtf16(id));
    if (found && dynamic_cast<TUnknownFrame*>(created.get())) return found;
    TBaseFrame* f = created.get();
    for (int i = 0; found && i < tag.GetFrameCount(); ++i)
        if (tag.GetFrame(i) == found) {
            created->UpdateDescription();
            tag.SetFrame(i, std::move(created));
            return f;
        }
    tag.AddFrame(std::move(created));
    return f;
}

void MakeEncodingHold(TBaseFrame* frame, const std::u16string& text) {
    auto* e = dynamic_cast<TEncodingFrame*>(frame);
    if (!e || e->Encoding != teISO8859_1) return;
    for (char16_t c : text)
        if (c > 0xFF) {
            e->Encoding = teUTF16_BOM;
            e->Modified = true;
            return;
        }
}

void PutText(TID3v2Class& tag, const char* id, const QString& text, int savedMajor) {
    TBaseFrame* frame = TakeOrAddFrame(tag, id);
    auto* t = dynamic_cast<TBaseTxxxFrame*>(frame);
    if (!t) throw Exception(u"Not a text frame: " + SysToUtf16(frame->GetFrameID()));
    MakeEncodingHold(t, U16Str(text));
    t->SetTexts(EditedValues(text, static_cast<uint8_t>(savedMajor)));
}

TConversionReport PutYear(TID3v2Class& tag, int year, int savedMajor) { return PutYearIntoTag(tag, year, savedMajor); }

TBaseFrame* ShownYearFrame(const TID3v2Class& tag) {
    const int major = SavedMajor(tag, tag.Version);
    if (TBaseFrame* own = tag.FindFrame(YearFrameId(major), 1)) return own;
    return tag.FindFrame(OtherYearFrameId(major), 1);
}

QString PutGenres(TID3v2Class& tag, const std::vector<TGenreRow>& rows) {
    if (rows.empty()) {
        if (TBaseFrame* f = tag.FindFrame("TCON", 1)) {
            if (auto* tcon = dynamic_cast<TTCONFrame*>(f))
                for (int32_t k = 0; k < tcon->GetEntryCount(); ++k) EmptyEntry(*tcon->GetEntry(k));
            f->Deleted = true;
        }
        return QString();
    }
    auto* tcon = FrameAs<TTCONFrame>(TakeOrAddFrame(tag, "TCON"), "TCON");
    QString shown, all;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) shown += u'/';
        shown += rows[i].text;
        all += rows[i].text;
    }
    MakeEncodingHold(tcon, U16Str(all));
    const auto n = static_cast<int32_t>(rows.size());
    const int32_t have = tcon->GetEntryCount();
    for (int32_t k = 0; k < have; ++k) {
        if (k < n)
            RowToEntry(rows[static_cast<size_t>(k)], *tcon->GetEntry(k));
        else
            EmptyEntry(*tcon->GetEntry(k));  // dropped by the frame's clean-up
    }
    for (int32_t k = have; k < n; ++k) {
        auto entry = std::make_unique<TContentEntry>();
        RowToEntry(rows[static_cast<size_t>(k)], *entry);
        tcon->AddEntry(std::move(entry));
    }
    tcon->Modified = true;
    return shown;
}

QString ApplyV1Page(TID3v2Class& tag, const TV1PageValues& page) {
    TID3v1Tag* v1 = tag.HasV1Tag() ? tag.FindFrameByClass<TID3v1Tag>(1) : nullptr;
    const bool fresh = v1 == nullptr;
    if (fresh) {
        auto created = std::make_unique<TID3v1Tag>();
        v1 = created.get();
        tag.AddFrame(std::move(created));
    }
    // ID3v1 texts are ISO-8859-1 whatever the locale.
    const auto putText = [&](const QString& shown, const std::string& stored,
                             void (TID3v1Tag::*setter)(const std::string&), TV1Field field) {
        if (fresh || U16Str(shown) != V1FieldText(stored)) (v1->*setter)(V1FieldBytes(U16Str(shown), field));
    };
    putText(page.artist, v1->Artist, &TID3v1Tag::SetArtist, TV1Field::Artist);
    putText(page.title, v1->Title, &TID3v1Tag::SetTitle, TV1Field::Title);
    putText(page.album, v1->Album, &TID3v1Tag::SetAlbum, TV1Field::Album);

    // A track number needs the ID3v1.1 layout, which takes the last two bytes of
    // the comment; without one the layout of the file's tag stays.
    const uint8_t track = V1TrackByte(page.track);
    if (track != 0) v1->SetVersion11(1);
    v1->SetTrack(track);

    if (fresh || page.year != ShownV1Year(v1->Year)) v1->SetYear(V1YearBytes(page.year));
    if (fresh || page.genreIndex != ShownV1Genre(v1->Genre))
        v1->SetGenre(page.genreIndex < 0 || page.genreIndex >= kUnknownGenre ? 255
                                                                             : static_cast<uint8_t>(page.genreIndex));
    putText(page.comment, v1->Comment, &TID3v1Tag::SetComment, TV1Field::Comment);

    // ID3v1.1 holds the track number in the comment's last two bytes: a longer
    // comment loses its end, and the user is told which.
    if (v1->Version11 != 1 || v1->Comment.size() <= kV11CommentBytes) return QString();
    const std::string kept = v1->Comment.substr(0, kV11CommentBytes);
    const std::string lost = v1->Comment.substr(kV11CommentBytes);
    v1->SetComment(kept);
    // What was lost comes first: a narrow status line still shows it.
    return QStringLiteral("ID3v1 comment cut to ") + QString::number(kV11CommentBytes) +
           QStringLiteral(" characters for the track number (\"") + QStr(V1FieldText(lost)) +
           QStringLiteral("\" lost): \"") + QStr(V1FieldText(kept)) + u'"';
}

void RemoveV1(TID3v2Class& tag) {
    if (tag.HasV1Tag())
        if (TID3v1Tag* v1 = tag.FindFrameByClass<TID3v1Tag>(1)) v1->Deleted = true;
}

std::vector<TListCell> ApplyV2Page(TID3v2Class& tag, const TV2PageValues& page, const TChangedFields& changed,
                                   int savedMajor, TConversionReport* yearNotKept) {
    std::vector<TListCell> cells;
    const auto putText = [&](bool flag, const char* id, const QString& text, int column) {
        if (!flag) return;
        PutText(tag, id, text, savedMajor);
        if (column >= 0) cells.emplace_back(column, text);
    };
    putText(changed.Artist, "TPE1", TrimControls(page.artist), ColArtist);
    putText(changed.OtherArtists, "TPE2", TrimControls(page.otherArtists), -1);
    putText(changed.Title, "TIT2", TrimControls(page.title), ColSong);
    putText(changed.Album, "TALB", TrimControls(page.album), ColAlbum);
    if (changed.Track || changed.Tracks) {
        auto* trck = FrameAs<TTRCKFrame>(TakeOrAddFrame(tag, "TRCK"), "TRCK");
        trck->SetNumber(page.track);
        trck->SetTotal(page.tracks);
        trck->SetDigits(2);
    }
    // An empty year box (0) names no year: none is written.
    if (changed.Year) {
        if (page.year == 0) {
            RemoveYearFromTag(tag);
        } else {
            TConversionReport notKept = PutYear(tag, page.year, savedMajor);
            if (yearNotKept) *yearNotKept = std::move(notKept);
        }
    }
    if (changed.Genre) {
        // An empty row names no genre.
        std::vector<TGenreRow> rows;
        for (const TGenreRow& row : page.genres)
            if (!TrimControls(row.text).isEmpty()) rows.push_back(row);
        cells.emplace_back(ColGenre, PutGenres(tag, rows));
    }
    putText(changed.Group, "TIT1", TrimControls(page.group), -1);
    // The refinement goes in as typed.
    putText(changed.Refinement, "TIT3", page.refinement, -1);
    return cells;
}

void RemoveV2Fields(TID3v2Class& tag) {
    for (const char* id : {"TPE1", "TPE2", "TIT1", "TIT2", "TIT3", "TALB", "TRCK", "TYER", "TDRC", "TCON"})
        if (TBaseFrame* f = tag.FindFrame(id, 1)) f->Deleted = true;
}

std::vector<TListCell> ListTexts(TID3v2Class& tag) {
    return {{ColArtist, LiveFrameText(tag, "TPE1")},
            {ColAlbum, LiveFrameText(tag, "TALB")},
            {ColSong, LiveFrameText(tag, "TIT2")},
            {ColGenre, LiveFrameText(tag, "TCON")}};
}

bool ApplyMassTag(TID3v2Class& tag, const TMassTagValues& values, int savedMajor, TConversionReport* yearNotKept) {
    bool changed = false;
    if (!values.artist.isEmpty()) {
        PutText(tag, "TPE1", values.artist, savedMajor);
        changed = true;
    }
    if (!values.album.isEmpty()) {
        PutText(tag, "TALB", values.album, savedMajor);
        changed = true;
    }
    if (values.year > 0) {
        TConversionReport notKept = PutYear(tag, values.year, savedMajor);
        if (yearNotKept) *yearNotKept = std::move(notKept);
        changed = true;
    }
    if (!values.genre.isEmpty()) {
        // The genre as typed: a number or a name is read by the entry.
        PutGenres(tag, {TGenreRow{values.genre, false}});
        changed = true;
    }
    return changed;
}

void RefuseMassTagYear(const TMassTagValues& values) {
    if (values.year > 0) RefuseYearOutOfRange(values.year);
}

}  // namespace TagEditing
