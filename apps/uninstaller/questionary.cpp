/*
 * Collects the answers of the uninstall questionnaire in g_record and g_ticked and posts them as
 * XML. QuestionaryInit comes first: it finds the directories and the product, which
 * QuestionaryEnabled relies on, and resets the ticks. Callers then add reasons by table index and
 * set fields by number, and QuestionaryReadUserName fills in the user name. QuestionarySendReport
 * builds the body from that shared state at the moment it is called, so whatever should appear in
 * the report has to be stored before it.
 */
#include "uninstaller/questionary.h"

#include "base/abort.h"
#include "base/tu_charset.h"
#include "platform/command_runner.h"
#include "qal/qal_socket.h"
#include "runtime/config_loader.h"
#include "runtime/localization.h"
#include "runtime/runtime_services.h"
#include "xml/xml_file.h"
#include "xml/xml_map.h"
#include "xml/xml_path.h"
#include "xml/xml_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const char kSource[] = "Src/lib/misc/questionary";

struct Reason
{
    const wchar_t* code;
    const char* text;
};

// The row number is the index that the public functions take and that g_ticked stores, so text and
// code have to stay on the same row.
const Reason kReasons[kQuestionaryReasonCount] = {
    {L"TRIAL_TEST", "IDUS_QUESTIONARY_TRIAL_TEST|Only used for trial and/or testing"},
    {L"TEMPORARY", "IDUS_QUESTIONARY_TEMPORARY|Uninstalling temporarily and will come back to PELK"},
    {L"UNSATIFY_DETECTION", "IDUS_QUESTIONARY_UNSATIFY_DETECTION|Unsatisfactory detection of threats"},
    {L"AFFECTING_COMPUTER", "IDUS_QUESTIONARY_AFFECTING_COMPUTER|Affecting computer performance"},
    {L"LACK_OF_FEATURES", "IDUS_QUESTIONARY_LACK_OF_FEATURES|Lack of product features"},
    {L"DIFFICULT_NAVIGATION", "IDUS_QUESTIONARY_DIFFICULT_NAVIGATION|Difficult product navigation"},
    {L"COMPLICATED_INSTALLATION",
     "IDUS_QUESTIONARY_COMPLICATED_INSTALLATION|Complicated installation and activation process"},
    {L"RENEWAL_PROCESS", "IDUS_QUESTIONARY_RENEWAL_PROCESS|Renewal process issues"},
    {L"CUSTOMER_SUPPORT", "IDUS_QUESTIONARY_CUSTOMER_SUPPORT|Customer Care issues"},
    {L"PRICE", "IDUS_QUESTIONARY_PRICE|Price - switching to less expensive or free security solution"},
    {L"CHANGE_OS", "IDUS_QUESTIONARY_CHANGE_OS|Changed operating system"},
};

struct ComboReason
{
    const char* text;
    const char* code;
};

const ComboReason kComboReasons[] = {
    {"IDUS_UNINSTALL_QT_COMBO_TEXT2|Update from trial to full version", "ACTUALIZATION"},
    {"IDUS_UNINSTALL_QT_COMBO_TEXT3|I was only evaluating the product", "TEST_PRODUCT"},
    {"IDUS_UNINSTALL_QT_COMBO_TEXT4|Slow performance", "LOW_PERFORMANCE"},
    {"IDUS_UNINSTALL_QT_COMBO_TEXT5|Incompatibility with other applications or instability",
     "INCOMPATIBILITY"},
    {"IDUS_UNINSTALL_QT_COMBO_TEXT6|Awkward usage / not user-friendly interface", "HARD_TO_USE"},
    {"IDUS_UNINSTALL_QT_COMBO_TEXT7|Moved to another security solution", "SWITCH_TO_ANOTHER"},
    {"IDUS_UNINSTALL_QT_COMBO_TEXT8|I am uninstalling ${ProductNameShort} temporarily and plan to install it "
     "again",
     "TEMPORARY"},
    {"IDUS_UNINSTALL_QT_COMBO_TEXT9|None of the listed", "NONE_OF_ABOVE"},
};

UninstallReportRecord g_record;
// Table indexes in the order they were added; a repeated index is kept, takes another slot and
// yields another node in the report.
uint8_t g_ticked[kQuestionaryReasonCount];
uint32_t g_tickedCount = 0;
InstallDirs* g_dirs = nullptr;
ProductTypeInfo* g_product = nullptr;

const wchar_t kReportPath[] = L"SECTION;ID=#02000104\\UNINSTALLREPORTREQUEST";

// Each text row ties a member of the record, by offset and size, to a name in the report; sizes
// come from sizeof, so a resized member needs no change here.
const XmlFieldDesc kReportFields[] = {
    {XML_FIELD_SECTION, nullptr, 0, 0, nullptr, kReportPath, 0, 0},
    {XML_FIELD_TEXT, nullptr, offsetof(UninstallReportRecord, reason), sizeof g_record.reason, "", "Reason",
     0, 0},
    {XML_FIELD_TEXT, nullptr, offsetof(UninstallReportRecord, additionalMessage),
     sizeof g_record.additionalMessage, "", "Additional message", 0, 0},
    {XML_FIELD_TEXT, nullptr, offsetof(UninstallReportRecord, productType), sizeof g_record.productType, "",
     "Product type", 0, 0},
    {XML_FIELD_TEXT, nullptr, offsetof(UninstallReportRecord, productPlatform),
     sizeof g_record.productPlatform, "", "Product platform", 0, 0},
    {XML_FIELD_TEXT, nullptr, offsetof(UninstallReportRecord, productVersion), sizeof g_record.productVersion,
     "", "Product version", 0, 0},
    {XML_FIELD_TEXT, nullptr, offsetof(UninstallReportRecord, username), sizeof g_record.username, "",
     "Username", 0, 0},
    {XML_FIELD_END, nullptr, 0, 0, nullptr, nullptr, 0, 0},
};

const char kRequestHead[] =
    "POST /unregister/ HTTP/1.1\r\nUser-Agent: QSS UninstallReport\r\nHost: %s\r\n"
    "Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7\r\nKeep-Alive: 300\r\n"
    "Connection: keep-alive\r\nContent-Type: application/xml\r\nContent-Length: %zu\r\n\r\n";

InstallDirs* QuietInstallDirs()
{
    return GetInstallDirs(true, nullptr);
}

// Copies at most n bytes of src (and at most size - 1), never ending inside
// a UTF-8 sequence.
template <size_t Size> void CopyField(char (&dst)[Size], const char* src, size_t n = static_cast<size_t>(-1))
{
    size_t len = std::min({std::strlen(src), n, Size - 1});
    // src[len] is the first byte left out. If it is a continuation byte, the cut is inside a
    // character and moves back to its lead byte: with room for one byte of C3 A9, A9 is left out,
    // so len falls from 1 to 0.
    if (len < std::strlen(src))
        while (len > 0 && (static_cast<unsigned char>(src[len]) & 0xC0) == 0x80)
            --len;
    std::memcpy(dst, src, len);
    dst[len] = 0;
}

// The version is the last word of the daemon's first line.
std::string DaemonVersion(const char* daemonDirectory)
{
    std::string daemon = std::string(daemonDirectory) + "/pelks_daemon";
    std::string option = "--version";
    char* argv[] = {daemon.data(), option.data(), nullptr};
    uu_buffer* out = nullptr;
    int rc = RunCmd7(argv, nullptr, &out, nullptr, QuestionarySeam.versionTimeoutSeconds, nullptr, nullptr);
    char line[1024] = {};
    if (rc >= 0 && out != nullptr) {
        size_t n = std::min(uu_buffer_length(out), sizeof line - 1);
        std::memcpy(line, uu_buffer_data(out), n);
        line[n] = 0;
    }
    // Freed outside the check above, so a buffer handed back by a failed run is released too.
    if (out != nullptr)
        uu_buffer_free(out);
    TruncateAtLineEnd(line);
    // A line such as "daemon 4.0.1" gives "4.0.1"; a line without a space, one that ends in a
    // space, and the empty line after a failed run all give the fallback.
    const char* blank = std::strrchr(line, ' ');
    if (blank == nullptr || blank[1] == 0)
        return "Unknown version";
    return blank + 1;
}

// The body without its NUL, or empty when the document cannot be built.
std::string ReportBody()
{
    XmlDocument* doc = XmlCreateDocument(0);
    if (doc == nullptr)
        return {};
    std::string body;
    _XML_NODE* root = XmlCreateRoot(doc, L"UNINSTALLREPORT");
    _XML_NODE* section = nullptr;
    if (root != nullptr && XmlMapWrite(kReportFields, &g_record, nullptr, doc, nullptr, true))
        section = XmlFindPath(doc, nullptr, kReportPath, XML_PATH_FIND, 0);
    bool ok = section != nullptr;
    // ok stops the loop at the first failure, and the body then stays empty, so a partial list of
    // reasons is never sent.
    for (uint32_t i = 0; ok && i < g_tickedCount; ++i) {
        _XML_NODE* node = XmlAddChild(doc, section, L"NODE");
        ok = node != nullptr && XmlSetAttribute(doc, node, L"NAME", L"Reason") == 0 &&
             XmlSetAttribute(doc, node, L"VALUE", kReasons[g_ticked[i]].code) == 0 &&
             XmlSetAttribute(doc, node, L"TYPE", L"STRING") == 0;
    }
    uint32_t size = 0;
    // The first call has no buffer and only reports the needed size, NUL included, with the result
    // 2. A size of 501 thus means a 502-byte buffer and a body of 500 bytes; a size of 1 would be
    // an empty text.
    if (ok && XmlWriteToBuffer(doc, root, nullptr, &size) == 2 && size > 1) {
        std::vector<char> text(size + 1);
        uint32_t capacity = size + 1;
        if (XmlWriteToBuffer(doc, root, text.data(), &capacity) == 0)
            body.assign(text.data(), size - 1);
    }
    XmlFreeDocument(doc);
    return body;
}

// The first IPv4 address: the socket is an IPv4 one.
const QalAddrInfo* FirstIPv4(const QalAddrInfo* list)
{
    for (const QalAddrInfo* a = list; a != nullptr; a = QalAddrNext(a))
        if (QalAddrFamily(a) == static_cast<int32_t>(QAL_SOCK_IPV4))
            return a;
    return nullptr;
}

} // namespace

// Values go by position. The host choice in QuestionarySendReport takes a remainder by 4 and so
// depends on the length of the host list.
QuestionarySeams QuestionarySeam = {
    QuietInstallDirs,
    LoadInstalledProductInfo,
    10,
    {"uninstall-report-1.pelk.example", "uninstall-report-2.pelk.example", "uninstall-report-3.pelk.example",
     "uninstall-report-4.pelk.example"},
    80,
    10000,
};

// On -1 the record is left as it was, and QuestionaryEnabled answers false because g_product is
// null. On success the reason, the message and the user name are not touched.
int QuestionaryInit()
{
    g_tickedCount = 0;
    g_dirs = QuestionarySeam.installDirs();
    g_product = g_dirs != nullptr ? QuestionarySeam.installedProduct(g_dirs) : nullptr;
    if (g_dirs == nullptr || g_product == nullptr)
        return -1;

    const char* code = g_product->product_code;
    // Splits at the first underscore: "AB_CD_EF" gives the type "AB" and the platform "CD_EF".
    const char* underscore = std::strchr(code, '_');
    if (underscore == nullptr) {
        QuestionarySetField(3, "Unknown product type");
        QuestionarySetField(5, "Unknown product platform");
    } else {
        CopyField(g_record.productType, code, static_cast<size_t>(underscore - code));
        QuestionarySetField(5, underscore + 1);
    }
    QuestionarySetField(6, DaemonVersion(g_dirs->path[kInstallDirSbin]).c_str());
    return 0;
}

bool QuestionaryEnabled()
{
    return g_product != nullptr && g_product->questionnaire_enabled != 0;
}

uint32_t QuestionaryReasonCount()
{
    return kQuestionaryReasonCount;
}

const char* QuestionaryReasonText(uint8_t index)
{
    return index < kQuestionaryReasonCount ? LocalizedCString(kReasons[index].text) : nullptr;
}

const wchar_t* QuestionaryReasonCode(uint8_t index)
{
    return index < kQuestionaryReasonCount ? kReasons[index].code : nullptr;
}

// The count is checked before the write, so g_ticked is not overrun: the eleventh entry goes into
// slot 10 and the next one stops at the check.
void QuestionaryAddReason(uint8_t index)
{
    // An index outside the table would name no code in the report.
    if (g_tickedCount >= kQuestionaryReasonCount || index >= kQuestionaryReasonCount)
        AbortCheck(kSource, 228);
    g_ticked[g_tickedCount++] = index;
}

int QuestionarySetField(int field, const char* text)
{
    switch (field) {
    case 1:
        if (text == nullptr || text[0] == 0) {
            CopyField(g_record.reason, "NONE_OF_ABOVE");
            break;
        }
        // The text to match is the localised one, so each row is localised before comparing. The
        // inner break leaves only the loop; text matching no row keeps the reason stored earlier.
        for (const ComboReason& combo : kComboReasons) {
            const char* localized = LocalizedCString(combo.text);
            if (localized != nullptr && std::strcmp(localized, text) == 0) {
                CopyField(g_record.reason, combo.code);
                break;
            }
        }
        break;
    case 2:
        CopyField(g_record.additionalMessage, text != nullptr ? text : "");
        break;
    case 3:
        CopyField(g_record.productType, text != nullptr ? text : "");
        break;
    case 4:
        break;
    case 5:
        CopyField(g_record.productPlatform, text != nullptr ? text : "");
        break;
    case 6:
        CopyField(g_record.productVersion, text != nullptr ? text : "");
        break;
    case 7:
        CopyField(g_record.username, text != nullptr ? text : "");
        break;
    default:
        AbortCheck(kSource, 217);
    }
    return 0;
}

int QuestionaryReadUserName()
{
    std::string name;
    // Falls back to its own lookup, so this also works before QuestionaryInit has run.
    InstallDirs* dirs = g_dirs != nullptr ? g_dirs : QuestionarySeam.installDirs();
    ConfigTree* tree = nullptr;
    if (dirs != nullptr) {
        std::string path = std::string(dirs->path[kInstallDirEtc]) + "/pelks.cfg";
        tree = ConfigLoadFile(path.c_str(), "abc", nullptr, true, nullptr);
    }
    if (tree != nullptr) {
        auto* section = static_cast<ConfigSection*>(ListFindData(tree, "global", ConfigSectionNameCompare));
        auto* var =
            section != nullptr
                ? static_cast<Variable*>(ListFindData(section, "av_update_username", VariableNameCompare))
                : nullptr;
        // A missing section or variable leaves the name empty; a variable that is not a string, or
        // has no text, gives "Unknown user".
        if (var != nullptr) {
            const char* text = VariableIsType(VARIABLE_STRING, var) ? VariableGetString(var) : nullptr;
            name = text != nullptr ? text : "Unknown user";
        }
        // name holds its own copy of the text, so the tree can go before the field is set.
        ListDestroy(tree);
    }
    QuestionarySetField(7, name.c_str());
    return 0;
}

void QuestionarySendReport()
{
    srand(static_cast<unsigned>(time(nullptr)));
    std::string body = ReportBody();
    if (body.empty())
        return;
    const char* host = QuestionarySeam.reportHosts[rand() % 4];
    char head[512];
    int n = snprintf(head, sizeof head, kRequestHead, host, body.size());
    // snprintf returns the length it would have needed, so 512 or more means a cut head, which is
    // not sent.
    if (n < 0 || static_cast<size_t>(n) >= sizeof head)
        return;

    int sock = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
    if (sock < 0)
        return;
    QalAddrInfo* addresses = QalResolve(host, QuestionarySeam.reportPort, 0);
    const QalAddrInfo* address = FirstIPv4(addresses);
    bool connected =
        address != nullptr && QalSocketConnectTimed(sock, address, QuestionarySeam.reportTimeoutMs) == 0;
    // address points into this list, so the list is freed only after the connection attempt.
    if (addresses != nullptr)
        QalAddrFree(addresses);
    // The body follows only when the whole head went out. With the default limit the connection
    // and the two sends can take up to 10 seconds each, 30 in all, besides resolving the host.
    if (connected && QalSocketSendAllTimed(sock, head, n, 0, QuestionarySeam.reportTimeoutMs) == n)
        QalSocketSendAllTimed(sock, body.data(), static_cast<int32_t>(body.size()), 0,
                              QuestionarySeam.reportTimeoutMs);
    QalSocketClose(sock);
}

// The pointer is to the live record, so later changes show through it.
const UninstallReportRecord* QuestionaryRecord()
{
    return &g_record;
}
