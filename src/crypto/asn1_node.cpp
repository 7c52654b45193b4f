/*
 * Decodes BER elements into a tree of nodes and encodes such a tree back into bytes. Decode enters
 * through DecodeFrom; DecodeChildren (known length) and DecodeUntilEnd (indefinite length) then
 * read children with DecodeAt and recurse into constructed ones under a depth limit. Decoded nodes
 * hold views of the input, not copies. Encode copies the stored bytes of an unmodified node and
 * reassembles one marked kModified from its children, or from its value when it has none.
 * GetEncoded and GetValue reach that path through Rebuild, which stores the new bytes and clears
 * the mark.
 */
#include "crypto/asn1_node.h"

#include <cstring>

namespace {

constexpr uint8_t kConstructed = 0x20;
constexpr uint8_t kIndefiniteLength = 0x80;

// The result includes the tag byte. For n = 200 it is 3: the tag, 81 and C8.
uint32_t HeaderLength(uint32_t n, bool indefinite)
{
    if (indefinite || n < 0x80)
        return 2;
    if (n <= 0xFF)
        return 3;
    if (n <= 0xFFFF)
        return 4;
    if (n <= 0xFFFFFF)
        return 5;
    return 6;
}

// Writes the length octets of n at out (the table of HeaderLength).
void WriteLength(uint8_t* out, uint32_t n, bool indefinite)
{
    if (indefinite) {
        out[0] = kIndefiniteLength;
        return;
    }
    uint32_t header = HeaderLength(n, false);
    if (header == 2) {
        out[0] = static_cast<uint8_t>(n);
        return;
    }
    // k counts the octets after the first one, written high byte first. For n = 300 (0x012C) the
    // header is 4, k is 2 and the octets are 82 01 2C.
    uint32_t k = header - 2;
    out[0] = static_cast<uint8_t>(0x80 | k);
    for (uint32_t i = 0; i < k; ++i)
        out[1 + i] = static_cast<uint8_t>(n >> (8 * (k - 1 - i)));
}

// The long-form length octets at p[0..k-1]: false for more than four octets
// or a value with bit 31 set.
bool ReadLongLength(const uint8_t* p, uint32_t k, uint32_t* length)
{
    if (k > 4)
        return false;
    uint32_t n = 0;
    for (uint32_t i = 0; i < k; ++i)
        n = (n << 8) | p[i];
    if (n & 0x80000000u)
        return false;
    *length = n;
    return true;
}

} // namespace

ASN1::ASN1() = default;

// Builds an element with empty contents. If the allocation fails, encoded stays empty and a later
// Encode returns false.
ASN1::ASN1(uint8_t t) : tag(t), flags(t == 0 ? kIndefinite | kParsed : kParsed)
{
    uint32_t header = 0;
    if (WriteHeader(0, false, &header))
        encoded.GetAt(0) = t;
}

ASN1::ASN1(uint8_t t, const uint8_t* data, uint32_t length)
    : tag(t), flags(t == 0 ? kIndefinite | kParsed : kParsed)
{
    uint32_t header = 0;
    if (!WriteHeader(length, false, &header))
        return;
    encoded.GetAt(0) = t;
    if (length != 0 && data != nullptr)
        std::memcpy(encoded.GetData() + header, data, length);
    // A view into encoded, not a second copy, so it can be set only after WriteHeader has replaced
    // encoded.
    value.SetView(encoded, header, length);
}

ASN1::ASN1(uint8_t t, const ByteArray& contents)
    : ASN1(t, contents.GetArray() != nullptr ? contents.GetData() : nullptr,
           static_cast<uint32_t>(contents.GetSize()))
{
}

ASN1::ASN1(const ASN1& other)
{
    Assign(other);
}

ASN1& ASN1::operator=(const ASN1& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

ASN1::~ASN1() = default;

bool ASN1::Assign(const ASN1& other)
{
    if (this == &other)
        return false;
    if (children.GetSize() != 0) {
        // other may lie inside the children about to be dropped.
        ASN1 copy(other);
        // With the old children gone, the second call takes the path below, so this recursion goes
        // one level deep.
        children.SetSize(0);
        return Assign(copy);
    }
    tag = other.tag;
    flags = other.flags;
    value = other.value;
    encoded = other.encoded;
    if (!children.SetSize(other.children.GetSize(), 0))
        return false;
    for (long i = 0; i < other.children.GetSize(); ++i)
        children[i] = other.children[i];
    return true;
}

bool ASN1::WriteHeader(uint32_t contentsLength, bool indefinite, uint32_t* headerLength)
{
    uint32_t header = HeaderLength(contentsLength, indefinite);
    // Summed in 64 bits, because a contentsLength near 2^32 would wrap in 32 bits and slip under
    // the limit.
    uint64_t total = static_cast<uint64_t>(header) + contentsLength;
    if (total > static_cast<uint64_t>(INT32_MAX))
        return false;
    // New storage is filled and then put in place, so nodes sharing the old bytes do not see them
    // change, and a failure leaves encoded as it was.
    ByteArray fresh;
    if (!fresh.SetSize(static_cast<long>(total)))
        return false;
    WriteLength(fresh.GetData() + 1, contentsLength, indefinite);
    encoded = fresh;
    if (headerLength != nullptr)
        *headerLength = header;
    return true;
}

CountedPtr<ASN1> ASN1::Decode(const ByteArray& input, bool recursive)
{
    CountedPtr<ASN1> node = MakeCounted<ASN1>();
    // Depth -1 is the mark that DecodeChildren and DecodeUntilEnd test before they descend into a
    // constructed child of definite length.
    if (!node || !node->DecodeFrom(input, recursive ? 0 : -1))
        return {};
    return node;
}

bool ASN1::DecodeFrom(const ByteArray& input, int depth)
{
    const uint32_t size = static_cast<uint32_t>(input.GetSize());
    if (size < 2)
        return false;
    const uint8_t* p = input.GetData();
    encoded = input;
    tag = p[0];
    const uint8_t l = p[1];
    // Three cases: 0x80 means the end must be searched for, a smaller value is the length itself,
    // and a larger one gives the number of length octets that follow.
    if (l == kIndefiniteLength) {
        uint32_t position = 2;
        value.Reset();
        return DecodeIndefinite(input, &position, depth);
    }
    uint32_t k = 0;
    uint32_t length = l;
    if (l > kIndefiniteLength) {
        k = l - 0x80u;
        if (static_cast<uint64_t>(k) + 2 > size || !ReadLongLength(p + 2, k, &length))
            return false;
    }
    // The 64-bit sum keeps a large length from wrapping past the check. For 30 82 01 2C the input
    // must hold at least 2 + 2 + 300 = 304 bytes.
    if (2ull + k + length > size)
        return false;
    value.SetView(input, 2 + k, length);
    // depth + 1 turns the -1 of a non-recursive decode into 0, so a definite top element is split
    // to the bottom in both modes.
    if ((tag & kConstructed) && !DecodeChildren(value, depth + 1))
        return false;
    ClearFlags(kModified);
    return true;
}

bool ASN1::AppendChildSlot()
{
    const long n = children.GetSize();
    // Doubling keeps long child lists linear to build.
    return children.SetSize(n + 1, n < 4 ? 4 : n);
}

void ASN1::DropLastChild()
{
    children.SetSize(children.GetSize() - 1);
}

bool ASN1::DecodeChildren(const ByteArray& contents, int depth)
{
    // The nesting of the input drives the recursion, so this limit bounds the stack it can use.
    if (depth > kMaxDepth)
        return false;
    const uint32_t size = static_cast<uint32_t>(contents.GetSize());
    uint32_t position = 0;
    // DecodeAt refuses contents that overrun, so position stays within size and the subtraction
    // cannot wrap. A single leftover byte cannot hold a header and ends the loop.
    while (size - position >= 2) {
        if (!AppendChildSlot())
            return false;
        ASN1* child = &children[children.GetSize() - 1];
        uint32_t length = 0;
        if (!DecodeAt(contents, &position, &length, child, depth)) {
            DropLastChild();
            return false;
        }
        // Tag 0 is the end-of-contents mark. It ends the list but stays in it as the last child.
        if (child->tag == 0)
            break;
        // DecodeAt has already split an indefinite child while looking for its end; descending
        // again would append its children twice.
        if ((child->tag & kConstructed) && !child->IsIndefinite() && depth != -1 &&
            !child->DecodeChildren(child->value, depth + 1))
            return false;
        position += length;
    }
    AddFlags(kParsed);
    return true;
}

bool ASN1::DecodeAt(const ByteArray& src, uint32_t* position, uint32_t* contentsLength, ASN1* node, int depth)
{
    const uint32_t size = static_cast<uint32_t>(src.GetSize());
    if (static_cast<uint64_t>(*position) + 2 > size)
        return false;
    const uint8_t* p = src.GetData();
    const uint32_t start = *position;
    node->tag = p[start];
    const uint8_t l = p[start + 1];
    *position = start + 2;
    uint32_t length = l;
    if (l == kIndefiniteLength) {
        const uint32_t contents = *position;
        if (!node->DecodeIndefinite(src, position, depth))
            return false;
        // The search has moved *position behind the end mark. For 30 80 02 01 05 00 00 the
        // contents start at 2 and the search stops at 7, so length is 5, mark included. *position
        // then returns to 2, as in the definite forms.
        length = *position - contents;
        node->AddFlags(kIndefinite);
        *position = contents;
    } else if (l > kIndefiniteLength) {
        uint32_t k = l & 0x7Fu;
        if (static_cast<uint64_t>(*position) + k > size || !ReadLongLength(p + *position, k, &length))
            return false;
        *position += k;
    }
    // This is also the first check of a short-form length against the input.
    if (static_cast<uint64_t>(*position) + length > size)
        return false;
    const uint32_t header = *position - start;
    node->encoded.SetView(src, start, header + length);
    node->value.SetView(src, *position, length);
    node->ClearFlags(kModified);
    *contentsLength = length;
    return true;
}

bool ASN1::DecodeIndefinite(const ByteArray& src, uint32_t* position, int depth)
{
    if (!DecodeUntilEnd(src, position, static_cast<uint32_t>(src.GetSize()), depth))
        return false;
    AddFlags(kIndefinite);
    return true;
}

// Reads from the enclosing src, since the extent of the contents is unknown until the end mark is
// met. Nested calls advance the same *position.
bool ASN1::DecodeUntilEnd(const ByteArray& src, uint32_t* position, uint32_t size, int depth)
{
    if (depth > kMaxDepth)
        return false;
    while (*position < size && size - *position >= 2) {
        if (!AppendChildSlot())
            return false;
        ASN1* child = &children[children.GetSize() - 1];
        uint32_t length = 0;
        // Nested indefinite elements recurse through DecodeAt, so the depth grows here. They are
        // split even when depth is -1, because their end cannot be found otherwise.
        if (!DecodeAt(src, position, &length, child, depth + 1)) {
            DropLastChild();
            return false;
        }
        child->ClearFlags(kModified);
        if (child->tag == 0) {
            *position += length;
            break;
        }
        if ((child->tag & kConstructed) && !child->IsIndefinite() && depth != -1 &&
            !child->DecodeChildren(child->GetValue(), depth + 1))
            return false;
        *position += length;
    }
    ClearFlags(kModified);
    AddFlags(kParsed);
    return true;
}

bool ASN1::ParseChildren(int depth)
{
    // DecodeChildren appends, so a node already split is skipped to avoid duplicates. With depth
    // -1 the definite constructed children stay unsplit.
    if (!IsParsed() && (tag & kConstructed) && !DecodeChildren(value, depth))
        return false;
    AddFlags(kParsed);
    ClearFlags(kModified);
    return true;
}

bool ASN1::InsertFront(const void*, int count, Asn1Bytes& buffer)
{
    if (count <= 0)
        return false;
    const long old = buffer.GetSize();
    if (!buffer.SetSize(old + count))
        return false;
    // The ranges overlap when old exceeds count, hence memmove. GetData is called after SetSize,
    // which may have moved the buffer.
    std::memmove(buffer.GetData() + count, buffer.GetData(), static_cast<size_t>(old));
    return true;
}

bool ASN1::Encode(Asn1Bytes& out)
{
    // The stored bytes win here, so an edit to a nested node reaches the output only if its
    // ancestors carry kModified too; whoever makes the edit has to set it.
    if (!IsModified()) {
        // Resizing out would destroy the source if out were the array behind encoded.
        if (encoded.IsEmpty() || &out == encoded.GetArray())
            return false;
        if (!out.SetSize(0) || !out.SetSize(encoded.GetSize()))
            return false;
        std::memcpy(out.GetData(), encoded.GetData(), static_cast<size_t>(encoded.GetSize()));
        return true;
    }
    if (tag == 0) {
        if (!out.SetSize(2))
            return false;
        out[0] = 0;
        out[1] = 0;
        return true;
    }
    if (!out.SetSize(0))
        return false;
    if (children.GetSize() == 0) {
        if (!value.IsEmpty()) {
            if (!out.SetSize(value.GetSize()))
                return false;
            std::memcpy(out.GetData(), value.GetData(), static_cast<size_t>(value.GetSize()));
        }
    } else {
        out.SetSize(0, EncodedSize(false) + 6);
        // For a decoded indefinite node the closing 00 00 comes from the tag 0 child kept in the
        // list; nothing below adds it.
        for (long i = 0; i < children.GetSize(); ++i) {
            Asn1Bytes piece;
            if (!children[i].Encode(piece))
                return false;
            const long at = out.GetSize();
            if (at > INT32_MAX - piece.GetSize() || !out.SetSize(at + piece.GetSize()))
                return false;
            std::memcpy(out.GetData() + at, piece.GetData(), static_cast<size_t>(piece.GetSize()));
        }
    }
    const long n = out.GetSize();
    // 6 is the largest header, so the size passed on by InsertFront cannot overflow.
    if (n > INT32_MAX - 6)
        return false;
    const uint32_t contents = static_cast<uint32_t>(n);
    const uint32_t header = HeaderLength(contents, IsIndefinite());
    if (!InsertFront(nullptr, static_cast<int>(header), out))
        return false;
    out[0] = tag;
    WriteLength(out.GetData() + 1, contents, IsIndefinite());
    return true;
}

int ASN1::EncodedSize(bool withHeader)
{
    // Kept in 64 bits and clamped at the end, since a few large children would overflow an int.
    int64_t n = 0;
    if (children.GetSize() > 0) {
        for (long i = 0; i < children.GetSize(); ++i)
            n += children[i].EncodedSize(true);
    } else if (withHeader) {
        n = value.GetSize();
    }
    if (withHeader)
        n += HeaderLength(n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n), false);
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

// fresh belongs to this method until Attach succeeds, hence the delete on either failure. A
// failure leaves encoded and kModified untouched, so the next accessor tries again.
bool ASN1::Rebuild()
{
    Asn1Bytes* fresh = new (std::nothrow) Asn1Bytes;
    if (fresh == nullptr)
        return false;
    ByteArray built;
    if (!Encode(*fresh) || !built.Attach(fresh)) {
        delete fresh;
        return false;
    }
    encoded = built;
    ClearFlags(kModified);
    return true;
}

ByteArray& ASN1::GetEncoded()
{
    if (IsModified())
        Rebuild();
    return encoded;
}

ByteArray& ASN1::GetValue()
{
    if (!value.IsEmpty() && IsModified())
        Rebuild();
    return value;
}

void ASN1::SetFlags(uint8_t mask, bool on)
{
    if (on)
        AddFlags(mask);
    else
        ClearFlags(mask);
}

bool ASN1::AddChild(const ASN1& child)
{
    AddFlags(kModified);
    // A copy first: child may be one of our own children.
    ASN1 copy(child);
    if (!AppendChildSlot())
        return false;
    children[children.GetSize() - 1] = copy;
    return true;
}

bool ASN1::InsertChild(int index, const ASN1& child)
{
    AddFlags(kModified);
    return children.InsertAt(index, child, 1);
}

ASN1* ASN1::GetChildIfTag(int i, uint8_t wanted)
{
    if (!IsChildIndex(i) || children[i].tag != wanted)
        return nullptr;
    return &children[i];
}

bool ASN1::Equals(ASN1& other)
{
    ByteArray& a = GetEncoded();
    ByteArray& b = other.GetEncoded();
    return !a.IsEmpty() && !b.IsEmpty() && a == b;
}

bool ASN1::EncodedEquals(const ByteArray& bytes)
{
    return GetEncoded() == bytes;
}

bool ASN1::ValueEquals(const ByteArray& bytes) const
{
    return value == bytes;
}

bool ASN1::ValueEqualsBytes(uint32_t length, const uint8_t* bytes) const
{
    return value.Equals(length, bytes);
}

bool ASN1::BytesEqual(const void*, const ByteArray& a, const ByteArray& b)
{
    return a == b;
}

// Unlike ReadLongLength this accepts values with bit 31 set, and it does not compare the length
// with available, so the caller must check that the contents fit. For 82 01 2C *length is 300 and
// *next points behind the 2C.
bool ASN1ReadLength(const uint8_t* p, uint32_t available, uint32_t* length, const uint8_t** next)
{
    if (p == nullptr || available == 0 || length == nullptr || next == nullptr)
        return false;
    if (p[0] <= kIndefiniteLength) {
        *length = p[0] == kIndefiniteLength ? 0 : p[0];
        *next = p + 1;
        return true;
    }
    const uint32_t k = p[0] - 0x80u;
    uint32_t n = 0;
    if (k > 4 || k + 1 > available)
        return false;
    for (uint32_t i = 0; i < k; ++i)
        n = (n << 8) | p[1 + i];
    *length = n;
    *next = p + 1 + k;
    return true;
}
