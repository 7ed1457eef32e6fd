// Texts shaped for a line a user reads: a count with its thousands grouped, and a
// name that may be thousands of characters long cut to what a line can show.
#pragma once
#include <QString>
#include <cstdint>

// Digits in groups of three, joined by ",": "2,000", "812". The same in every
// locale, as the other texts of the window are English.
inline QString GroupedCount(int64_t n) {
    const QString digits = QString::number(n < 0 ? -static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
    QString r;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) r += u',';
        r += digits[i];
    }
    return n < 0 ? u'-' + r : r;
}

// The first `keep` characters of a text and "…" when it is longer; a character
// beyond U+FFFF counts as one and is never split.
inline QString CutForReading(const QString& text, qsizetype keep = 60) {
    qsizetype units = 0;
    for (qsizetype chars = 0; units < text.size(); ++chars) {
        if (chars == keep) return text.left(units) + QChar(0x2026);
        units += text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate() ? 2 : 1;
    }
    return text;
}
