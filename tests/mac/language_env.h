// Sets the language variables (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) for one
// scope, the others unset, and restores them afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

using LanguageVars = std::map<std::string, std::string>;

// The constructor saves and unsets the known names before it sets the given ones; the destructor
// puts the saved state back. Names passed in must come from kNames, as others would be set but not
// restored.
class LanguageEnv
{
public:
    explicit LanguageEnv(const LanguageVars& values)
    {
        for (const char* name : kNames) {
            // A variable that was unset gets no entry, which tells the destructor to unset it
            // again.
            if (const char* old = getenv(name))
                saved_[name] = old;
            unsetenv(name);
        }
        for (const auto& [name, value] : values)
            setenv(name.c_str(), value.c_str(), 1);
    }
    ~LanguageEnv()
    {
        for (const char* name : kNames) {
            auto it = saved_.find(name);
            if (it == saved_.end())
                unsetenv(name);
            else
                setenv(name, it->second.c_str(), 1);
        }
    }
    LanguageEnv(const LanguageEnv&) = delete;
    LanguageEnv& operator=(const LanguageEnv&) = delete;

private:
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    LanguageVars saved_;
};
