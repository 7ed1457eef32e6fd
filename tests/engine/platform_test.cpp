#include <gtest/gtest.h>

#include <clocale>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

TEST(Text, Utf8RoundTrip) {
    std::u16string s = u"Bokm\u00E5l \u20AC \U0001F3B5";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
    EXPECT_EQ(Utf8ToUtf16(""), u"");
    EXPECT_EQ(Utf8ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
    EXPECT_EQ(Utf8ToUtf16("a\xC3", u'?'), u"a?");
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF", u'?'), u"??");           // overlong
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80", u'?'), u"???");      // encoded surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, SystemCodePageOfPlainLocaleIsUtf8) {
    EXPECT_EQ(SystemCodePage(), "UTF-8");
    EXPECT_EQ(SysToUtf16("M\xC3\xBCller"), u"M\u00FCller");
    EXPECT_EQ(Utf16ToSys(u"M\u00FCller"), "M\xC3\xBCller");
    // The plain C locale's character set (ASCII) counts as UTF-8 too.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_CTYPE, name), nullptr) << name;
        EXPECT_EQ(SystemCodePage(), "UTF-8") << name;
        EXPECT_EQ(SysToUtf16("M\xC3\xBCller"), u"M\u00FCller") << name;
        EXPECT_EQ(SysToUtf16("plain.mp3"), u"plain.mp3") << name;
        EXPECT_EQ(Utf16ToSys(u"M\u00FCller"), "M\xC3\xBCller") << name;
        EXPECT_EQ(Utf16ToSys(u"plain.mp3"), "plain.mp3") << name;
    }
    std::setlocale(LC_CTYPE, before.c_str());
}

TEST(MemoryStream, ShortCountsAndCopy) {
    TMemoryStream m;
    m.WriteBuffer("abcdef", 6);
    m.SetPosition(4);
    char buf[10];
    EXPECT_EQ(m.Read(buf, 10), 2);
    EXPECT_EQ(m.Read(buf, 10), 0);
    EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
    m.SetPosition(1);
    TMemoryStream t;
    EXPECT_THROW(t.CopyFrom(m, 6), EReadError);  // checked before reading anything
    EXPECT_EQ(t.Size(), 0);
    EXPECT_EQ(t.CopyFrom(m, 5), 5);
    EXPECT_EQ(t.Bytes(), Str("bcdef"));
    EXPECT_EQ(t.CopyFrom(m, 0), 0);
    TMemoryStream all;
    all.CopyAll(m);
    EXPECT_EQ(all.Bytes(), Str("abcdef"));
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
}

TEST(MessageBox, HandlerIsReplaceable) {
    std::vector<std::u16string> seen;
    {
        MessageRecorder rec;
        ShowMessage(u"one");
        EXPECT_EQ(rec.texts, std::vector<std::u16string>{u"one"});
    }
    auto old = SetMessageHandler([&](const std::u16string& t) { seen.push_back(t); });
    ShowMessage(u"two");
    SetMessageHandler(old);
    EXPECT_EQ(seen, std::vector<std::u16string>{u"two"});
}

// File names are bytes: whatever the system gives must come back unchanged, so
// that a listed file is the file that gets opened and written.
TEST(Text, FileNameBytesRoundTripThroughUtf16) {
    const std::string cases[] = {
        "a.mp3", "M\xC3\xBCller.mp3", "\xF6.mp3", "\xFF.mp3", "x\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xED\xB3\xB6",
        "\xF4\x90\x80\x80", "\x80\x81\xFE", "ok \xF0\x9F\x8E\xB5 \xE2\x82",
    };
    for (const std::string& bytes : cases) {
        const std::u16string name = SysNameToUtf16(bytes);
        EXPECT_EQ(Utf16ToSys(name), bytes) << bytes;
        for (char16_t c : NameForDisplay(name)) EXPECT_FALSE(c >= 0xDC80 && c <= 0xDCFF) << bytes;
    }
    // Distinct bytes stay distinct names; valid text is decoded as before.
    EXPECT_NE(SysNameToUtf16("\xF6.mp3"), SysNameToUtf16("\xFF.mp3"));
    EXPECT_EQ(SysNameToUtf16("M\xC3\xBCller"), u"M\u00FCller");
    const std::u16string standIn = char16_t(0xDCF6) + std::u16string(u".mp3");
    EXPECT_EQ(SysNameToUtf16("\xF6.mp3"), standIn);
    EXPECT_EQ(NameForDisplay(standIn + u" \U0001F3B5"), u"\uFFFD.mp3 \U0001F3B5");
    // Plain text conversion still shows an undecodable byte as U+FFFD, and a
    // lone surrogate that is no stand-in for a byte still becomes U+FFFD.
    EXPECT_EQ(SysToUtf16("\xF6"), u"\uFFFD");
    EXPECT_EQ(Utf16ToSys(std::u16string(1, char16_t(0xDC10))), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToSys(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // A pair whose low half lies in the stand-in range is a character, not bytes.
    EXPECT_EQ(Utf16ToSys(u"\U000100F6"), "\xF0\x90\x83\xB6");
}
