#include "uTQIterator.h"

TIterator::TIterator(std::shared_ptr<const TInterfaceList> list) : m_list(std::move(list)) {}

const TInterfaceList &TIterator::items() const
{
    static const TInterfaceList empty;
    return m_list ? *m_list : empty;
}

IInterfacePtr TIterator::GetAt(int) const
{
    return Current();
}

bool TIterator::HasNext() const
{
    return m_position < items().size();
}

IInterfacePtr TIterator::Current() const
{
    const TInterfaceList &list = items();
    if (m_position < 0 || m_position >= list.size())
        throw std::out_of_range("List index out of bounds");
    return list.at(m_position);
}

IInterfacePtr TIterator::Next()
{
    IInterfacePtr item = Current();
    ++m_position;
    return item;
}

TSingleFieldData::TSingleFieldData(const QString &name, const QString &code, const QString &value,
                                   const QString &group, const QString &comment)
    : m_name(name), m_code(code), m_value(value), m_group(group), m_comment(comment)
{
}

QString EscapeXmlAttribute(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        case '\n': out += QLatin1String("&#10;"); break;
        case '\t': out += QLatin1String("&#9;"); break;
        default: out += c;
        }
    }
    return out;
}

QString TSingleFieldData::GetXml() const
{
    return QStringLiteral("<sf name=\"%1\" code=\"%2\" value=\"%3\" group=\"%4\" comment=\"%5\"></sf>")
        .arg(EscapeXmlAttribute(m_name), EscapeXmlAttribute(m_code), EscapeXmlAttribute(m_value),
             EscapeXmlAttribute(m_group), EscapeXmlAttribute(m_comment));
}

IInterfacePtr TUserPropertys::GetAt(int) const
{
    return Current();
}

IInterfacePtr TUserPropertys::Current() const
{
    if (m_position < 0 || m_position >= m_items.size())
        throw std::out_of_range("List index out of bounds");
    return m_items.at(m_position);
}

IInterfacePtr TUserPropertys::Next()
{
    IInterfacePtr item = Current();
    ++m_position;
    return item;
}

int TUserPropertys::AddProperty(const ISingleFieldDataPtr &data)
{
    if (!data)
        return -1;
    const QString name = data->GetName();
    for (const QString &held : m_names)
        if (held.compare(name, Qt::CaseInsensitive) == 0)
            return -1;
    m_names.append(name);
    m_items.append(data);
    return static_cast<int>(m_items.size() - 1);
}

ISingleFieldDataPtr TUserPropertys::FindProperty(const QString &name) const
{
    for (const IInterfacePtr &item : m_items) {
        auto data = std::dynamic_pointer_cast<ISingleFieldData>(item);
        if (data && data->GetName() == name)
            return data;
    }
    return nullptr;
}

void TUserPropertys::Clear()
{
    m_items.clear();
    m_names.clear();
}
