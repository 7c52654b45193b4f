// Death tests of allocation failure: the child re-executes the test binary,
// so the allocator option set here lets an oversized request fail instead of
// being reported by the sanitizer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class OomChild
{
public:
    OomChild() : asan_("ASAN_OPTIONS"), tsan_("TSAN_OPTIONS")
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

private:
    // Adds the option to one sanitizer's variable and restores it afterwards.
    class Option
    {
    public:
        explicit Option(const char* name) : name_(name)
        {
            const char* old = std::getenv(name);
            had_ = old != nullptr;
            saved_ = had_ ? old : "";
            setenv(name, ((saved_.empty() ? "" : saved_ + ":") + "allocator_may_return_null=1").c_str(), 1);
        }
        ~Option()
        {
            if (had_)
                setenv(name_, saved_.c_str(), 1);
            else
                unsetenv(name_);
        }
        Option(const Option&) = delete;
        Option& operator=(const Option&) = delete;

    private:
        const char* name_;
        std::string saved_;
        bool had_;
    };

    Option asan_;
    Option tsan_;
};
