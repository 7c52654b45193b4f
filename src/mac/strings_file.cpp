/*
 * Decodes the bytes of a string table to UTF-16 and splits the text into key and value pairs.
 * StringsFileRead loads a regular file and passes its bytes to StringsFileParse, which decodes all
 * of them before a Parser walks the text once from front to back. Pairs enter the caller's table
 * as they are completed, so a syntax error keeps the earlier ones, while a decoding error adds
 * nothing.
 */
#include "mac/strings_file.h"
#include "base/small_io.h"
#include "mac/utf8_decode.h"

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decodes the whole text to UTF-16 units; UTF-16 keeps unpaired surrogates as
// they are, UTF-8 must be well formed.
bool DecodeText(const uint8_t* data, size_t size, std::u16string* out)
{
    // The first two bytes choose the byte order: after FF FE the bytes 41 00 give 0x0041, after FE
    // FF the bytes 00 41 do. Text without either mark is taken as UTF-8.
    if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        bool little = data[0] == 0xFF;
        // An even size keeps data[i + 1] inside the buffer in the loop below.
        if (size % 2 != 0)
            return false;
        out->reserve(size / 2);
        for (size_t i = 2; i < size; i += 2)
            out->push_back(little ? static_cast<char16_t>(data[i] | data[i + 1] << 8)
                                  : static_cast<char16_t>(data[i] << 8 | data[i + 1]));
        return true;
    }
    size_t skip = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    return DecodeUtf8(data + skip, size - skip, out);
}

// Keeps a reference to the text, which must outlive the parser. Each reading step starts at pos_
// and on success leaves it just behind what it consumed.
class Parser
{
public:
    explicit Parser(const std::u16string& text) : text_(text) {}

    bool Run(StringsTable* table)
    {
        for (;;) {
            if (!SkipBlank())
                return false;
            if (pos_ == text_.size())
                return true;
            std::u16string key, value;
            // The semicolon is required after the last pair too; blanks and comments may stand
            // between any two parts.
            if (!Token(&key) || !SkipBlank() || !Expect(u'=') || !SkipBlank() || !Token(&value) ||
                !SkipBlank() || !Expect(u';'))
                return false;
            (*table)[std::move(key)] = std::move(value);
        }
    }

private:
    static bool IsBare(char16_t c)
    {
        // Since the slash counts as bare, a//b is one word; a comment is recognised only where
        // SkipBlank starts.
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
               c == u'_' || c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
    }

    static int HexDigit(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    // Reads up to max digits of the base at pos_ into value; their count.
    int Digits(int base, int max, uint32_t* value)
    {
        // Adds to what value already holds, so the caller must set it to 0 first.
        int digits = 0;
        for (; digits < max && pos_ < text_.size(); ++digits) {
            int d = HexDigit(text_[pos_]);
            if (d < 0 || d >= base)
                break;
            *value = *value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
            ++pos_;
        }
        return digits;
    }

    // White space and comments; false for a comment left open.
    bool SkipBlank()
    {
        while (pos_ < text_.size()) {
            char16_t c = text_[pos_];
            if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v' ||
                c == 0xFEFF) {
                ++pos_;
            } else if (c == u'/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == u'/') {
                while (pos_ < text_.size() && text_[pos_] != u'\n')
                    ++pos_;
            } else if (c == u'/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == u'*') {
                size_t end = text_.find(u"*/", pos_ + 2);
                if (end == std::u16string::npos)
                    return false;
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool Expect(char16_t c)
    {
        if (pos_ >= text_.size() || text_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    bool Token(std::u16string* out)
    {
        if (pos_ < text_.size() && text_[pos_] == u'"')
            return Quoted(out);
        size_t start = pos_;
        while (pos_ < text_.size() && IsBare(text_[pos_]))
            ++pos_;
        out->assign(text_, start, pos_ - start);
        // A bare word needs at least one character; an empty key or value has to be written as "".
        return pos_ > start;
    }

    bool Quoted(std::u16string* out)
    {
        ++pos_;
        while (pos_ < text_.size()) {
            char16_t c = text_[pos_++];
            if (c == u'"')
                return true;
            if (c != u'\\') {
                out->push_back(c);
                continue;
            }
            if (pos_ >= text_.size())
                return false;
            c = text_[pos_++];
            static constexpr std::u16string_view kNames = u"ntrabfv", kChars = u"\n\t\r\a\b\f\v";
            // The two strings run in parallel: n is at index 0 in kNames and picks the newline at
            // index 0 in kChars.
            size_t named = kNames.find(c);
            uint32_t v = 0;
            if (named != std::u16string_view::npos) {
                out->push_back(kChars[named]);
            } else if (c == u'U' || c == u'u') {
                // One to four hex digits make one unit, so \U41 before a non-digit is the letter
                // A. A character above U+FFFF takes two escapes, one for each surrogate.
                if (Digits(16, 4, &v) == 0)
                    return false;
                out->push_back(static_cast<char16_t>(v));
            } else if (c >= u'0' && c <= u'7') {
                // Steps back because the first digit is already consumed and counts towards the
                // value: \101 is 64 + 0 + 1 = 65, the letter A.
                --pos_;
                Digits(8, 3, &v);
                out->push_back(static_cast<char16_t>(v));
            } else {
                // Any other character stands for itself, which is how a quote or a backslash gets
                // into a string.
                out->push_back(c);
            }
        }
        return false;
    }

    const std::u16string& text_;
    size_t pos_ = 0;
};

} // namespace

bool StringsFileParse(const uint8_t* data, size_t size, StringsTable* table)
{
    std::u16string text;
    // Empty input skips decoding and succeeds with no pairs.
    if (size > 0 && !DecodeText(data, size, &text))
        return false;
    return Parser(text).Run(table);
}

bool StringsFileRead(const char* path, StringsTable* table)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string bytes;
    struct stat st;
    // A directory can also be opened for reading, so the type is checked before the read.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAll(fd, &bytes);
    close(fd);
    return ok && StringsFileParse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), table);
}
