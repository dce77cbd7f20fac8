// Work information of a new site filled from the deliverable's index file.
#include "uTQWorkInfoRegist.h"

#include <QDir>
#include <QFileInfo>

#include "uTQImportItem.h"
#include "uTQXml.h"
#include "uTQXmlDiagnosis.h"

bool RegisterWorkInfo(const QString &indexFilePath, const QString &configFolder, const QString &siteFolder,
                      TImportWorkInfo &info)
{
    const QString bindPath = ConfigFilePath(configFolder, QString::fromUtf8(kWorkInfoBindName));
    const QString workPath = QDir(siteFolder).filePath(QStringLiteral("WORKINFO.XML"));
    if (indexFilePath.isEmpty() || !QFileInfo(indexFilePath).isFile() || bindPath.isEmpty()
        || !QFileInfo(bindPath).isFile() || siteFolder.isEmpty() || !QFileInfo(workPath).isFile())
        return false;

    TCustomXmlDocument index;
    TCustomXmlDocument bind;
    TCustomXmlDocument work;
    try {
        index.LoadFromFile(indexFilePath);
    } catch (const std::exception &e) {
        // The delivered index is named as the person knows it, with the reason in words.
        const TXmlFileFacts facts = ReadXmlFileFacts(indexFilePath);
        throw TQError::CreateWithSource(QString::fromUtf8("管理ファイルを読み込めません。"),
                                        UserPath(QFileInfo(indexFilePath).absoluteFilePath()) + QString::fromUtf8("：")
                                            + (facts.Problem.isEmpty() ? WithoutFileUrls(QString::fromUtf8(e.what())) : facts.Problem));
    }
    bind.LoadFromFile(bindPath);
    work.LoadFromFile(workPath);

    const ICustomNodeListPtr bindings = SelectNodes(bind, QStringLiteral("BindData/lst"));
    while (bindings && bindings->Next()) {
        const QString workXPath = bindings->GetAttribute(QStringLiteral("workpath"));
        const QString indexXPath = bindings->GetAttribute(QStringLiteral("indexfilepath"));
        const QString op = bindings->GetAttribute(QStringLiteral("op"));
        // A fixed word written instead of the index value (a facility type from a work field).
        const QString fixed = bindings->GetAttribute(QStringLiteral("value"));
        // An XPath that is not valid selects nothing.
        const TDomNode source = indexXPath.isEmpty() ? TDomNode() : SelectNode(index, indexXPath);
        if (source.IsNull())
            continue;
        TDomNode target = workXPath.isEmpty() ? TDomNode() : SelectNode(work, workXPath);
        if (target.IsNull())
            continue;
        if (source.Text().isEmpty())
            continue;
        const QString value = fixed.isEmpty() ? source.Text() : fixed;
        target.SetText(value);
        if (op == QLatin1String("name")) {
            info.WorkName = value;
            info.WorkNameElement = source.NodeName();
        } else if (op == QLatin1String("code")) {
            info.WorkCode = value;
            info.WorkCodeElement = source.NodeName();
        }
    }
    SaveXmlPretty(work, workPath);
    return true;
}
