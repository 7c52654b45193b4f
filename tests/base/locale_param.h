// A test fixture parameterised over the two locales every conversion must
// work in: the C locale (LANG unset) and C.UTF-8. The locale is set for the
// test and restored afterwards. ScopedLocale switches the character
// classification of one test in the same way.
#pragma once

#include <clocale>
#include <gtest/gtest.h>
#include <string>

class ScopedLocale
{
public:
    explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr))
    {
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_;
};

class LocaleParamTest : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        saved_ = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr) << "locale " << GetParam() << " is missing";
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

    bool Utf8() const { return std::string(GetParam()) != "C"; }

private:
    std::string saved_;
};

inline std::string LocaleParamName(const ::testing::TestParamInfo<const char*>& info)
{
    return std::string(info.param) == "C" ? "CLocale" : "Utf8Locale";
}

#define INSTANTIATE_LOCALES(Fixture)                                                                         \
    INSTANTIATE_TEST_SUITE_P(Locales, Fixture, ::testing::Values("C", "C.UTF-8"), LocaleParamName)
