// The method-source extraction on arbitrary text and names.
//
// Input: a flags byte (bit 0: a constructor), a byte giving the wanted
// parameter count plus one (0: any), the name up to the first line feed, and
// the Java text after it. What comes out is empty or a run of whole lines of
// the text, the first of which names the method.
#include <QString>
#include <cstdint>

#include "FuzzSupport.h"
#include "Unit1/Decompiler.h"

using namespace telmora;
using namespace telmora::fuzz;

namespace {

// The text as UTF-16, a view per line and the result.
constexpr int64_t kPerByte = 64;
constexpr int64_t kFixed = 1 << 20;

// The text's lines (a trailing carriage return dropped) joined by line feeds:
// what a result must be cut from.
QString NormalizedLines(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            end = text.size();
        }
        QStringView line = QStringView(text).mid(start, end - start);
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (start > 0) {
            out += u'\n';
        }
        out += line;
        start = end + 1;
    }
    return out;
}

bool IsRunOfLines(const QString& result, const QString& lines) {
    qsizetype from = 0;
    while (true) {
        const qsizetype at = lines.indexOf(result, from);
        if (at < 0) {
            return false;
        }
        const qsizetype end = at + result.size();
        if ((at == 0 || lines[at - 1] == u'\n') && (end == lines.size() || lines[end] == u'\n')) {
            return true;
        }
        from = at + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool isConstructor = (data[0] & 1) != 0;
    const int parameterCount = static_cast<int>(data[1]) - 1;
    const char* rest = reinterpret_cast<const char*>(data + 2);
    const std::size_t restSize = size - 2;
    std::size_t nameEnd = 0;
    while (nameEnd < restSize && rest[nameEnd] != '\n') {
        ++nameEnd;
    }
    const std::size_t textStart = nameEnd < restSize ? nameEnd + 1 : restSize;

    MemoryMeter::Start();
    {
        const QString name = QString::fromUtf8(rest, static_cast<qsizetype>(nameEnd));
        const QString text =
            QString::fromUtf8(rest + textStart, static_cast<qsizetype>(restSize - textStart));
        const QString result =
            ExtractMethodSourceFromText(text, name, isConstructor, parameterCount);
        if (!result.isEmpty()) {
            const QString wanted = isConstructor ? name.mid(name.lastIndexOf(u'$') + 1) : name;
            Check(!wanted.isEmpty() && result.left(result.indexOf(u'\n')).contains(wanted),
                  "the first line of the extracted source does not name the method");
            Check(IsRunOfLines(result, NormalizedLines(text)),
                  "the extracted source is not a run of the text's lines");
        }
        const int count = DescriptorParameterCount(name);
        Check(count >= -1 && count <= name.size(),
              "a descriptor has more parameters than characters");
    }
    MemoryMeter::Stop();
    CheckMemory("extraction", size, kPerByte, kFixed);
    return 0;
}
