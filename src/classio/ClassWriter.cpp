#include "classio/ClassWriter.h"

#include <iostream>

namespace telmora {

namespace {

template <std::size_t N>
void Put(std::string& out, const HexField<N>& f) {
    if (f.d[N - 1] != '\0') {
        out.append(f.d.data(), N);  // a filled field: no scan for its end
    } else {
        out.append(f.str());
    }
}

uint32_t Half(const std::string& hex) {
    return static_cast<uint32_t>(hex.size() / 2);
}

void PutGeneric(std::string& out, const TGenericAttribute& a) {
    Put(out, a.attribute_name_index);
    AppendIntHex(out, Half(a.info), 8);
    out.append(a.info);
}

std::size_t GenericSize(const TGenericAttribute& a) {
    return 4 + 8 + a.info.size();
}

// Digits the whole class will take, so the text is allocated once.
std::size_t EstimateDigits(const TClassFile& cf) {
    std::size_t n = 64 + cf.interfaces.size();
    for (const TConstPool& e : cf.constant_pool) {
        n += 20 + e.hex_data.size();
    }
    for (const TFieldInfo& f : cf.fields) {
        n += 16;
        for (const TGenericAttribute& a : f.attributes) {
            n += GenericSize(a);
        }
    }
    for (const TMethodInfo& m : cf.methods) {
        n += 16;
        for (const TCodeAttribute& a : m.attributes) {
            n += 12 + 24 + a.code.size() + a.info.size() + 16 * a.exception_table.size();
            for (const TGenericAttribute& g : a.attributes) {
                n += GenericSize(g);
            }
        }
    }
    for (const TGenericAttribute& a : cf.attributes) {
        n += GenericSize(a);
    }
    return n;
}

}  // namespace

uint32_t CodeAttributeLength(const TCodeAttribute& a) {
    if (a.opaque) {
        return Half(a.info);
    }
    // max_stack, max_locals, code_length, exception_table_length and
    // attributes_count take 2 + 2 + 4 + 2 + 2 bytes.
    uint64_t length = 12 + Half(a.code) + 8ull * a.exception_table.size();
    for (const TGenericAttribute& g : a.attributes) {
        length += 6 + Half(g.info);
    }
    return static_cast<uint32_t>(length);
}

std::string BuildClassFileHex(const TClassFile& cf) {
    std::string out;
    out.reserve(EstimateDigits(cf));
    Put(out, cf.magic);
    Put(out, cf.minor_version);
    Put(out, cf.major_version);
    AppendIntHex(out, static_cast<uint32_t>(cf.constant_pool.size() + 1), 4);
    for (const TConstPool& e : cf.constant_pool) {
        switch (HexToInt(e.tag)) {
            case 1:
            case 2:
                Put(out, e.tag);
                AppendIntHex(out, Half(e.hex_data), 4);
                out.append(e.hex_data);
                break;
            case 3:
            case 4:
                Put(out, e.tag);
                Put(out, e.bytes);
                break;
            case 5:
            case 6:
                Put(out, e.tag);
                Put(out, e.high_bytes);
                Put(out, e.low_bytes);
                break;
            case 7:
            case 19:
            case 20:
                Put(out, e.tag);
                Put(out, e.name_index);
                break;
            case 8:
                Put(out, e.tag);
                Put(out, e.string_index);
                break;
            case 9:
            case 10:
            case 11:
                Put(out, e.tag);
                Put(out, e.class_index);
                Put(out, e.name_and_type_index);
                break;
            case 12:
                Put(out, e.tag);
                Put(out, e.name_index);
                Put(out, e.descriptor_index);
                break;
            case 15:
                Put(out, e.tag);
                Put(out, e.reference_kind);
                Put(out, e.reference_index);
                break;
            case 16:
                Put(out, e.tag);
                Put(out, e.descriptor_index);
                break;
            case 17:
            case 18:
                Put(out, e.tag);
                Put(out, e.bootstrap_method_attr_index);
                Put(out, e.name_and_type_index);
                break;
            default:
                // The second slot of a Long or Double: counted, not written.
                break;
        }
    }
    Put(out, cf.access_flags);
    Put(out, cf.this_class);
    Put(out, cf.super_class);
    AppendIntHex(out, static_cast<uint32_t>(cf.interfaces.size() / 4), 4);
    out.append(cf.interfaces);

    AppendIntHex(out, static_cast<uint32_t>(cf.fields.size()), 4);
    for (const TFieldInfo& f : cf.fields) {
        Put(out, f.access_flags);
        Put(out, f.name_index);
        Put(out, f.descriptor_index);
        AppendIntHex(out, static_cast<uint32_t>(f.attributes.size()), 4);
        for (const TGenericAttribute& a : f.attributes) {
            PutGeneric(out, a);
        }
    }

    AppendIntHex(out, static_cast<uint32_t>(cf.methods.size()), 4);
    for (const TMethodInfo& m : cf.methods) {
        Put(out, m.access_flags);
        Put(out, m.name_index);
        Put(out, m.descriptor_index);
        AppendIntHex(out, static_cast<uint32_t>(m.attributes.size()), 4);
        for (const TCodeAttribute& a : m.attributes) {
            Put(out, a.attribute_name_index);
            AppendIntHex(out, CodeAttributeLength(a), 8);
            if (a.opaque) {
                out.append(a.info);
                continue;
            }
            Put(out, a.max_stack);
            Put(out, a.max_locals);
            AppendIntHex(out, Half(a.code), 8);
            out.append(a.code);
            AppendIntHex(out, static_cast<uint32_t>(a.exception_table.size()), 4);
            for (const TExceptionTableEntry& x : a.exception_table) {
                Put(out, x.start_pc);
                Put(out, x.end_pc);
                Put(out, x.handler_pc);
                Put(out, x.catch_type);
            }
            AppendIntHex(out, static_cast<uint32_t>(a.attributes.size()), 4);
            for (const TGenericAttribute& g : a.attributes) {
                PutGeneric(out, g);
            }
        }
    }

    AppendIntHex(out, static_cast<uint32_t>(cf.attributes.size()), 4);
    for (const TGenericAttribute& a : cf.attributes) {
        PutGeneric(out, a);
    }
    return out;
}

bool WriteHexToStream(std::string_view text, std::iostream& stream) {
    const std::streampos saved = stream.tellp();
    stream.seekp(0, std::ios::end);
    const std::streamoff oldSize = stream.tellp();
    std::string bytes;
    bool complete = HexToBytes(text, bytes);
    stream.seekp(0);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is first sized to the text's byte count (a longer stream is
    // not shortened), so a stop leaves zero bytes up to that size.
    const std::streamoff half = static_cast<std::streamoff>(text.size() / 2);
    const std::streamoff written = static_cast<std::streamoff>(bytes.size());
    if (half > oldSize && half > written) {
        std::streamoff from = written > oldSize ? written : oldSize;
        stream.seekp(from);
        std::string zeros(static_cast<std::size_t>(half - from), '\0');
        stream.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    bool ok = static_cast<bool>(stream);
    stream.seekp(saved);
    return complete && ok;
}

}  // namespace telmora
