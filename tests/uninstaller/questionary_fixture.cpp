/*
 * Builds a throwaway product under /tmp and points the questionnaire at it through the global
 * QuestionarySeam. The constructor saves the seam and replaces its functions, timeouts and hosts;
 * the destructor puts it back and deletes the tree. The replaced functions take their answers from
 * two global pointers, so two fixtures must not overlap. A loopback listener collects a sent
 * report, and ReportNodes parses its body back into strings a test can compare.
 */
#include "uninstaller/questionary_fixture.h"

#include "base/tu_charset.h"
#include "xml/xml_file.h"
#include "xml/xml_heap.h"
#include "xml/xml_path.h"
#include "xml/xml_text.h"

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Both pointers are looked up at every call, so a test can set one to null halfway to take the
// directories or the record away.
InstallDirs* g_fixtureDirs = nullptr;
ProductTypeInfo* g_fixtureProduct = nullptr;

namespace {

InstallDirs* FixtureDirs()
{
    return g_fixtureDirs;
}

ProductTypeInfo* FixtureProduct(const InstallDirs*)
{
    return g_fixtureProduct;
}

// Timeout and poll error both read as false. On a listening socket, readable means that a
// connection is waiting to be accepted.
bool WaitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

} // namespace

std::string Narrow(const wchar_t* text)
{
    if (text == nullptr)
        return "";
    std::string out(TuWcsUtf8Size(text) + 1, '\0');
    TuWcsToUtf8(text, out.data(), out.size());
    // Cuts at the first NUL, so the spare byte added for the terminator never shows in the result.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::vector<std::string> ReportNodes(const std::string& body, std::string* rootName)
{
    std::vector<std::string> out;
    XmlDocument* doc = XmlCreateDocument(0);
    // A body that does not parse gives an empty list and leaves rootName untouched.
    if (XmlParseMemory(doc, body.data(), body.size()) != 0) {
        XmlFreeDocument(doc);
        return out;
    }
    _XML_NODE* root = XmlGetRoot(doc);
    *rootName = root != nullptr ? Narrow(root->name) : "";
    _XML_NODE* section =
        XmlFindPath(doc, nullptr, L"SECTION;ID=#02000104\\UNINSTALLREPORTREQUEST", XML_PATH_FIND, 0);
    uintptr_t cursor = 0;
    for (_XML_NODE* n = section != nullptr ? XmlNextChildElement(section, &cursor) : nullptr; n != nullptr;
         n = XmlNextChildElement(section, &cursor)) {
        wchar_t* name = XmlGetAttributeAlloc(doc, n, L"NAME");
        wchar_t* value = XmlGetAttributeAlloc(doc, n, L"VALUE");
        wchar_t* type = XmlGetAttributeAlloc(doc, n, L"TYPE");
        out.push_back(Narrow(n->name) + ":" + Narrow(name) + "=" + Narrow(value) + ":" + Narrow(type));
        XmlFree(name);
        XmlFree(value);
        XmlFree(type);
    }
    XmlFreeDocument(doc);
    return out;
}

QuestionaryProduct::QuestionaryProduct() : saved_(QuestionarySeam)
{
    char pattern[] = "/tmp/pelks-product-XXXXXX";
    if (mkdtemp(pattern) != nullptr)
        root = pattern;
    // Gives each entry a distinct path first; the two directories the tests use are then
    // overwritten with fixed names and are the two created on disk.
    for (int i = 0; i < kInstallDirCount; ++i) {
        dirs.path[i] = paths_[i];
        snprintf(paths_[i], kInstallDirSize, "%s/dir%d", root.c_str(), i);
    }
    snprintf(paths_[kInstallDirSbin], kInstallDirSize, "%s/sbin", root.c_str());
    snprintf(paths_[kInstallDirEtc], kInstallDirSize, "%s/etc", root.c_str());
    mkdir(paths_[kInstallDirSbin], 0755);
    mkdir(paths_[kInstallDirEtc], 0755);
    SetCode("qav_mac");
    // The record lives for the process; each test starts from a new one.
    *const_cast<UninstallReportRecord*>(QuestionaryRecord()) = {};
    g_fixtureDirs = &dirs;
    g_fixtureProduct = &product;
    QuestionarySeam.installDirs = FixtureDirs;
    QuestionarySeam.installedProduct = FixtureProduct;
    QuestionarySeam.versionTimeoutSeconds = 10;
    QuestionarySeam.reportTimeoutMs = 10000;
    // Cannot be looked up: nothing leaves the test by accident.
    PointReportAt(std::string(64, 'n') + ".invalid", 80);
}

QuestionaryProduct::~QuestionaryProduct()
{
    // Also undoes what the test itself changed, and drops the host pointers into host_ before that
    // string is destroyed.
    QuestionarySeam = saved_;
    g_fixtureDirs = nullptr;
    g_fixtureProduct = nullptr;
    if (!root.empty()) {
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
}

void QuestionaryProduct::Daemon(const std::string& script)
{
    Put("sbin/pelks_daemon", "#!/bin/sh\n" + script + "\n");
    chmod(DaemonPath().c_str(), 0755);
}

void QuestionaryProduct::Put(const std::string& relative, const std::string& content)
{
    // The stream creates no folders, so the parent directory must exist already.
    std::ofstream(root + "/" + relative, std::ios::trunc) << content;
}

void QuestionaryProduct::SetCode(const char* code)
{
    snprintf(product.product_code, sizeof product.product_code, "%s", code);
}

void QuestionaryProduct::PointReportAt(const std::string& host, int port)
{
    // The seam holds bare pointers, so the text is kept in a member and the pointers are taken
    // after the assignment, which may move the buffer.
    host_ = host;
    for (const char*& h : QuestionarySeam.reportHosts)
        h = host_.c_str();
    QuestionarySeam.reportPort = port;
}

Listener::Listener()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the system pick a free one, which getsockname can report once bind has run.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The backlog lets a client connect and write before accept is called, so a test can send
    // first and read afterwards on one thread.
    EXPECT_EQ(listen(fd_, 4), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
}

Listener::~Listener()
{
    if (fd_ >= 0)
        close(fd_);
}

std::string Listener::AcceptAndReadAll()
{
    std::string out;
    if (!WaitReadable(fd_, 10000))
        return out;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0)
        return out;
    char buffer[4096];
    // The ten seconds start again for each read; on silence, error or end of stream the bytes
    // gathered so far are returned.
    while (WaitReadable(c, 10000)) {
        ssize_t n = read(c, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(c);
    return out;
}

bool Listener::HasAnotherConnection()
{
    return WaitReadable(fd_, 0);
}
