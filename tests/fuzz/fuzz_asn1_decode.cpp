// Any bytes decode or are refused, both ways; a decoded tree rebuilt from its
// nodes decodes to the same tree, and rebuilding that gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/asn1_node.h"

namespace {

void Touch(ASN1& node)
{
    node.SetFlags(ASN1::kModified, true);
    for (int i = 0; i < node.GetChildCount(); ++i)
        Touch(*node.GetChild(i));
}

// Tags, forms and child counts everywhere; contents of primitive leaves. An
// end-of-contents element is written as 00 00 whatever it held.
bool SameTree(ASN1& a, ASN1& b)
{
    if (a.GetTag() != b.GetTag())
        return false;
    if (a.GetTag() == 0)
        return true;
    if (a.IsIndefinite() != b.IsIndefinite() || a.GetChildCount() != b.GetChildCount())
        return false;
    if (a.GetChildCount() == 0 && !(a.GetTag() & 0x20) && a.GetTag() != 0) {
        ByteArray& va = a.GetValue();
        ByteArray& vb = b.GetValue();
        if (!(va.IsEmpty() && vb.IsEmpty()) && !(va == vb))
            return false;
    }
    for (int i = 0; i < a.GetChildCount(); ++i)
        if (!SameTree(*a.GetChild(i), *b.GetChild(i)))
            return false;
    return true;
}

ByteArray Rebuilt(ASN1& node)
{
    Touch(node);
    ByteArray out;
    ByteArray& enc = node.GetEncoded();
    if (!enc.IsEmpty())
        out.DeepCopy(enc);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    ByteArray input;
    input.Assign(static_cast<long>(size), data);
    for (bool recursive : {true, false}) {
        CountedPtr<ASN1> first = ASN1::Decode(input, recursive);
        if (!first)
            continue;
        if (!recursive)
            continue;
        CountedPtr<ASN1> reference = ASN1::Decode(input, true);
        ByteArray once = Rebuilt(*first);
        if (once.IsEmpty())
            continue;
        CountedPtr<ASN1> second = ASN1::Decode(once, true);
        if (!second || !SameTree(*reference, *second))
            __builtin_trap();
        ByteArray twice = Rebuilt(*second);
        if (!(once == twice))
            __builtin_trap();
    }
    return 0;
}
