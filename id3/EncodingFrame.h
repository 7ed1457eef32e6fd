// Text encodings on the wire, encoded strings and the base of every frame whose
// body starts with an encoding byte.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "id3/BaseFrame.h"

// A frame body's bytes and a read position in them. The frame classes parse their
// bodies from memory: the bytes are taken in place where the stream already holds
// them (a load's body always does), and copied once otherwise.
class TBodyBytes {
public:
    // The stream from its position to its end; Finish puts the stream's position
    // where the reads ended.
    explicit TBodyBytes(TStream& stream);
    TBodyBytes(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
    TBodyBytes(const TBodyBytes&) = delete;
    TBodyBytes& operator=(const TBodyBytes&) = delete;

    const uint8_t* Data() const { return data_; }
    int64_t Size() const { return size_; }
    const uint8_t* At() const { return data_ + pos_; }
    int64_t Left() const { return size_ - pos_; }
    void Skip(int64_t n) { pos_ += n; }
    void Finish(TStream& stream) const { stream.Seek(pos_ - start_, SeekOrigin::Current); }

private:
    std::unique_ptr<uint8_t[]> copy_;
    const uint8_t* data_ = nullptr;
    int64_t size_ = 0, pos_ = 0;
    // How far the stream itself has moved past the body's start: not at all where
    // the bytes are taken in place, over all of them where they were copied.
    int64_t start_ = 0;
};

TTextEncoding ByteToEncoding(uint8_t b);
uint8_t EncodingToByte(TTextEncoding e);
int32_t EncodingCharSize(TTextEncoding e);
// Bytes WriteEncodedString writes for the text (mark and terminator included).
int32_t EncodedSize(const std::u16string& text, TTextEncoding e);
// Reads one string at the stream's position within a budget of maxBytes; returns
// the bytes consumed. byteOrder is reset to little-endian and set by a mark.
int32_t ReadEncodedString(TStream& stream, int32_t maxBytes, TTextEncoding e, std::u16string& text,
                          TUTF16Type& byteOrder);
// The same, setting invalid when the bytes were not all valid for the encoding (half
// a UTF-16 unit, bytes that are no UTF-8): the text shown is then the best reading,
// and writing it again would not give the stored bytes.
int32_t ReadEncodedString(TStream& stream, int32_t maxBytes, TTextEncoding e, std::u16string& text,
                          TUTF16Type& byteOrder, bool& invalid);
int32_t ReadEncodedString(TBodyBytes& body, int32_t maxBytes, TTextEncoding e, std::u16string& text,
                          TUTF16Type& byteOrder, bool& invalid);
// UTF-8 bytes as text; bytes that are not UTF-8 are read as ISO-8859-1 (and set invalid).
std::u16string DecodeUtf8Text(std::string_view bytes, bool& invalid);
void WriteEncodedString(TStream& stream, const std::u16string& text, TTextEncoding e, TUTF16Type byteOrder);
void WriteTerminator(TStream& stream, TTextEncoding e);

// Text lists. An ID3v2.4 text frame may hold several values, each a terminated
// string, one after the other to the end of the body. Every string read counts as a
// value, also an empty one between two terminators; the terminator of the last value
// is no value of its own, and neither are zero bytes after it (padding; the variant
// with invalid sets it, since the values do not write these bytes again).
using TTextList = std::vector<std::u16string>;
// Reads strings until the budget is spent; returns the bytes consumed. byteOrder ends
// as the order of the last string read.
int64_t ReadEncodedStrings(TStream& stream, int64_t maxBytes, TTextEncoding e, TTextList& values,
                           TUTF16Type& byteOrder);
int64_t ReadEncodedStrings(TStream& stream, int64_t maxBytes, TTextEncoding e, TTextList& values,
                           TUTF16Type& byteOrder, bool& invalid);
int64_t ReadEncodedStrings(TBodyBytes& body, int64_t maxBytes, TTextEncoding e, TTextList& values,
                           TUTF16Type& byteOrder, bool& invalid);
// Every value with its terminator (and byte-order mark).
void WriteEncodedStrings(TStream& stream, const TTextList& values, TTextEncoding e, TUTF16Type byteOrder);
int64_t EncodedListSize(const TTextList& values, TTextEncoding e);
// The one-line form of a list and back (an empty text is the list of one empty value).
std::u16string JoinTextList(const TTextList& values, std::u16string_view separator);
TTextList SplitTextList(std::u16string_view text, std::u16string_view separator);
// ID3v2.2 and 2.3 know no lists: readers of these versions take "/" between values.
inline constexpr std::u16string_view kV23ListSeparator = u"/";
// Between the values where a list is shown on one line to be read and edited.
inline constexpr std::u16string_view kListDisplaySeparator = u" / ";
// The strings a list is written as for a version word: each value on its own from
// 2.4 on, and below 2.4 too when the list was read that way from a body below 2.4
// (written back as it came); otherwise one string, the values joined by "/". Empty
// values at the end of a list read below 2.4 (zero padding inside the frame) are
// left out of a 2.4 list.
TTextList ListForVersion(const TTextList& values, uint16_t version, bool readBelow24);

// ISO-8859-1 <-> UTF-16 for the 8-bit strings of frames (byte n is U+00nn;
// characters above U+00FF become '?').
std::u16string Latin1ToUtf16(const std::string& s);
std::string Utf16ToLatin1(const std::u16string& s);
// Reads/writes an ISO-8859-1 string of a frame body (URLs, owners, MIME types).
int32_t ReadLatin1String(TStream& stream, int32_t maxBytes, std::string& text);
void WriteLatin1String(TStream& stream, const std::string& text);

class TEncodingFrame : public TBaseFrame {
public:
    TEncodingFrame();
    TTextEncoding Encoding = teUTF16_BOM;
    TUTF16Type ByteOrder = utf16BigEndian;

    // 1 (the encoding byte); box 5 and EMortelTextEncodingInvalid for teUnknown.
    uint32_t GetDataSize(uint16_t version) override;
    // The teUnknown check and AdjustEncoding; writes nothing.
    bool SaveToStream(TStream& stream, uint16_t version) override;
    // Below 2.4, UTF-16BE and UTF-8 become UTF-16 with a byte-order mark.
    virtual void AdjustEncoding(uint16_t version);
    bool HasUnknownEncoding() const override { return Encoding == teUnknown; }
    // Whether a list of values is written below 2.4 as one string joined by "/"
    // (true unless the list was read that way from a body below 2.4).
    bool JoinsListBelow24() const { return !ListReadBelow24; }

protected:
    void CheckEncoding();
    // Reads the encoding byte (sets Encoding); returns false for an empty body.
    bool ReadEncodingByte(TStream& stream);
    bool ReadEncodingByte(TBodyBytes& body);
    // Reads a string with the frame's byte order and the budget left in the body.
    int32_t ReadString(TStream& stream, int32_t budget, std::u16string& text);
    // The same with the rest of a body in memory as the budget.
    int32_t ReadString(TBodyBytes& body, std::u16string& text);
    void WriteString(TStream& stream, const std::u16string& text);
    // Text lists with the frame's encoding and byte order. ReadStrings remembers
    // whether the body came from a version below 2.4 (see ListForVersion).
    void ReadStrings(TBodyBytes& body, TTextList& values, uint16_t version);
    // ReadStrings with the first value apart: most frames hold one, which is decoded
    // straight into first; a list is built only for the values after it.
    void ReadValues(TBodyBytes& body, std::u16string& first, TTextList& more, uint16_t version);
    void WriteStrings(TStream& stream, const TTextList& values, uint16_t version);
    int64_t StringsSize(const TTextList& values, uint16_t version) const;
    bool ListReadBelow24 = false;

    // Bytes invalid for the encoding (see ReadEncodedString) met by the string reads
    // since the encoding byte was read.
    bool BytesInvalidForEncoding = false;
    // Called at the end of a load: a body with such bytes is kept as stored, with
    // what the frame renders from the values it read.
    void KeepStoredBodyIfInvalid(const TBodyBytes& body, uint16_t version);
    // Called first by a save: writes the stored body (and answers true) while the
    // frame still renders what it rendered at the load, in the version it was read
    // in. Once the values changed, the stored body is given up.
    bool WriteStoredBody(TStream& stream, uint16_t version);
    // The size WriteStoredBody writes, or -1 when it would write nothing.
    int64_t StoredBodySize(uint16_t version);

private:
    std::string RenderedBody(uint16_t version);
    bool StoredBodyApplies(uint16_t version);
    std::string storedBody_, renderedAtLoad_;
    int storedMajor_ = 0;
    bool rendering_ = false;
};
