// Layer table: table operations, the layer block's byte layout in both forms, and malformed,
// truncated and failing files.
#include "CFile.h"
#include "CadText.h"
#include "TestSupport.h"
#include "VCadLayer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

std::string sj(const char *utf8)
{
    return CadText::ToSjis(utf8);
}

std::string nameOf(const VCadLayer &t, int i)
{
    char buf[VCadLayer::NameBufferSize];
    EXPECT_EQ(t.GetLayerName(i, buf), 1);
    return buf;
}

unsigned swOf(const VCadLayer &t, int i)
{
    unsigned char sw = 0xEE;
    EXPECT_EQ(t.GetLayerSw(i, &sw), 1);
    return sw;
}

void putLe32(Bytes &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A current-form block with the given record size; names and switches as given.
Bytes currentBlock(std::uint32_t recordSize, std::uint32_t count, const std::vector<std::pair<std::string, int>> &recs)
{
    Bytes b = {'0', '2'};
    putLe32(b, recordSize);
    putLe32(b, count);
    for (const auto &[name, sw] : recs) {
        Bytes r(recordSize, 0);
        std::memcpy(r.data(), name.data(), std::min<std::size_t>(name.size(), recordSize));
        if (recordSize > 257)
            r[257] = static_cast<unsigned char>(sw);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

Bytes fixture(const char *name)
{
    QByteArray a = korvel::test::readFile(korvel::test::fixturePath(QString("cadtables/") + name));
    return Bytes(a.begin(), a.end());
}

// A file that fails with a system error once position limit is reached.
class FailingFile : public CMemFile {
public:
    FailingFile(Bytes data, std::size_t limit) : CMemFile(std::move(data)), m_limit(limit) {}
    unsigned Read(void *buf, unsigned count) override
    {
        if (GetPosition() + count > m_limit)
            throw CFileException("read", EIO);
        return CMemFile::Read(buf, count);
    }
    void Write(const void *buf, unsigned count) override
    {
        if (GetPosition() + count > m_limit)
            throw CFileException("write", ENOSPC);
        CMemFile::Write(buf, count);
    }

private:
    std::size_t m_limit;
};

TEST(VCadLayerTable, AddGetDeleteAndLimits)
{
    VCadLayer t;
    EXPECT_EQ(t.GetLayerNum(), 0);
    EXPECT_EQ(t.AddLayer("abc", 1), 0);
    EXPECT_EQ(t.AddLayer("x", 9), 1);
    EXPECT_EQ(swOf(t, 1), 9u);  // any byte is stored unchanged

    // Exact comparison: "ABC" is not "abc"; with add = 1 it is appended.
    EXPECT_EQ(t.GetLayer("ABC", 1, 0), -1);
    EXPECT_EQ(t.GetLayer("ABC", 1, 1), 2);
    EXPECT_EQ(t.GetLayer("abc", 0, 1), 0);
    EXPECT_EQ(t.GetLayerNum(), 3);

    // Out-of-range reads give 0 and "", setters are ignored.
    char buf[VCadLayer::NameBufferSize] = "junk";
    unsigned char sw = 0x55;
    EXPECT_EQ(t.GetLayerName(3, buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(t.GetLayerName(-1, buf), 0);
    EXPECT_EQ(t.GetLayerSw(3, &sw), 0);
    EXPECT_EQ(sw, 0x55);
    t.SetLayerName(3, "none");
    t.SetLayerSw(-1, 4);
    EXPECT_EQ(t.DelLayer(3), 0);
    EXPECT_EQ(t.GetLayerNum(), 3);

    // Deleting index 0 moves the others down with their switch bytes; the last only lowers the count.
    EXPECT_EQ(t.DelLayer(0), 1);
    EXPECT_EQ(nameOf(t, 0), "x");
    EXPECT_EQ(swOf(t, 0), 9u);
    EXPECT_EQ(nameOf(t, 1), "ABC");
    EXPECT_EQ(t.DelLayer(1), 1);
    EXPECT_EQ(t.GetLayerNum(), 1);
    EXPECT_EQ(t.ClearAll(), 1);
    EXPECT_EQ(t.GetLayerNum(), 0);
}

TEST(VCadLayerTable, FullTableRefusesWithZero)
{
    VCadLayer t;
    for (int i = 0; i < VCadLayer::MaxLayers; ++i)
        ASSERT_EQ(t.AddLayer(std::to_string(i).c_str(), 1), i);
    EXPECT_EQ(t.AddLayer("extra", 1), 0);
    EXPECT_EQ(t.GetLayer("extra", 1, 1), 0);
    EXPECT_EQ(t.GetLayerNum(), 500);
    EXPECT_EQ(nameOf(t, 0), "0");

    // Joining into a full table: found names map to their index, the rest to 0.
    VCadLayer other;
    other.AddLayer("499", 1);
    other.AddLayer("new", 1);
    int map[2] = {-7, -7};
    EXPECT_EQ(t.JoinLayer(&other, map), 1);
    EXPECT_EQ(map[0], 499);
    EXPECT_EQ(map[1], 0);
}

TEST(VCadLayerTable, JoinAddsMissingLayersAndCopiesAreSeparate)
{
    VCadLayer a;
    a.AddLayer("A", 1);
    VCadLayer b;
    b.AddLayer("B", 0);
    b.AddLayer("A", 5);
    int map[2] = {};
    EXPECT_EQ(a.JoinLayer(&b, map), 1);
    EXPECT_EQ(map[0], 1);
    EXPECT_EQ(map[1], 0);
    EXPECT_EQ(swOf(a, 1), 0u);

    VCadLayer copy(a);
    VCadLayer assigned;
    assigned.AddLayer("gone", 1);
    assigned = a;
    a.SetLayerName(0, "changed");
    a.AddLayer("more", 1);
    for (const VCadLayer *t : {&copy, &assigned}) {
        EXPECT_EQ(t->GetLayerNum(), 2);
        EXPECT_EQ(nameOf(*t, 0), "A");
        EXPECT_EQ(nameOf(*t, 1), "B");
    }
}

TEST(VCadLayerTable, NamesAreCutToTheRecordOnACharacterBoundary)
{
    VCadLayer t;
    std::string longName(300, 'n');
    t.AddLayer(longName.c_str(), 1);
    EXPECT_EQ(nameOf(t, 0), std::string(256, 'n'));

    // A two-byte character that would straddle byte 256 is dropped whole.
    std::string straddle = std::string(255, 'a') + sj("道");
    t.SetLayerName(0, straddle.c_str());
    EXPECT_EQ(nameOf(t, 0), std::string(255, 'a'));

    // A smaller caller buffer gets a cut name, never an overrun.
    t.SetLayerName(0, sj("道路").c_str());
    char small[4];
    EXPECT_EQ(t.GetLayerName(0, small, sizeof small), 1);
    EXPECT_EQ(std::string(small), sj("道"));
    EXPECT_EQ(t.GetLayerName(0, nullptr), 0);
    t.AddLayer(nullptr, 1);
    EXPECT_EQ(nameOf(t, 1), "");
}

TEST(VCadLayerBlock, EmptyTableWritesTheTenByteHeader)
{
    VCadLayer t;
    CMemFile f;
    EXPECT_EQ(t.Write(&f), 1);
    EXPECT_EQ(f.Data(), (Bytes{0x30, 0x32, 0x02, 0x01, 0, 0, 0, 0, 0, 0}));
    f.Seek(0, CFile::begin);
    t.AddLayer("stale", 1);
    EXPECT_EQ(t.Read(&f), 1);
    EXPECT_EQ(t.GetLayerNum(), 0);
    EXPECT_EQ(t.Write(nullptr), 0);
    EXPECT_EQ(t.Read(nullptr), 0);
}

TEST(VCadLayerBlock, CurrentFixtureReadsAndWritesBackByteForByte)
{
    Bytes bytes = fixture("layers-current.lyr");
    ASSERT_EQ(bytes.size(), 10u + 3 * 258);
    CMemFile in(bytes);
    VCadLayer t;
    ASSERT_EQ(t.Read(&in), 1);
    ASSERT_EQ(t.GetLayerNum(), 3);
    EXPECT_EQ(nameOf(t, 0), "0");
    EXPECT_EQ(nameOf(t, 1), sj("S-道路"));
    EXPECT_EQ(nameOf(t, 2), sj("D-建物"));
    EXPECT_EQ(swOf(t, 0), 1u);
    EXPECT_EQ(swOf(t, 1), 0u);
    EXPECT_EQ(swOf(t, 2), 1u);
    EXPECT_EQ(in.GetPosition(), bytes.size());

    CMemFile out;
    EXPECT_EQ(t.Write(&out), 1);
    EXPECT_EQ(out.Data(), bytes);
}

TEST(VCadLayerBlock, FullLengthNameRoundTrips)
{
    VCadLayer t;
    std::string name(256, 'Z');
    t.AddLayer(name.c_str(), 0x80);
    CMemFile f;
    ASSERT_EQ(t.Write(&f), 1);
    ASSERT_EQ(f.Data().size(), 268u);
    EXPECT_EQ(f.Data()[10 + 255], 'Z');
    EXPECT_EQ(f.Data()[10 + 256], 0);
    EXPECT_EQ(f.Data()[10 + 257], 0x80);
    f.Seek(0, CFile::begin);
    VCadLayer back;
    ASSERT_EQ(back.Read(&f), 1);
    EXPECT_EQ(nameOf(back, 0), name);
    EXPECT_EQ(swOf(back, 0), 0x80u);
}

TEST(VCadLayerBlock, LegacyFixtureReadsNamesAndSwitchByte128)
{
    CMemFile in(fixture("layers-legacy.lyr"));
    VCadLayer t;
    ASSERT_EQ(t.Read(&in), 1);
    ASSERT_EQ(t.GetLayerNum(), 3);
    EXPECT_EQ(nameOf(t, 0), sj("基準点"));
    EXPECT_EQ(nameOf(t, 1), "ABC");
    EXPECT_EQ(nameOf(t, 2), std::string(128, 'X'));  // a full 128-byte name stops at the field's end
    EXPECT_EQ(swOf(t, 0), 1u);
    EXPECT_EQ(swOf(t, 1), 0u);
    EXPECT_EQ(swOf(t, 2), 7u);
}

TEST(VCadLayerBlock, LegacyWhenTheFirstBytesSpellOne)
{
    // "1A" is above 0x3230 as a number, but reads as the decimal 1: legacy, count 0x4131.
    Bytes b = {'1', 'A'};
    Bytes rec(129, 0);
    rec[0] = 'Q';
    rec[128] = 3;
    b.insert(b.end(), rec.begin(), rec.end());
    CMemFile f(b);
    VCadLayer t;
    EXPECT_EQ(t.Read(&f), 0);  // the block ends after the first of 16689 records
    ASSERT_EQ(t.GetLayerNum(), 1);
    EXPECT_EQ(nameOf(t, 0), "Q");
    EXPECT_EQ(swOf(t, 0), 3u);
}

TEST(VCadLayerBlock, RecordSizesOtherThan258)
{
    // Larger records: 258 bytes are used and the surplus is skipped, so each record starts
    // where the block puts it.
    CMemFile big(currentBlock(300, 2, {{"first", 1}, {"second", 2}}));
    VCadLayer t;
    ASSERT_EQ(t.Read(&big), 1);
    ASSERT_EQ(t.GetLayerNum(), 2);
    EXPECT_EQ(nameOf(t, 1), "second");
    EXPECT_EQ(swOf(t, 1), 2u);
    EXPECT_EQ(big.GetPosition(), 10u + 600u);

    // Smaller records: the switch byte is 0.
    CMemFile small(currentBlock(100, 2, {{"a", 0}, {"b", 0}}));
    ASSERT_EQ(t.Read(&small), 1);
    ASSERT_EQ(t.GetLayerNum(), 2);
    EXPECT_EQ(nameOf(t, 1), "b");
    EXPECT_EQ(swOf(t, 1), 0u);
}

TEST(VCadLayerBlock, RecordsAfterTheFiveHundredthAreDropped)
{
    std::vector<std::pair<std::string, int>> recs;
    for (int i = 0; i < 600; ++i)
        recs.push_back({"L" + std::to_string(i), i % 2});
    CMemFile f(currentBlock(258, 600, recs));
    VCadLayer t;
    EXPECT_EQ(t.Read(&f), 1);
    EXPECT_EQ(t.GetLayerNum(), 500);
    EXPECT_EQ(nameOf(t, 499), "L499");
    EXPECT_EQ(f.GetPosition(), f.GetLength());
}

TEST(VCadLayerBlock, MalformedAndTruncatedBlocksGiveZero)
{
    Bytes three = currentBlock(258, 5, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}});
    three.resize(10 + 3 * 258 + 100);  // ends inside the fourth record
    struct Case {
        const char *what;
        Bytes bytes;
        int result;
        int layers;
    } cases[] = {
        {"nothing", {}, 0, 0},
        {"one byte", {'0'}, 0, 0},
        {"header cut", {'0', '2', 2, 1, 0}, 0, 0},
        {"inside the fourth record", three, 0, 3},
        {"huge record size", currentBlock(0xFFFFFFF0u, 1, {}), 0, 0},
        {"huge count", currentBlock(258, 0xFFFFFFFFu, {{"only", 1}}), 0, 1},
        {"legacy cut", {2, 0, 'a', 0}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CMemFile f(c.bytes);
        VCadLayer t;
        t.AddLayer("old", 1);
        EXPECT_EQ(t.Read(&f), c.result);
        EXPECT_EQ(t.GetLayerNum(), c.layers);
    }
}

TEST(VCadLayerBlock, EmptyRecordsStopOnceTheTableIsFull)
{
    CMemFile f(currentBlock(0, 0xFFFFFFFFu, {}));
    VCadLayer t;
    EXPECT_EQ(t.Read(&f), 1);
    EXPECT_EQ(t.GetLayerNum(), 500);
}

TEST(VCadLayerBlock, FileErrorsBecomeZero)
{
    VCadLayer t;
    t.AddLayer("a", 1);
    t.AddLayer("b", 1);
    CMemFile good;
    ASSERT_EQ(t.Write(&good), 1);

    for (std::size_t limit : {0u, 2u, 10u, 10u + 258u}) {
        SCOPED_TRACE(limit);
        FailingFile w({}, limit);
        EXPECT_EQ(t.Write(&w), 0);
        FailingFile r(good.Data(), limit);
        VCadLayer back;
        EXPECT_EQ(back.Read(&r), 0);
        EXPECT_EQ(back.GetLayerNum(), limit >= 10u + 258u ? 1 : 0);
    }
}

TEST(VCadLayerBlock, DiskFileRoundTrip)
{
    korvel::test::ScratchDir dir;
    std::string path = dir.file("layers.lyr").toStdString();
    VCadLayer t;
    t.AddLayer(sj("S-道路").c_str(), 1);
    {
        CFile f;
        ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
        EXPECT_EQ(t.Write(&f), 1);
    }
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeRead));
    VCadLayer back;
    EXPECT_EQ(back.Read(&f), 1);
    EXPECT_EQ(nameOf(back, 0), sj("S-道路"));

    // Writing to a file opened for reading fails with 0 instead of raising.
    EXPECT_EQ(t.Write(&f), 0);
}

} // namespace
