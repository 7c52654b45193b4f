// ASN1: one BER/DER element with its tag, its encoded bytes, its contents
// bytes and, for a constructed element, its children. Only single-byte tags
// are read; lengths are read in the short, long (1 to 4 length octets) and
// indefinite forms and written in the shortest definite form, or as 80 for a
// node flagged indefinite.
//
// The encoded and value views may share one storage (a decoded node's views
// point into the decoder's input, which they keep alive). Copies share the
// views and deep-copy the children. Every failure is a false result (an
// empty pointer from Decode); nothing is logged. One thread at a time.
#pragma once

#include <cstdint>

#include "base/byte_array.h"
#include "base/carray.h"
#include "base/char_buffer.h"
#include "base/counted_ptr.h"

using Asn1Bytes = CArrayNoThrow<unsigned char, unsigned char const&>;

class ASN1
{
public:
    enum Flags : uint8_t
    {
        // Children or flags changed since the encoded bytes were made.
        kModified = 0x01,
        kIndefinite = 0x02,
        // The contents have been split into children.
        kParsed = 0x04,
    };

    // Deepest nesting a decode accepts.
    static constexpr int kMaxDepth = 1024;

    ASN1();
    explicit ASN1(uint8_t tag);
    ASN1(uint8_t tag, const uint8_t* data, uint32_t length);
    ASN1(uint8_t tag, const ByteArray& contents);
    ASN1(const ASN1& other);
    ASN1& operator=(const ASN1& other);
    ~ASN1();
    // False for self-assignment or when the children cannot be copied.
    bool Assign(const ASN1& other);

    // Sizes encoded to the header and contentsLength bytes and writes the
    // length octets after the tag position (the tag is the caller's).
    bool WriteHeader(uint32_t contentsLength, bool indefinite, uint32_t* headerLength);

    // Empty when allocation or decoding fails. Not recursive: the children of
    // an indefinite top element are left unsplit (ParseChildren splits them).
    static CountedPtr<ASN1> Decode(const ByteArray& input, bool recursive);
    bool DecodeFrom(const ByteArray& input, int depth);
    bool DecodeChildren(const ByteArray& contents, int depth);
    bool DecodeUntilEnd(const ByteArray& src, uint32_t* position, uint32_t size, int depth);
    // Reads the element at *position into node; *position is left at its
    // contents and *contentsLength is what the caller advances by.
    static bool DecodeAt(const ByteArray& src, uint32_t* position, uint32_t* contentsLength, ASN1* node,
                         int depth);
    bool DecodeIndefinite(const ByteArray& src, uint32_t* position, int depth);
    bool ParseChildren(int depth);

    bool Encode(Asn1Bytes& out);
    // A capacity hint: the indefinite form is counted as definite.
    int EncodedSize(bool withHeader);
    // Rebuilt first when modified.
    ByteArray& GetEncoded();
    // Rebuilds the encoding first when modified and the value is not empty;
    // the value view itself is never rebuilt.
    ByteArray& GetValue();
    uint8_t GetTag() const { return tag; }
    bool HasTag() const { return tag != 0; }
    int GetValueSize() const { return static_cast<int>(value.GetSize()); }

    void SetFlags(uint8_t mask, bool on);
    void AddFlags(uint8_t mask) { flags |= mask; }
    void ClearFlags(uint8_t mask) { flags &= static_cast<uint8_t>(~mask); }
    // All of mask set.
    bool HasFlags(uint8_t mask) const { return (flags & mask) == mask; }
    bool IsModified() const { return HasFlags(kModified); }
    bool IsIndefinite() const { return HasFlags(kIndefinite); }
    bool IsParsed() const { return HasFlags(kParsed); }

    bool AddChild(const ASN1& child);
    bool InsertChild(int index, const ASN1& child);
    int GetChildCount() const { return static_cast<int>(children.GetSize()); }
    bool IsChildIndex(int i) const { return i >= 0 && i < GetChildCount(); }
    // Not range-checked.
    ASN1* GetChild(int i) { return &children[i]; }
    ASN1* GetChildIfTag(int i, uint8_t wanted);

    // Both rebuilt when modified; both non-empty and byte-equal.
    bool Equals(ASN1& other);
    bool EncodedEquals(const ByteArray& bytes);
    bool ValueEquals(const ByteArray& bytes) const;
    bool ValueEqualsBytes(uint32_t length, const uint8_t* bytes) const;
    static bool BytesEqual(const void* ignored, const ByteArray& a, const ByteArray& b);
    // Grows buffer by count at its front (the first count bytes keep their
    // old contents); false for count <= 0 or a failed growth.
    static bool InsertFront(const void* ignored, int count, Asn1Bytes& buffer);

    // Values (INTEGER, OBJECT IDENTIFIER, times); false on a wrong tag or
    // form, outputs written only on success.
    // The last four value bytes, big-endian, the sign not interpreted.
    bool GetInteger(uint32_t* out);
    // Dotted text; with buffer NULL *size receives its length, otherwise
    // *size is the capacity (the text and its NUL must fit).
    bool GetOidText(char* buffer, uint32_t* size);
    bool GetOidTextW(wchar_t* buffer, uint32_t* size);
    // A malloc'd wide text; the old *text is freed only on success.
    bool GetOidTextAlloc(wchar_t** text);
    bool GetOidString(CharBuffer& out);
    // UTCTime or GeneralizedTime by length, in seconds since 1970 UTC.
    bool GetTime(int64_t* out);
    // "yyyyMMddHHmmssZ" whatever the length (a fraction is accepted).
    bool GetGeneralizedTime(int64_t* out);

private:
    bool AppendChildSlot();
    void DropLastChild();
    bool Rebuild();

    uint8_t tag = 0;
    uint8_t flags = 0;
    ByteArray value;
    ByteArray encoded;
    CArrayNoThrow<ASN1, ASN1 const&> children;
};

// One length field at p: false when an argument is NULL or 0, when the field
// does not lie inside the available bytes or has more than four length
// octets. The indefinite form gives length 0.
bool ASN1ReadLength(const uint8_t* p, uint32_t available, uint32_t* length, const uint8_t** next);
