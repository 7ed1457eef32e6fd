#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

TEST(Text, Utf8RoundTrip) {
    std::u16string s = u"Bokm\u00E5l \u20AC \U0001F3B5";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
    EXPECT_EQ(Utf8ToUtf16("a\xC3", u'?'), u"a?");
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF", u'?'), u"??");           // overlong
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80", u'?'), u"???");      // encoded surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, SystemCodePageOfPlainLocaleIsUtf8) {
    EXPECT_EQ(SystemCodePage(), "UTF-8");
    EXPECT_EQ(SysToUtf16("M\xC3\xBCller"), u"M\u00FCller");
    EXPECT_EQ(Utf16ToSys(u"M\u00FCller"), "M\xC3\xBCller");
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
