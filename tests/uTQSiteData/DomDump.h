// Test helpers of the site-data tests: a plain dump of a DOM tree and golden-file comparison.
#pragma once

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "uTQXml.h"

namespace korvel::test {

// One line per element: indentation by depth, the name and the attributes in document order;
// the trimmed text of an element without element children follows after " = ".
inline void dumpNode(const TDomNode &node, int depth, QString &out)
{
    out += QString(depth * 2, QLatin1Char(' ')) + node.NodeName();
    for (const TDomNode &attribute : node.Attributes())
        out += QLatin1Char(' ') + attribute.NodeName() + "=\"" + attribute.NodeValue() + "\"";
    const QList<TDomNode> children = node.ChildElements();
    if (children.isEmpty() && !node.Text().isEmpty())
        out += " = " + node.Text();
    out += QLatin1Char('\n');
    for (const TDomNode &child : children)
        dumpNode(child, depth + 1, out);
}

inline QString dumpTree(const TDomNode &node)
{
    QString out;
    if (!node.IsNull())
        dumpNode(node, 0, out);
    return out;
}

// Compares the text with tests/fixtures/sitedata/golden/<name>; KORVEL_UPDATE_GOLDEN=1 rewrites
// the golden file instead.
inline void expectGolden(const QString &name, const QString &actual)
{
    const QString path = fixturePath("sitedata/golden/" + name);
    if (qEnvironmentVariableIsSet("KORVEL_UPDATE_GOLDEN")) {
        ASSERT_TRUE(writeFile(path, actual.toUtf8()));
        return;
    }
    const QByteArray expected = readFile(path);
    ASSERT_FALSE(expected.isEmpty()) << "missing golden file " << path.toStdString();
    EXPECT_EQ(QString::fromUtf8(expected).toStdString(), actual.toStdString()) << "golden file " << path.toStdString();
}

} // namespace korvel::test
