/*
 * Exercises three small building blocks: the list iterator, the property set that refuses names
 * equal ignoring case, and the XML form of a single field. The iterator test walks an empty list
 * and a three-item list, then resets and probes positions past the end. The property test adds,
 * looks up, iterates, clears and adds again. The field test checks attribute order and escaping.
 */
#include "TestSupport.h"
#include "uTQIterator.h"

#include <gtest/gtest.h>

namespace {
// Minimal IInterface carrying an int, so items can be told apart after they come back as
// IInterfacePtr.
struct Item : IInterface {
    explicit Item(int v) : value(v) {}
    int value;
};
// Every pointer passed here was made by make_shared<Item>, so the downcast is never null in these
// tests.
int valueOf(const IInterfacePtr &p) { return std::dynamic_pointer_cast<Item>(p)->value; }
} // namespace

TEST(Iterator, WalksResetsAndStops)
{
    auto empty = std::make_shared<TInterfaceList>();
    TIterator none(empty);
    EXPECT_FALSE(none.HasNext());
    // On an empty list HasNext is false and Next throws std::out_of_range rather than returning
    // null.
    EXPECT_THROW(none.Next(), std::out_of_range);

    auto list = std::make_shared<TInterfaceList>();
    for (int i = 1; i <= 3; ++i)
        list->append(std::make_shared<Item>(i));
    TIterator it(list);
    EXPECT_EQ(valueOf(it.Current()), 1);
    // Reading Current twice gives the same item, so Current does not move the position.
    EXPECT_EQ(valueOf(it.Current()), 1);
    QList<int> seen;
    while (it.HasNext())
        seen.append(valueOf(it.Next()));
    EXPECT_EQ(seen, QList<int>({1, 2, 3}));
    // After the walk the position is past the last item, so Current throws as well.
    EXPECT_THROW(it.Current(), std::out_of_range);
    it.Reset();
    it.Next();
    it.Next();
    // After Reset, two Next calls leave the index at 2: it counts the items returned since the
    // reset.
    EXPECT_EQ(it.GetIndex(), 2);
    // An index far past the end yields the last item (3) instead of throwing.
    EXPECT_EQ(valueOf(it.GetAt(99)), 3);
}

TEST(UserPropertys, NamesAreUniqueIgnoringCaseButFoundExactly)
{
    TUserPropertys props;
    auto a = std::make_shared<TSingleFieldData>("a", "", "1", "", "");
    EXPECT_EQ(props.AddProperty(a), 0);
    EXPECT_EQ(props.AddProperty(std::make_shared<TSingleFieldData>("b", "", "2", "", "")), 1);
    // "A" equals "a" ignoring case, so it is refused with -1 and not stored; Count stays 2.
    EXPECT_EQ(props.AddProperty(std::make_shared<TSingleFieldData>("A", "", "3", "", "")), -1);
    EXPECT_EQ(props.Count(), 2);
    EXPECT_EQ(props.FindProperty("a"), a);
    // Lookup is exact: "A" finds nothing, although adding "A" was refused as a duplicate of "a".
    EXPECT_EQ(props.FindProperty("A"), nullptr);
    int n = 0;
    while (props.HasNext()) {
        props.Next();
        ++n;
    }
    EXPECT_EQ(n, 2);
    props.Clear();
    props.Reset();
    EXPECT_FALSE(props.HasNext());
    // After Clear and Reset the set is empty, so "A" is accepted again, at position 0.
    EXPECT_EQ(props.AddProperty(std::make_shared<TSingleFieldData>("A", "", "3", "", "")), 0);
}

TEST(SingleFieldData, GetXml)
{
    TSingleFieldData d(QString::fromUtf8("開始年"), "", "2003", "", "");
    EXPECT_EQ(d.GetXml(), QString::fromUtf8("<sf name=\"開始年\" code=\"\" value=\"2003\" group=\"\" comment=\"\"></sf>"));
    TSingleFieldData e("n", "c", "A&B <x> \"q\"", "g", "line1\r\nline2");
    // The characters & < > and " become entities, and CR LF become the references &#13;&#10;, so
    // line breaks survive inside an attribute value.
    EXPECT_EQ(e.GetXml(), "<sf name=\"n\" code=\"c\" value=\"A&amp;B &lt;x&gt; &quot;q&quot;\" group=\"g\" "
                          "comment=\"line1&#13;&#10;line2\"></sf>");
}
