// font_extract <collection.ttc> <family> <out font>
//
// Build-time helper: copies one face of an OpenType font collection into a
// stand-alone font file, so that the client's application font registers a
// single family. The face is chosen by its family name (name ID 1).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Big-endian 32-bit read; a read that would pass the end gives 0, so truncated input reads as
// zeros instead of out of bounds.
std::uint32_t U32(const Bytes &data, std::size_t at)
{
    if (at + 4 > data.size()) {
        return 0;
    }
    return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
           std::uint32_t(data[at + 2]) << 8 | data[at + 3];
}

// Same big-endian rule and 0 past the end, for 16 bits.
std::uint16_t U16(const Bytes &data, std::size_t at)
{
    if (at + 2 > data.size()) {
        return 0;
    }
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

void PutU32(Bytes &data, std::size_t at, std::uint32_t value)
{
    data[at] = static_cast<unsigned char>(value >> 24);
    data[at + 1] = static_cast<unsigned char>(value >> 16);
    data[at + 2] = static_cast<unsigned char>(value >> 8);
    data[at + 3] = static_cast<unsigned char>(value);
}

struct Table {
    std::uint32_t tag;
    std::uint32_t checksum;
    std::uint32_t offset;
    std::uint32_t length;
};

// Reads the directory of the face whose offset table starts at faceAt: numTables at +4, then
// 16-byte records after the 12-byte header.
std::vector<Table> TablesOf(const Bytes &data, std::size_t faceAt)
{
    std::vector<Table> tables;
    const std::uint16_t count = U16(data, faceAt + 4);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t record = faceAt + 12 + i * 16u;
        Table table{U32(data, record), U32(data, record + 4), U32(data, record + 8),
                    U32(data, record + 12)};
        // Widening to size_t keeps offset + length from wrapping; one table past the end rejects
        // the whole face with an empty list, which main skips.
        if (std::size_t(table.offset) + table.length > data.size()) {
            return {};
        }
        tables.push_back(table);
    }
    return tables;
}

// Family name (name ID 1) from the Windows Unicode records of the 'name' table.
std::string FamilyOf(const Bytes &data, const std::vector<Table> &tables)
{
    for (const Table &table : tables) {
        if (table.tag != 0x6e616d65) { // 'name'
            continue;
        }
        const std::size_t base = table.offset;
        const std::uint16_t count = U16(data, base + 2);
        const std::size_t strings = base + U16(data, base + 4);
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::size_t record = base + 6 + i * 12u;
            // Only platform 3 records with name ID 1 count, whatever their encoding or language;
            // the first one found is returned.
            if (U16(data, record) != 3 || U16(data, record + 6) != 1) {
                continue;
            }
            const std::size_t at = strings + U16(data, record + 10);
            const std::uint16_t length = U16(data, record + 8);
            std::string family;
            // Keeps the low seven bits of each UTF-16 unit, so only ASCII names compare as
            // written; an odd last byte is dropped, e.g. length 7 gives 3 characters.
            for (std::size_t c = 0; c + 1 < length; c += 2) {
                family += static_cast<char>(U16(data, at + c) & 0x7f);
            }
            return family;
        }
    }
    return std::string();
}

Bytes StandAlone(const Bytes &data, std::size_t faceAt, const std::vector<Table> &tables)
{
    // The face's 12-byte offset table plus one 16-byte record per table: 10 tables make a 172-byte
    // header, where the first table then starts.
    const std::size_t headerSize = 12 + tables.size() * 16;
    Bytes out(data.begin() + static_cast<long>(faceAt),
              data.begin() + static_cast<long>(faceAt + 12));
    out.resize(headerSize, 0);
    std::size_t headAt = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const Table &table = tables[i];
        const std::size_t at = out.size();
        out.insert(out.end(), data.begin() + table.offset,
                   data.begin() + table.offset + table.length);
        // Pads each table with zeros to a 4-byte boundary, e.g. 13 bytes at 172 end at 185 and pad
        // to 188, keeping offsets aligned and the sum below on whole words.
        out.resize((out.size() + 3) & ~std::size_t(3), 0);
        const std::size_t record = 12 + i * 16;
        PutU32(out, record, table.tag);
        PutU32(out, record + 4, table.checksum);
        PutU32(out, record + 8, static_cast<std::uint32_t>(at));
        PutU32(out, record + 12, table.length);
        if (table.tag == 0x68656164) { // 'head'
            headAt = at;
        }
    }
    // Offset 0 always holds the header, so headAt 0 means the face had no head table.
    if (headAt != 0) {
        // OpenType checkSumAdjustment: zero it, sum the whole file as big-endian words with 32-bit
        // wrap, then store the fixed constant minus that sum.
        PutU32(out, headAt + 8, 0);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < out.size(); i += 4) {
            sum += U32(out, i);
        }
        PutU32(out, headAt + 8, 0xB1B0AFBAu - sum);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: font_extract <collection.ttc> <family> <out font>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or empty input fails here too, since U32 past the end reads 0.
    if (U32(data, 0) != 0x74746366) { // 'ttcf'
        std::fprintf(stderr, "font_extract: %s is not a font collection\n", argv[1]);
        return 1;
    }
    const std::uint32_t faces = U32(data, 8);
    for (std::uint32_t i = 0; i < faces; ++i) {
        // Face offsets follow from byte 12 of the collection header; the first face whose family
        // equals argv[2] exactly is written and ends the search.
        const std::size_t faceAt = U32(data, 12 + i * 4);
        const std::vector<Table> tables = TablesOf(data, faceAt);
        if (tables.empty() || FamilyOf(data, tables) != argv[2]) {
            continue;
        }
        const Bytes font = StandAlone(data, faceAt, tables);
        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(font.data()), static_cast<long>(font.size()));
        return out ? 0 : 1;
    }
    std::fprintf(stderr, "font_extract: no face \"%s\" in %s\n", argv[2], argv[1]);
    return 1;
}
