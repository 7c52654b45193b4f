/*
 * Translates numbers, locale text, bytes and secret text to and from the wide text of an XML
 * attribute. Setters build the text in a Scratch buffer or a small array and end in
 * XmlSetAttribute; the getters for text and bytes go through ReadValue, which asks for the size
 * before it reads. PASS values are a layer over the binary ones: the setter scrambles UTF-16 units
 * and stores them as bytes, and the getter decodes in two calls and reverses the steps.
 */
#include "xml/xml_attr_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cwchar>

#include "base/base64.h"
#include "base/tu_charset.h"
#include "streams/scramble.h"
#include "xml/xml_heap.h"

namespace {

// Enough for 64 bits at 4 bits a digit.
constexpr uint32_t kHexDigitsMax = 16;
constexpr size_t kStackChars = 1024; // 1,023 characters and the NUL
constexpr size_t kStackBase64 = 512;
constexpr size_t kStackUnits = 512;

static_assert(std::endian::native == std::endian::little, "PASS values are stored as UTF-16LE");

// A block on the stack when small enough, else on the heap.
template <class T, size_t N> class Scratch
{
public:
    Scratch() = default;
    explicit Scratch(size_t count) { Reserve(count); }
    ~Scratch()
    {
        if (data_ != local_)
            XmlFree(data_);
    }
    // data_ may point into the object's own local_ or at a block it frees, so a copy would refer
    // to another object's memory.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // NULL when the heap block cannot be had.
    T* Reserve(size_t count)
    {
        // The earlier block goes first and its contents are not carried over.
        if (data_ != local_)
            XmlFree(data_);
        data_ = count <= N ? local_ : static_cast<T*>(XmlAlloc(count * sizeof(T)));
        return data_;
    }
    T* get() const { return data_; }

private:
    T local_[N];
    T* data_ = local_;
};

XmlResult SetHex(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, uint64_t value)
{
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    wchar_t text[kHexDigitsMax + 1];
    wchar_t* p = text + kHexDigitsMax;
    *p = 0;
    // Digits are written from the end backwards: 0x1F gives F, then 1, so p ends at "1F". The test
    // comes last, so 0 still yields one digit.
    do {
        *--p = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    return XmlSetAttribute(doc, element, name, p);
}

XmlResult GetHex(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, uint64_t* value)
{
    wchar_t text[kHexDigitsMax + 1];
    uint32_t size = kHexDigitsMax + 1;
    // Text longer than 16 digits does not fit and fails here, so the shifts below cannot push
    // digits out of v. "1f" goes 1, then 1 * 16 + 15 = 31.
    if (XmlGetAttribute(doc, element, name, text, &size) != XML_OK)
        return XML_FAILED;
    uint64_t v = 0;
    for (const wchar_t* p = text; *p != 0; ++p) {
        wchar_t c = *p;
        uint32_t d;
        if (c >= L'0' && c <= L'9')
            d = static_cast<uint32_t>(c - L'0');
        else if (c >= L'a' && c <= L'f')
            d = static_cast<uint32_t>(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F')
            d = static_cast<uint32_t>(c - L'A' + 10);
        else
            return XML_FAILED;
        v = (v << 4) | d;
    }
    *value = v;
    return XML_OK;
}

// The decoded value; NULL when the attribute is missing, unreadable or
// memory runs out.
template <size_t N>
wchar_t* ReadValue(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, Scratch<wchar_t, N>& value)
{
    uint32_t size = 0;
    // The first call only learns the size, in characters with the NUL. The result lies in value
    // and lasts as long as that Scratch does.
    if (XmlGetAttribute(doc, element, name, nullptr, &size) != XML_OK || value.Reserve(size) == nullptr ||
        XmlGetAttribute(doc, element, name, value.get(), &size) != XML_OK)
        return nullptr;
    return value.get();
}

// Wide text into the locale's multibyte form, cut at a character boundary.
XmlResult WideToLocale(const wchar_t* text, char* out, uint32_t* size)
{
    if (out == nullptr) {
        // The count leaves out the NUL, hence the + 1 below.
        int needed = TuWcsToMbs(text, nullptr, 0);
        if (needed < 0)
            return XML_FAILED;
        *size = static_cast<uint32_t>(needed) + 1;
        return XML_OK;
    }
    if (*size == 0 || TuWcsToMbs(text, out, *size) < 0)
        return XML_FAILED;
    *size = static_cast<uint32_t>(std::strlen(out)) + 1;
    return XML_OK;
}

// The Base64 text of a value narrowed to bytes; characters above 0xFF
// become a byte outside the alphabet so that the decode fails.
template <size_t N> bool Narrow(const wchar_t* text, Scratch<char, N>& out)
{
    if (out.get() == nullptr)
        return false;
    size_t i = 0;
    // Everything from 0x80 up becomes 1 instead of being cut to a byte: 0x141 would otherwise turn
    // into 0x41, a valid "A".
    for (; text[i] != 0; ++i)
        out.get()[i] = text[i] > 0 && text[i] < 0x80 ? static_cast<char>(text[i]) : '\x01';
    out.get()[i] = 0;
    return true;
}

// Decodes the attribute's Base64 into out (NULL: only the size).
XmlResult DecodeBinary(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, uint8_t* out,
                       uint32_t* size)
{
    Scratch<wchar_t, kStackBase64> value;
    wchar_t* text = ReadValue(doc, element, name, value);
    if (text == nullptr)
        return XML_FAILED;
    size_t n = std::wcslen(text);
    Scratch<char, kStackBase64> narrow(n + 1);
    // Base64Decode takes its length as an int; Narrow also catches a failed allocation.
    if (n > INT32_MAX || !Narrow(text, narrow))
        return XML_FAILED;
    int capacity = out != nullptr ? static_cast<int>(std::min<uint32_t>(*size, INT32_MAX)) : 0;
    uint32_t length = 0;
    // length is handed out even when the decode fails, which is how a caller learns the size
    // needed. With a NULL out the capacity is 0 and the decoder's verdict is ignored.
    bool ok = Base64Decode(narrow.get(), static_cast<int>(n), out, capacity, &length);
    *size = length;
    return ok || out == nullptr ? XML_OK : XML_FAILED;
}

} // namespace

XmlResult XmlSetAttrU32(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, uint32_t value)
{
    return SetHex(doc, element, name, value);
}

XmlResult XmlSetAttrU64(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, uint64_t value)
{
    return SetHex(doc, element, name, value);
}

XmlResult XmlGetAttrU32(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, uint32_t* value)
{
    uint64_t v = 0;
    if (value == nullptr || GetHex(doc, element, name, &v) != XML_OK)
        return XML_FAILED;
    *value = static_cast<uint32_t>(v);
    return XML_OK;
}

XmlResult XmlGetAttrU64(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, uint64_t* value)
{
    return value != nullptr ? GetHex(doc, element, name, value) : XML_FAILED;
}

XmlResult XmlSetAttrString(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, const char* text)
{
    if (text == nullptr)
        return XML_FAILED;
    // The first pass only counts characters; a negative count is text that does not convert.
    int n = TuMbsToWcs(text, nullptr, 0);
    if (n < 0)
        return XML_FAILED;
    Scratch<wchar_t, kStackChars> wide(static_cast<size_t>(n) + 1);
    if (wide.get() == nullptr || TuMbsToWcs(text, wide.get(), static_cast<size_t>(n) + 1) < 0)
        return XML_FAILED;
    return XmlSetAttribute(doc, element, name, wide.get());
}

XmlResult XmlGetAttrString(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, char* out,
                           uint32_t* size)
{
    if (size == nullptr)
        return XML_FAILED;
    Scratch<wchar_t, kStackChars> value;
    wchar_t* text = ReadValue(doc, element, name, value);
    return text != nullptr ? WideToLocale(text, out, size) : XML_FAILED;
}

XmlResult XmlSetAttrBinary(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, const uint8_t* bytes,
                           uint32_t length)
{
    if (bytes == nullptr && length > 0)
        return XML_FAILED;
    // Four characters for each started group of 3 bytes plus 2, which covers the NUL: 5 bytes give
    // 4 * 2 + 2 = 10. The 64-bit sum cannot wrap for a large length.
    uint64_t needed = 4ull * ((static_cast<uint64_t>(length) + 2) / 3) + 2;
    if (needed > INT32_MAX)
        return XML_FAILED;
    Scratch<char, kStackBase64> text(needed);
    if (text.get() == nullptr)
        return XML_FAILED;
    uint32_t written = 0;
    // With length 0 the encoder is skipped and this empty text becomes the value.
    text.get()[0] = 0;
    if (length > 0 && !Base64Encode(bytes, length, text.get(), static_cast<int>(needed), &written))
        return XML_FAILED;
    Scratch<wchar_t, kStackBase64> wide(needed);
    if (wide.get() == nullptr)
        return XML_FAILED;
    size_t i = 0;
    for (; text.get()[i] != 0; ++i)
        wide.get()[i] = static_cast<unsigned char>(text.get()[i]);
    wide.get()[i] = 0;
    return XmlSetAttribute(doc, element, name, wide.get());
}

XmlResult XmlGetAttrBinary(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, uint8_t* out,
                           uint32_t* size)
{
    if (size == nullptr)
        return XML_FAILED;
    return DecodeBinary(doc, element, name, out, size);
}

XmlResult XmlSetAttrPass(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, const char* text)
{
    if (text == nullptr)
        return XML_FAILED;
    size_t units = std::strlen(text) + 1; // a byte never makes more than one unit
    Scratch<uint16_t, kStackUnits> u16(units);
    if (u16.get() == nullptr)
        return XML_FAILED;
    TuLocaleToU16(text, u16.get(), units);
    // Units are counted before scrambling, because a scrambled unit may be zero. The NUL is not
    // stored: "abc" makes 3 units, 6 bytes and 8 Base64 characters.
    size_t n = 0;
    while (u16.get()[n] != 0)
        ++n;
    auto* bytes = reinterpret_cast<uint8_t*>(u16.get());
    ScrambleXorWheels(bytes, 0, static_cast<uint32_t>(2 * n));
    return XmlSetAttrBinary(doc, element, name, bytes, static_cast<uint32_t>(2 * n));
}

XmlResult XmlGetAttrPass(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, char* out, uint32_t* size)
{
    if (size == nullptr)
        return XML_FAILED;
    uint32_t estimate = 0;
    if (DecodeBinary(doc, element, name, nullptr, &estimate) != XML_OK)
        return XML_FAILED;
    // Room for the bytes and a closing NUL unit; an odd estimate of 7 gives 4 units, so all 7
    // bytes fit before the length test refuses them.
    Scratch<uint16_t, kStackUnits> u16(static_cast<size_t>(estimate) / 2 + 1);
    if (u16.get() == nullptr)
        return XML_FAILED;
    auto* bytes = reinterpret_cast<uint8_t*>(u16.get());
    uint32_t length = estimate;
    if (DecodeBinary(doc, element, name, bytes, &length) != XML_OK || length % 2 != 0)
        return XML_FAILED;
    uint32_t units = length / 2;
    if (out != nullptr && units > *size)
        return XML_FAILED;
    // The same XOR from the same start 0 as in XmlSetAttrPass undoes itself. The NUL can only be
    // set afterwards, as it was never scrambled.
    ScrambleXorWheels(bytes, 0, length);
    u16.get()[units] = 0;
    Scratch<wchar_t, kStackUnits> wide(static_cast<size_t>(units) + 1);
    if (wide.get() == nullptr)
        return XML_FAILED;
    TuU16ToWcs(u16.get(), wide.get(), static_cast<size_t>(units) + 1);
    // A copy, so that a failed conversion leaves the caller's size alone.
    uint32_t room = *size;
    if (WideToLocale(wide.get(), out, &room) != XML_OK)
        return XML_FAILED;
    *size = out != nullptr ? units : room;
    return XML_OK;
}
