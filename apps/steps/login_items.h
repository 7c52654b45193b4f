// Adding a program to, or removing it from, the login items: the current
// user's session list or the global list of all users. Failures are reported
// with NSLog.
#pragma once

#include <string>

struct LSSharedFileListImpl;

class LoginItems
{
public:
    // The system's lists.
    LoginItems() = default;
    // Lists kept in the given folders instead, as tests use them.
    LoginItems(std::string globalFolder, std::string sessionFolder);

    // enabled adds `path` (at the first place or the last), otherwise the
    // first item that resolves to it is removed. 0 done (also when there was
    // nothing to remove), 1 failed.
    int makeStartupAtLoginEnabled(const char* path, bool enabled, bool globalList, bool makeItFirstItem);
    // Whether the session list holds an item that resolves to `path`.
    bool isStartupAtLoginEnabled(const char* path);

private:
    LSSharedFileListImpl* OpenList(bool globalList) const;

    std::string globalFolder_;
    std::string sessionFolder_;
};
