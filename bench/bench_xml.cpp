// XML documents beside expat and libxml2 on the same generated configuration
// document (about 36 MB): parsing, writing the tree back, and building
// sections of NODE elements at two sizes (ten times the input must take at
// most twelve times the time: the "ratio" counter of BM_BuildTenTimes).
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <string>
#include <vector>

#include "peer_ratio.h"
#include "xml/xml_document.h"
#include "xml/xml_file.h"
#include "xml/xml_text.h"

namespace {

constexpr int kSections = 60000;
constexpr int kNodesPerSection = 10;

// SECTION elements with an ID, each holding NODE elements as the settings of
// a configuration document do; `sections` of them under the root. Answers are
// not checked here: only memory running out could fail a call, and the parse
// benchmark reports a text that does not parse.
XmlDocument* BuildConfig(int sections)
{
    XmlDocument* doc = XmlCreateDocument(0);
    _XML_NODE* root = XmlCreateRoot(doc, L"PELK");
    for (int s = 0; s < sections; ++s) {
        _XML_NODE* section = XmlAddChild(doc, root, L"SECTION");
        (void)XmlSetAttribute(doc, section, L"ID", std::to_wstring(2000000 + s).c_str());
        _XML_NODE* settings = XmlAddChild(doc, section, L"SETTINGS");
        for (int n = 0; n < kNodesPerSection; ++n) {
            _XML_NODE* node = XmlAddChild(doc, settings, L"NODE");
            (void)XmlSetAttribute(doc, node, L"NAME", (L"Setting" + std::to_wstring(n)).c_str());
            (void)XmlSetAttribute(doc, node, L"VALUE", n % 2 ? L"Some text &amp; more" : L"FF00");
            (void)XmlSetAttribute(doc, node, L"TYPE", n % 2 ? L"STRING" : L"DWORD");
        }
    }
    return doc;
}

const std::string& ConfigText()
{
    static const std::string text = [] {
        XmlDocument* doc = BuildConfig(kSections);
        uint32_t size = 0;
        (void)XmlWriteToBuffer(doc, XmlGetRoot(doc), nullptr, &size); // as in BuildConfig
        std::string t(size, '\0');
        (void)XmlWriteToBuffer(doc, XmlGetRoot(doc), t.data(), &size);
        t.resize(size - 1);
        XmlFreeDocument(doc);
        return t;
    }();
    return text;
}

void BM_XmlParse(benchmark::State& state)
{
    const std::string& text = ConfigText();
    for (auto _ : state) {
        XmlDocument* doc = XmlCreateDocument(0);
        if (XmlParseMemory(doc, text.data(), text.size()) != XML_OK)
            state.SkipWithError("does not parse");
        XmlFreeDocument(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XmlParse)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ExpatParse(benchmark::State& state)
{
    const std::string& text = ConfigText();
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("expat refuses the text");
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatParse)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Libxml2Parse(benchmark::State& state)
{
    const std::string& text = ConfigText();
    for (auto _ : state) {
        xmlDocPtr doc =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_HUGE);
        if (doc == nullptr)
            state.SkipWithError("libxml2 refuses the text");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Libxml2Parse)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Writing the tree back, beside libxml2 dumping its tree of the same text in
// the same rounds.
void BM_XmlWrite(benchmark::State& state)
{
    const std::string& text = ConfigText();
    XmlDocument* doc = XmlCreateDocument(0);
    (void)XmlParseMemory(doc, text.data(), text.size()); // as in BuildConfig
    xmlDocPtr peerDoc =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_HUGE);
    std::vector<char> out(text.size() + 1);
    bool written = true;
    PairedRates(
        state, text.size(),
        [&] {
            uint32_t size = static_cast<uint32_t>(out.size());
            written = XmlWriteToBuffer(doc, XmlGetRoot(doc), out.data(), &size) == XML_OK && written;
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            xmlChar* dumped = nullptr;
            int size = 0;
            xmlDocDumpMemory(peerDoc, &dumped, &size);
            benchmark::DoNotOptimize(dumped);
            xmlFree(dumped);
        });
    if (!written)
        state.SkipWithError("does not write");
    xmlFreeDoc(peerDoc);
    XmlFreeDocument(doc);
}
BENCHMARK(BM_XmlWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 2,000 and 20,000 sections built back to back in each round; the
// comparison's "ours" is the larger build, its "peer" the smaller one.
void BM_BuildTenTimes(benchmark::State& state)
{
    PairTimes times = TimeBesidePeer(
        state, [] { XmlFreeDocument(BuildConfig(20000)); }, [] { XmlFreeDocument(BuildConfig(2000)); });
    state.counters["large_ms"] = times.oursMs;
    state.counters["small_ms"] = times.peerMs;
    state.counters["ratio"] = times.peerMs > 0 ? times.oursMs / times.peerMs : 0;
}
BENCHMARK(BM_BuildTenTimes)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    return RunWithPeers(
        argc, argv,
        {
            {"parse vs expat", "BM_XmlParse/min_time:3.000", "BM_ExpatParse/min_time:3.000", 1.0},
            {"parse vs libxml2", "BM_XmlParse/min_time:3.000", "BM_Libxml2Parse/min_time:3.000", 2.0},
            {"write vs libxml2", "BM_XmlWrite/min_time:3.000/manual_time",
             "BM_XmlWrite/min_time:3.000/manual_time#peer", 1.5},
        });
}
