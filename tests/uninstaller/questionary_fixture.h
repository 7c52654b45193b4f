// An installed product for the questionnaire: install directories below a
// throwaway root, a scripted daemon, a product record, and a loopback
// listener standing for the report endpoint.
#pragma once

#include "runtime/localization.h"
#include "uninstaller/questionary.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

extern InstallDirs* g_fixtureDirs;
extern ProductTypeInfo* g_fixtureProduct;

std::string Narrow(const wchar_t* text);
// The NODE elements of a report body's section as "element:NAME=VALUE:TYPE",
// in document order; rootName receives the root's name.
std::vector<std::string> ReportNodes(const std::string& body, std::string* rootName);

// Points the questionnaire at itself for its lifetime; the seams come back
// afterwards. Reports go nowhere until PointReportAt.
class QuestionaryProduct
{
public:
    QuestionaryProduct();
    ~QuestionaryProduct();
    QuestionaryProduct(const QuestionaryProduct&) = delete;
    QuestionaryProduct& operator=(const QuestionaryProduct&) = delete;

    std::string DaemonPath() const { return root + "/sbin/pelks_daemon"; }
    // sbin/pelks_daemon as a shell script.
    void Daemon(const std::string& script);
    void Put(const std::string& relative, const std::string& content);
    void SetCode(const char* code);
    // All four endpoints become host:port.
    void PointReportAt(const std::string& host, int port);

    std::string root;
    ProductTypeInfo product{};
    InstallDirs dirs{};

private:
    char paths_[kInstallDirCount][kInstallDirSize] = {};
    QuestionarySeams saved_;
    std::string host_;
};

class QuestionaryFixture : public ::testing::Test, public QuestionaryProduct
{
};

// Listens on 127.0.0.1 at a free port, never answering.
class Listener
{
public:
    Listener();
    ~Listener();
    int port() const { return port_; }
    // The bytes of the next connection until the peer closes it; empty when
    // none comes within ten seconds.
    std::string AcceptAndReadAll();
    bool HasAnotherConnection();

private:
    int fd_ = -1;
    int port_ = 0;
};
