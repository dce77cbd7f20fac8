// The .XTR mapping of the table editor: an XML file that says where each field and nested record
// of a dataset is found in a definition file, and the reader that turns a definition into records.
#pragma once

#include "uTQXml.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>

/*
 * Mapping file (root "xtr"):
 *   <xtr root="griddef">                        root: the definition's root element name
 *     <field name="contentsxpath" path="contentsxpath"/>
 *     <record name="row" path="rows/row">       one nested record per matching element
 *       <field name="hi" path="@hi"/>
 *       <record name="col" path="col"> ... </record>
 *     </record>
 *   </xtr>
 * A path is "." (the node itself), element names separated by "/", optionally ending with
 * "@attribute", or "@attribute" alone; it is walked from the record's element by exact names,
 * never evaluated as XPath. A field takes the first match: an attribute's value or an element's
 * text (trimmed); a missing field is empty. A record path must name elements.
 */

// One record of the dataset: its fields and its nested record lists, by name.
class TXtrRecord {
public:
    // The field's value; empty when the record has no such field.
    QString Field(const QString &name) const { return m_fields.value(name); }
    bool HasField(const QString &name) const { return m_fields.contains(name); }
    // The nested records of that name in document order (empty when none).
    QList<TXtrRecord> Records(const QString &name) const { return m_records.value(name); }
    // The first nested record of that name; `found` says whether there was one.
    TXtrRecord First(const QString &name, bool *found = nullptr) const;

    void SetField(const QString &name, const QString &value) { m_fields.insert(name, value); }
    void AppendRecord(const QString &name, const TXtrRecord &record) { m_records[name].append(record); }

private:
    QHash<QString, QString> m_fields;
    QHash<QString, QList<TXtrRecord>> m_records;
};

// A mapping read from an .XTR file; applies to any number of definition files.
class TXtrMapping {
public:
    // Reads and checks the mapping. Raises TQError "定義ファイルの読込に失敗しました。" with the
    // file and the reason when the file is missing, malformed or not a valid mapping.
    static TXtrMapping LoadFromFile(const QString &fileName);

    // The root element name a definition must have.
    QString RootName() const { return m_rootName; }

    // Loads the definition file and maps it into the top record. Raises TQError
    // "定義ファイルの読込に失敗しました。" with the file and the reason (missing, malformed, wrong
    // root element).
    TXtrRecord Transform(const QString &definitionFile) const;
    // Maps an already loaded definition (its root element must be RootName()).
    TXtrRecord TransformElement(const TDomNode &root) const;

    struct TFieldMap {
        QString name;
        QStringList steps; // element steps
        QString attribute; // final "@attribute" (empty: the element's text)
    };
    struct TRecordMap {
        QString name;
        QStringList steps;
        QList<TFieldMap> fields;
        QList<TRecordMap> records;
    };

private:
    TRecordMap m_top;
    QString m_rootName;
    QString m_fileName;
};
