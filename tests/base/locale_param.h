// A test fixture parameterised over the two locales every conversion must
// work in: the C locale (LANG unset) and C.UTF-8. The locale is set for the
// test and restored afterwards.
#pragma once

#include <clocale>
#include <gtest/gtest.h>
#include <string>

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
