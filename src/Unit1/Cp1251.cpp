/*
 * Converts text between code page 1251 and Qt's Unicode strings, with UTF-8 as the step between.
 * Pure ASCII is copied without iconv, being the same in all three. For the rest a shared converter
 * runs until it meets something it cannot convert; the caller deals with that one character and
 * runs it again from the next.
 */
#include "Unit1/Cp1251.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

#include <QByteArray>

namespace telmora {
namespace {

constexpr unsigned char kUndefinedByte = 0x98;

bool IsAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// One conversion descriptor per direction for the life of the program; every
// call starts it afresh.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd_);
        }
    }
    // The descriptor has one owner; a copy would close it a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; stops at an input sequence it cannot
    // convert and returns how many input bytes were used.
    std::size_t run(const char* in, std::size_t inLen, std::string& out) {
        // Back to the initial state, since the call before may have stopped in the middle of its
        // input.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in);
        std::size_t srcLeft = inLen;
        char buffer[4096];
        while (srcLeft > 0) {
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            // E2BIG just means the buffer is full: iconv has moved src on, and the next round
            // continues there. Another error means input that cannot be converted, and srcLeft
            // then still counts it.
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
                break;
            }
        }
        return inLen - srcLeft;
    }

private:
    iconv_t cd_;
};

// Opened at first use and shared from then on. A descriptor carries state, so two threads must not
// convert in the same direction at once.
Converter& ToUtf8() {
    static Converter c("UTF-8", "CP1251");
    return c;
}

Converter& FromUtf8() {
    static Converter c("CP1251", "UTF-8");
    return c;
}

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

}  // namespace

QString FromCp1251(std::string_view bytes) {
    if (IsAscii(bytes)) {
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    Converter& c = ToUtf8();
    // Without a converter each byte still becomes one character, so the length is kept though
    // letters above 0x7F come out differently.
    if (!c.valid()) {
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        pos += c.run(bytes.data() + pos, bytes.size() - pos, utf8);
        if (pos < bytes.size()) {
            // Only 0x98 is undefined in the code page: keep it as U+0098.
            unsigned char b = static_cast<unsigned char>(bytes[pos]);
            // The two-byte UTF-8 form: 0x98 gives 0xC0 | 2 = C2 and 0x80 | 0x18 = 98.
            utf8 += static_cast<char>(0xC0 | (b >> 6));
            utf8 += static_cast<char>(0x80 | (b & 0x3F));
            ++pos;
        }
    }
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToCp1251(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    std::string_view in(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    if (IsAscii(in)) {
        return std::string(in);
    }
    Converter& c = FromUtf8();
    std::string out;
    out.reserve(in.size());
    if (!c.valid()) {
        // This loop counts UTF-16 units, so a character stored as a surrogate pair gives two "?"
        // here but one from the converter below.
        for (QChar ch : text) {
            out += ch.unicode() < 0x80 ? static_cast<char>(ch.unicode()) : '?';
        }
        return out;
    }
    std::size_t pos = 0;
    while (pos < in.size()) {
        pos += c.run(in.data() + pos, in.size() - pos, out);
        if (pos < in.size()) {
            std::size_t len = Utf8SequenceLength(static_cast<unsigned char>(in[pos]));
            // C2 98 is U+0098, which FromCp1251 made from the undefined byte; it goes back to that
            // byte instead of "?".
            if (len == 2 && pos + 1 < in.size() && static_cast<unsigned char>(in[pos]) == 0xC2 &&
                static_cast<unsigned char>(in[pos + 1]) == kUndefinedByte) {
                out += static_cast<char>(kUndefinedByte);
            } else {
                out += '?';
            }
            // The whole sequence is skipped, so one character gives one "?": C3 A9 moves pos on by
            // 2. The minimum keeps pos from passing the end.
            pos += std::min(len, in.size() - pos);
        }
    }
    return out;
}

QString FromMessageText(const std::string& text) {
    if (IsAscii(text)) {
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // A replacement character shows that the bytes were not UTF-8. CF F0, two Cyrillic letters in
    // the code page, is such a case: CF needs a continuation byte and F0 is none.
    if (!decoded.contains(QChar::ReplacementCharacter)) {
        return decoded;
    }
    return FromCp1251(text);
}

}  // namespace telmora
