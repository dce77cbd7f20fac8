/*
 * Keeps a drawing's layers in two fixed arrays sized for MaxLayers: names in rows of
 * NameBufferSize bytes, with on/off bytes beside them, and m_count marking how many rows are in
 * use. Every accessor checks the index against m_count; adding appends at m_count, and deleting
 * shifts the later rows down. Read and Write move the table to and from a file block. The block is
 * a two-byte head, in the current form followed by a little-endian record size and count, then one
 * fixed-size record per layer holding the name and the on/off byte.
 */
#include "VCadLayer.h"

#include "CFile.h"
#include "CadText.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

// A current record holds 256 name bytes, a spare byte, then the on/off byte at offset 257; a
// legacy record holds 128 name bytes with the on/off byte at offset 128.
constexpr unsigned kRecordSize = 258;
constexpr unsigned kLegacyRecordSize = 129;
constexpr unsigned kLegacyNameBytes = 128;

// Copies name into a name slot, cut to the slot's room on a character boundary.
void storeName(char *slot, const char *name)
{
    std::string_view s(name ? name : "");
    // FitBytes gives how many bytes of s fit in 256 without splitting a character, so slot[n]
    // stays inside the 257-byte row.
    std::size_t n = CadText::FitBytes(s, VCadLayer::MaxNameBytes);
    std::memcpy(slot, s.data(), n);
    slot[n] = '\0';
}

// Reads exactly count bytes unless the file ends first; gives the number read.
unsigned readFully(CFile *file, unsigned char *buf, unsigned count)
{
    unsigned done = 0;
    while (done < count) {
        // Read may return fewer bytes than asked, so the loop keeps reading; a result of 0 is
        // taken as the end of the file.
        unsigned n = file->Read(buf + done, count - done);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Skips count bytes by reading them; false when the file ends first.
bool skipBytes(CFile *file, std::uint32_t count)
{
    unsigned char buf[4096];
    while (count > 0) {
        // Reads in 4096-byte pieces, e.g. 5000 bytes as 4096 then 904, so any skip size needs only
        // the fixed buffer.
        unsigned chunk = count < sizeof buf ? count : static_cast<unsigned>(sizeof buf);
        if (readFully(file, buf, chunk) != chunk)
            return false;
        count -= chunk;
    }
    return true;
}

// Little-endian: bytes 01 02 00 00 give 0x201, that is 513.
std::uint32_t le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void putLe32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The legacy form starts with a 16-bit count below the value of "02", or with the digits of 1.
bool isLegacy(const unsigned char head[2])
{
    // Head bytes '0' '2' give v = 0x3230, the current form; any smaller value, such as '0' '1'
    // with 0x3130, is a legacy count. Otherwise a leading '1' not followed by another digit also
    // marks legacy, since number must come out as exactly 1.
    unsigned v = static_cast<unsigned>(head[0]) | static_cast<unsigned>(head[1]) << 8;
    if (v < 0x3230)
        return true;
    unsigned number = 0;
    for (int i = 0; i < 2 && isDigit(head[i]); ++i)
        number = number * 10 + (head[i] - '0');
    return isDigit(head[0]) && number == 1;
}

} // namespace

VCadLayer::VCadLayer()
    : m_count(0), m_names(new char[MaxLayers][NameBufferSize]()), m_switches(new unsigned char[MaxLayers]())
{
}

VCadLayer::VCadLayer(const VCadLayer &other) : VCadLayer()
{
    *this = other;
}

VCadLayer &VCadLayer::operator=(const VCadLayer &other)
{
    if (this != &other) {
        // Only other's used rows are copied; rows beyond other.m_count keep whatever this table
        // held, but m_count hides them.
        std::memcpy(m_names, other.m_names, sizeof(m_names[0]) * static_cast<std::size_t>(other.m_count));
        std::memcpy(m_switches, other.m_switches, static_cast<std::size_t>(other.m_count));
        m_count = other.m_count;
    }
    return *this;
}

VCadLayer::~VCadLayer()
{
    delete[] m_names;
    delete[] m_switches;
}

int VCadLayer::GetLayerNum() const
{
    return m_count;
}

int VCadLayer::GetLayerName(int index, char *out) const
{
    return GetLayerName(index, out, NameBufferSize);
}

int VCadLayer::GetLayerName(int index, char *out, std::size_t outSize) const
{
    if (!out || outSize == 0)
        return 0;
    out[0] = '\0';
    if (index < 0 || index >= m_count)
        return 0;
    std::string_view name(m_names[index]);
    // One byte of outSize is kept for the terminator: with outSize 10, at most 9 name bytes are
    // copied.
    std::size_t n = CadText::FitBytes(name, outSize - 1);
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
    return 1;
}

void VCadLayer::SetLayerName(int index, const char *name)
{
    if (index >= 0 && index < m_count)
        storeName(m_names[index], name);
}

int VCadLayer::GetLayerSw(int index, unsigned char *out) const
{
    if (index < 0 || index >= m_count || !out)
        return 0;
    *out = m_switches[index];
    return 1;
}

void VCadLayer::SetLayerSw(int index, unsigned char value)
{
    if (index >= 0 && index < m_count)
        m_switches[index] = value;
}

int VCadLayer::AddLayer(const char *name, unsigned char value)
{
    if (m_count >= MaxLayers)
        return 0;
    storeName(m_names[m_count], name);
    m_switches[m_count] = value;
    // Gives the new index, the count before it grows: the first layer added to an empty table gets
    // 0.
    return m_count++;
}

int VCadLayer::GetLayer(const char *name, unsigned char value, int add)
{
    const char *key = name ? name : "";
    for (int i = 0; i < m_count; ++i)
        if (std::strcmp(m_names[i], key) == 0)
            return i;
    // A null name is looked up, and stored, as an empty name.
    return add == 1 ? AddLayer(key, value) : -1;
}

int VCadLayer::DelLayer(int index)
{
    if (index < 0 || index >= m_count)
        return 0;
    // With 5 layers and index 1, later is 3: rows 2 to 4 move to 1 to 3, and the count drops to 4.
    int later = m_count - index - 1;
    if (later > 0) {
        std::memmove(m_names[index], m_names[index + 1], sizeof(m_names[0]) * static_cast<std::size_t>(later));
        std::memmove(m_switches + index, m_switches + index + 1, static_cast<std::size_t>(later));
    }
    --m_count;
    return 1;
}

int VCadLayer::ClearAll()
{
    // Only the count is reset; the rows are overwritten as layers are added again.
    m_count = 0;
    return 1;
}

int VCadLayer::Read(CFile *file)
{
    if (!file)
        return 0;
    // Cleared first, so a failed read leaves only the layers read before the failure.
    ClearAll();
    try {
        unsigned char head[8];
        if (readFully(file, head, 2) != 2)
            return 0;
        std::uint32_t recordSize;
        std::uint32_t count;
        bool legacy = isLegacy(head);
        if (legacy) {
            recordSize = kLegacyRecordSize;
            // In the legacy form the two head bytes themselves are the layer count.
            count = static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8;
        } else {
            if (readFully(file, head, 8) != 8)
                return 0;
            recordSize = le32(head);
            count = le32(head + 4);
        }
        // Each record is read into a zeroed 258-byte buffer; bytes beyond it are skipped so that
        // the next record starts where the block says it does.
        unsigned readSize = recordSize < kRecordSize ? recordSize : kRecordSize;
        // A record size of 300 reads 258 bytes and skips 42; the legacy 129 reads 129 and skips
        // nothing.
        std::uint32_t surplus = recordSize - readSize;
        for (std::uint32_t r = 0; r < count; ++r) {
            // Records of no bytes carry nothing but an empty name: stop once the table is full.
            if (recordSize == 0 && m_count >= MaxLayers)
                break;
            unsigned char buf[kRecordSize] = {};
            if (readFully(file, buf, readSize) != readSize)
                return 0;
            if (surplus > 0 && !skipBytes(file, surplus))
                return 0;
            // The name ends at the first zero or at the room of its form, 128 or 256 bytes,
            // whichever comes first.
            std::size_t nameRoom = legacy ? kLegacyNameBytes : static_cast<std::size_t>(MaxNameBytes);
            std::size_t len = 0;
            while (len < nameRoom && buf[len] != 0)
                ++len;
            std::string name(reinterpret_cast<const char *>(buf), len);
            unsigned char sw = legacy ? buf[kLegacyNameBytes] : buf[kRecordSize - 1];
            AddLayer(name.c_str(), sw);  // a full table drops the record
        }
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

int VCadLayer::Write(CFile *file) const
{
    if (!file)
        return 0;
    try {
        // The head is "02" followed by record size 258 and the count, both little-endian, which
        // Read recognises as the current form.
        unsigned char head[10] = {'0', '2'};
        file->Write(head, 2);
        putLe32(head + 2, kRecordSize);
        putLe32(head + 6, static_cast<std::uint32_t>(m_count));
        file->Write(head + 2, 8);
        for (int i = 0; i < m_count; ++i) {
            unsigned char record[kRecordSize] = {};
            std::size_t len = std::strlen(m_names[i]);
            // Names are copied without their terminator; the zeroed record supplies it, and the
            // on/off byte goes last.
            std::memcpy(record, m_names[i], len < static_cast<std::size_t>(MaxNameBytes) ? len : MaxNameBytes);
            record[kRecordSize - 1] = m_switches[i];
            file->Write(record, kRecordSize);
        }
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

int VCadLayer::JoinLayer(const VCadLayer *other, int *map)
{
    if (!other || !map)
        return 0;
    // Copy first: other may be this table, which grows while joining.
    VCadLayer source(*other);
    for (int i = 0; i < source.m_count; ++i)
        map[i] = GetLayer(source.m_names[i], source.m_switches[i], 1);
    return 1;
}
