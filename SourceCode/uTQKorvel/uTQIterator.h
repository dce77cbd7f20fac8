// The iteration contract of the data model (users, data locations, sites) and the single-field
// data that hold a site's properties ("sf" elements of its WORKINFO.XML).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

// Base of every item an iterator hands out; callers cast to the list's item interface.
class IInterface {
public:
    virtual ~IInterface() = default;
};
using IInterfacePtr = std::shared_ptr<IInterface>;
using TInterfaceList = QList<IInterfacePtr>;

// Walks a list from the front: Reset, then while HasNext: Next.
class IIterator : public IInterface {
public:
    virtual IInterfacePtr GetAt(int index) const = 0; // the item at the position; index unused
    virtual int GetIndex() const = 0;
    virtual bool HasNext() const = 0;
    virtual IInterfacePtr Next() = 0;
    virtual void Reset() = 0;
    virtual IInterfacePtr Current() const = 0;
};
using IIteratorPtr = std::shared_ptr<IIterator>;

// Anything that hands out an iterator at position 0.
class IAggreagte {
public:
    virtual ~IAggreagte() = default;
    virtual IIteratorPtr CreateIterator() = 0;
};

// Iterator over a shared list. Reading past the end raises std::out_of_range.
class TIterator : public IIterator {
public:
    explicit TIterator(std::shared_ptr<const TInterfaceList> list);
    IInterfacePtr GetAt(int index) const override;
    int GetIndex() const override { return m_position; }
    bool HasNext() const override;
    IInterfacePtr Next() override;
    void Reset() override { m_position = 0; }
    IInterfacePtr Current() const override;

protected:
    TIterator() = default;
    virtual const TInterfaceList &items() const;

    int m_position = 0;

private:
    std::shared_ptr<const TInterfaceList> m_list;
};

// One property: the attributes of one "sf" element.
class ISingleFieldData : public IInterface {
public:
    virtual QString GetName() const = 0;
    virtual void SetName(const QString &v) = 0;
    virtual QString GetCode() const = 0;
    virtual void SetCode(const QString &v) = 0;
    virtual QString GetValue() const = 0;
    virtual void SetValue(const QString &v) = 0;
    virtual QString GetGroup() const = 0;
    virtual void SetGroup(const QString &v) = 0;
    virtual QString GetComment() const = 0;
    virtual void SetComment(const QString &v) = 0;
    // <sf name="" code="" value="" group="" comment=""></sf>, attribute values escaped.
    virtual QString GetXml() const = 0;
};
using ISingleFieldDataPtr = std::shared_ptr<ISingleFieldData>;

class TSingleFieldData : public ISingleFieldData {
public:
    TSingleFieldData() = default;
    TSingleFieldData(const QString &name, const QString &code, const QString &value, const QString &group,
                     const QString &comment);
    QString GetName() const override { return m_name; }
    void SetName(const QString &v) override { m_name = v; }
    QString GetCode() const override { return m_code; }
    void SetCode(const QString &v) override { m_code = v; }
    QString GetValue() const override { return m_value; }
    void SetValue(const QString &v) override { m_value = v; }
    QString GetGroup() const override { return m_group; }
    void SetGroup(const QString &v) override { m_group = v; }
    QString GetComment() const override { return m_comment; }
    void SetComment(const QString &v) override { m_comment = v; }
    QString GetXml() const override;

private:
    QString m_name, m_code, m_value, m_group, m_comment;
};

// A site's properties: an iterator over its data that holds each name (ignoring case) once.
class IUserPropertys : public IIterator {
public:
    // Appends the datum and returns its position; -1 when the name (ignoring case) is held.
    virtual int AddProperty(const ISingleFieldDataPtr &data) = 0;
    // The first datum whose name equals `name` exactly; null when none.
    virtual ISingleFieldDataPtr FindProperty(const QString &name) const = 0;
    virtual void Clear() = 0;
};
using IUserPropertysPtr = std::shared_ptr<IUserPropertys>;

class TUserPropertys : public IUserPropertys {
public:
    IInterfacePtr GetAt(int index) const override;
    int GetIndex() const override { return m_position; }
    bool HasNext() const override { return m_position < m_items.size(); }
    IInterfacePtr Next() override;
    void Reset() override { m_position = 0; }
    IInterfacePtr Current() const override;
    int AddProperty(const ISingleFieldDataPtr &data) override;
    ISingleFieldDataPtr FindProperty(const QString &name) const override;
    void Clear() override;
    int Count() const { return static_cast<int>(m_items.size()); }

private:
    int m_position = 0;
    TInterfaceList m_items;
    QStringList m_names; // names held, compared ignoring case
};

// Escapes & < > " and line breaks for an XML attribute value.
QString EscapeXmlAttribute(const QString &text);
