// QAL32_COMM documents of arbitrary text: every getter on every NODE and a
// merge into a fresh document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xml/xml_comm.h"
#include "xml/xml_document.h"

namespace {

// The answers are not checked: a getter may fail on any input, only a crash or
// a leak is a finding.
void ReadAll(XmlDocument* doc, _XML_NODE* set, int depth)
{
    uintptr_t cursor = 0;
    wchar_t name[64];
    uint32_t type = 0;
    _XML_NODE* node = nullptr;
    while (CommFindNodeEx(doc, set, nullptr, &cursor, name, 64, &type, &node)) {
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        (void)CommGetDword(doc, set, name, &u32);
        (void)CommGetUlonglong(doc, set, name, &u64);
        for (uint32_t room : {0u, 1u, 3u, 64u}) {
            std::vector<char> text(room);
            uint32_t size = room;
            (void)CommGetString(doc, set, name, room ? text.data() : nullptr, &size);
            size = room;
            (void)CommGetPass(doc, set, name, room ? text.data() : nullptr, &size);
            std::vector<uint8_t> bytes(room);
            size = room;
            (void)CommGetBinary(doc, set, name, room ? bytes.data() : nullptr, &size);
            std::vector<uint8_t> any(room + 8);
            size = room;
            (void)CommGetValue(doc, set, name, &type, any.data(), &size);
            std::vector<wchar_t> raw(room);
            size = room;
            (void)CommGetValueText(doc, set, name, &type, room ? raw.data() : nullptr, &size);
        }
        if (type == COMM_TYPE_SUBNODE && depth < 8)
            ReadAll(doc, node, depth + 1);
    }
    (void)CommHasNode(doc, set, L"a*");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> text(data + 1, data + size);
    wchar_t name[32];
    CommHandle* h = CommOpen(text.data(), text.size(), name, 32, data[0] & 1);
    if (h == nullptr)
        return 0;
    ReadAll(h->doc, h->data, 0);
    CommHandle* dst = CommCreate(L"merged", 1);
    if (dst != nullptr) {
        // As for the getters, only a crash or a leak counts.
        (void)CommMerge(dst->doc, dst->data, h->doc, h->data, data[0] & 2, data[0] & 4, data[0] & 8,
                        data[0] & 16);
        uint32_t out = 0;
        (void)CommSerialize(dst, nullptr, &out);
        CommClose(dst);
    }
    (void)CommMerge(h->doc, h->data, h->doc, h->data, 1, 1, 1, 1);
    CommClose(h);
    return 0;
}
