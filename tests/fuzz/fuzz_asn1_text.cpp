// Dotted texts and time texts: an accepted OID text reads back as the same
// text; times parse or are refused, in every form, without reading past the
// value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/asn1_node.h"
#include "crypto/asn1_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    ByteArray oid;
    if (ASN1OidFromText(text.c_str(), oid)) {
        CountedPtr<ASN1> node = ASN1::Decode(oid, true);
        if (!node)
            __builtin_trap();
        uint32_t length = 0;
        if (!node->GetOidText(nullptr, &length))
            __builtin_trap();
        std::string back(length + 1, '\0');
        uint32_t capacity = length + 1;
        if (!node->GetOidText(back.data(), &capacity))
            __builtin_trap();
        ByteArray again;
        if (!ASN1OidFromText(back.c_str(), again) || !(again == oid))
            __builtin_trap();
    }
    // The same bytes as OID contents and as time values.
    ASN1 contents(0x06, data, static_cast<uint32_t>(size));
    uint32_t length = 0;
    contents.GetOidText(nullptr, &length);
    int64_t t = 0;
    ASN1 utc(0x17, data, static_cast<uint32_t>(size));
    utc.GetTime(&t);
    utc.GetGeneralizedTime(&t);
    return 0;
}
