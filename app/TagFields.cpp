/*
 * Turns the text the tag pages edit into frame values and back, and builds the user's messages
 * from a conversion report. A text list shows on one line, joined by the display separator, and is
 * split again only for tags saved as 2.4. Report lines are joined with "; " for dropped values and
 * ", " for blocking frames.
 */
#include "TagFields.h"

#include <memory>

#include "MainState.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

TTextList EditedValues(const QString& text, uint8_t majorVersion) {
    const std::u16string t = U16Str(text);
    // A major of 0 is split like 2.4; any other major keeps "A / B" as one value.
    if (majorVersion == 4 || majorVersion == 0) return SplitTextList(t, kListDisplaySeparator);
    return {t};
}

QString TrimControls(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32) ++b;
    while (e > b && s[e - 1].unicode() <= 32) --e;
    return s.mid(b, e - b);
}

// The view shows such an entry with its refinement as a user-defined row "(255):Live".
bool IsUnnamedGenreReference(const QString& s) {
    if (s.size() < 3 || !s.startsWith(u'(') || !s.endsWith(u')')) return false;
    for (qsizetype i = 1; i + 1 < s.size(); ++i)
        if (!s[i].isDigit() || s[i].unicode() > u'9') return false;
    return true;
}

namespace {
QString TargetName(int target) { return target == vvID3v23 ? QStringLiteral("2.3") : QStringLiteral("2.4"); }

}  // namespace

QString NotKeptText(const TConversionReport& report, int major) {
    // Returns empty when nothing was dropped, so callers can leave the line out.
    if (report.Dropped.empty()) return QString();
    QString text = QStringLiteral("Not kept in version 2.") + QString::number(major) + QStringLiteral(": ");
    for (size_t i = 0; i < report.Dropped.size(); ++i) {
        if (i > 0) text += QStringLiteral("; ");
        text += QStr(report.Dropped[i]);
    }
    return text;
}

QString ConvertedText(const TConversionReport& report, int target) {
    QString text = QStringLiteral("Tags converted");
    if (report.Dropped.empty()) return text;
    // The target maps to major 3 for vvID3v23 and 4 otherwise, matching TargetName.
    return text + u'\n' + NotKeptText(report, target == vvID3v23 ? 3 : 4);
}

QString ConversionFailedText(const TConversionReport& report, int target) {
    QString text = QStringLiteral("Conversion failed.");
    if (report.Blocking.empty()) return text;
    text += QStringLiteral(" Not allowed in version ") + TargetName(target) + QStringLiteral(": ");
    for (size_t i = 0; i < report.Blocking.size(); ++i) {
        if (i > 0) text += QStringLiteral(", ");
        // Blocking entries are system code page text, converted through UTF-16.
        text += QStr(SysToUtf16(report.Blocking[i]));
    }
    return text;
}

QString ShownText(TBaseTxxxFrame& frame) {
    return QString::fromStdU16String(JoinTextList(frame.GetTexts(), kListDisplaySeparator));
}
