// The Uninstaller's privileged step runner: asks once for the administrator
// right, runs the step programs with it one after another and judges each by
// its answer, and names the phase that runs. Main thread only; a step blocks
// the caller until its output ends.
#pragma once

#include "mac/authorization.h"
#include "platform/uu_buffer.h"

#include <string>

class UninstallerHelper
{
public:
    UninstallerHelper();
    ~UninstallerHelper();
    UninstallerHelper(const UninstallerHelper&) = delete;
    UninstallerHelper& operator=(const UninstallerHelper&) = delete;

    enum AuthorizeResult
    {
        kAuthorized = 0,
        kNoReference = 1,
        kNotGranted = 2, // *err holds the status
        kCancelled = 3,
    };
    enum CheckResult
    {
        kAnswerOk = 0,
        kNotRun = 2,
        kBadAnswer = 4, // the authorization is freed
    };

    // The step programs unstep1..unstepN, run as phases 1..N; phase 0
    // configures and phase N + 1 is the end. Each step moves the progress
    // bar (0..100) by the same whole share.
    static constexpr int kStepCount = 7;
    static constexpr int kLastPhase = kStepCount + 1;
    static constexpr int kStepPercent = 100 / kStepCount;

    void Free();
    int Authorize(int* err);
    // Moves to the next phase: true once all the steps are done.
    bool End();
    // The count of output bytes read, or -1 when the tool could not be
    // started or its output not read.
    int Execute(const char* tool, char** args, uu_buffer* output);
    int ExecuteCheck(const char* tool, char** args);
    int NextUNSTEP(const char* baseFolder);
    int ExecutePRESTEP(const char* baseFolder, int n, char* configPath);
    void Reset() { myPhase = 0; }
    int currentPhasePercent() const { return kStepPercent; }
    int currentPhase() const { return myPhase; }
    // Empty (nil) outside phases 0 to kLastPhase.
    std::string currentPhaseString() const;
    bool isAuthorized() const { return myAuthorizationRef != nullptr; }

    // The folder that holds the installed product's Uninstaller.app, or
    // NULL; the caller frees it. findUninstallerIn looks below base.
    static char* findUninstaller();
    static char* findUninstallerIn(const char* base);

private:
    AuthorizationRef myAuthorizationRef = nullptr;
    int myPhase = 0;
};
