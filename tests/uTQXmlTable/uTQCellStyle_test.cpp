// Dates typed into the table editor's date cells: what each typed text is stored as, and which
// texts are refused rather than read as another date.
#include "uTQCellStyle.h"

#include <QDate>

#include <gtest/gtest.h>

namespace {

struct TypedDate {
    const char *typed;
    TXmlCellKind kind;
    const char *stored; // nullptr: refused
};

const TypedDate kTypedDates[] = {
    // As the cell shows them, with or without leading zeros, and the digits alone.
    {"2004/7/1", TXmlCellKind::Date, "2004/7/1"},
    {"2004/07/01", TXmlCellKind::Date, "2004/7/1"},
    {"20040701", TXmlCellKind::Date, "2004/7/1"},
    {"2004/12/25", TXmlCellKind::Date, "2004/12/25"},
    {"1999/1/31", TXmlCellKind::Date, "1999/1/31"},
    {"2004-7-1", TXmlCellKind::Date, "2004/7/1"},
    {"2004.07.01", TXmlCellKind::Date, "2004/7/1"},
    {" 2004/7/1 ", TXmlCellKind::Date, "2004/7/1"},
    {"2000/2/29", TXmlCellKind::Date, "2000/2/29"},
    // Full-width forms from an input method.
    {"２００４／１２／２５", TXmlCellKind::Date, "2004/12/25"},
    {"２００４０７０１", TXmlCellKind::Date, "2004/7/1"},
    // A stored date with a time keeps its date.
    {"2004/7/1 0:00:00", TXmlCellKind::Date, "2004/7/1"},
    {"2004-07-01T10:30:00", TXmlCellKind::Date, "2004/7/1"},
    // Empty stays empty.
    {"", TXmlCellKind::Date, ""},
    {"  ", TXmlCellKind::YearMonth, ""},
    // Impossible or incomplete dates are refused, never moved to another date.
    {"2004/2/30", TXmlCellKind::Date, nullptr},
    {"2004/13/1", TXmlCellKind::Date, nullptr},
    {"1900/2/29", TXmlCellKind::Date, nullptr},
    {"2004/0/1", TXmlCellKind::Date, nullptr},
    {"2004/7/0", TXmlCellKind::Date, nullptr},
    {"2004/7/32", TXmlCellKind::Date, nullptr},
    {"20041301", TXmlCellKind::Date, nullptr},
    {"2004/7", TXmlCellKind::Date, nullptr},
    {"200407", TXmlCellKind::Date, nullptr},
    {"7/1", TXmlCellKind::Date, nullptr},
    {"04/7/1", TXmlCellKind::Date, nullptr},
    {"2004/7-1", TXmlCellKind::Date, nullptr},
    {"2004/7/1/", TXmlCellKind::Date, nullptr},
    {"2004/7/1 25:00", TXmlCellKind::Date, nullptr},
    {"0000/1/1", TXmlCellKind::Date, nullptr},
    // Years below 1000 keep their four digits, as the cell's format "yyyy/M/d" reads them.
    {"0001/1/1", TXmlCellKind::Date, "0001/1/1"},
    {"00010101", TXmlCellKind::Date, "0001/1/1"},
    {"0999-12-31", TXmlCellKind::Date, "0999/12/31"},
    {"０１００／２／３", TXmlCellKind::Date, "0100/2/3"},
    {"0042/3", TXmlCellKind::YearMonth, "0042/3"},
    {"0042/3/9", TXmlCellKind::YearMonth, "0042/3"},
    {"平成16年7月1日", TXmlCellKind::Date, nullptr},
    {"abc", TXmlCellKind::Date, nullptr},
    // Year and month.
    {"2005/8", TXmlCellKind::YearMonth, "2005/8"},
    {"2005/08", TXmlCellKind::YearMonth, "2005/8"},
    {"200508", TXmlCellKind::YearMonth, "2005/8"},
    {"2005-8", TXmlCellKind::YearMonth, "2005/8"},
    {"2005/8/20", TXmlCellKind::YearMonth, "2005/8"},
    {"20050820", TXmlCellKind::YearMonth, "2005/8"},
    {"2005/13", TXmlCellKind::YearMonth, nullptr},
    {"2005/0", TXmlCellKind::YearMonth, nullptr},
    {"2005/2/30", TXmlCellKind::YearMonth, nullptr},
    {"8/2005", TXmlCellKind::YearMonth, nullptr},
};

} // namespace

TEST(CellDate, TypedTextsAreStoredAsTheDateTheyNameOrRefused)
{
    for (const TypedDate &c : kTypedDates) {
        SCOPED_TRACE(c.typed);
        const std::optional<QString> stored = NormalizeCellDate(QString::fromUtf8(c.typed), c.kind);
        if (!c.stored) {
            EXPECT_FALSE(stored.has_value()) << stored->toStdString();
            continue;
        }
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, QString::fromUtf8(c.stored));
    }
}

TEST(CellDate, StoredFormIsReadBackAsItself)
{
    // What a cell stores is typed again unchanged (opening and leaving the cell changes nothing).
    for (const TypedDate &c : kTypedDates) {
        if (!c.stored || !*c.stored)
            continue;
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(NormalizeCellDate(QString::fromUtf8(c.stored), c.kind), QString::fromUtf8(c.stored));
        // The date picker's format reads the stored text as the same date.
        const QString format = c.kind == TXmlCellKind::YearMonth ? QStringLiteral("yyyy/M") : QStringLiteral("yyyy/M/d");
        const QDate read = QDate::fromString(QString::fromUtf8(c.stored), format);
        EXPECT_TRUE(read.isValid());
        EXPECT_EQ(read.toString(format), QString::fromUtf8(c.stored));
    }
}
