// The rules of the XML data check that judge a value by other data: conditions on other items
// ("j"), files on the delivered media ("b"), other XML documents ("x") and code lists ("r").
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

#include "uTQValidateStrategy.h"

// --- Lookups in the media list ---------------------------------------------------------------

// The entries ("a" elements) at a path of the media list, names matched without regard to letter
// case (a lower-cased mount records "photo\pic\p0000001.jpg" for PHOTO\PIC\P0000001.JPG). The
// path is split at `delimiter`; empty parts are skipped; a part "*" stands for the folder reached
// or any folder below it; medium 0 means any medium.
// `index` (an IgnoreCase index of this media list, kept while the list does not change) spares
// reading a folder again for every lookup; without one each call reads the folders it passes.
QList<TDomNode> FindMediaEntries(const TVirtualMediaDataSauce &media, const QString &path, int mediaNo,
                                 const QString &delimiter, TMediaEntryIndex *index = nullptr);
// The native path of the first such entry's file: below its medium's copies ("loc"), else below
// the medium's root ("path"); empty when neither holds it. Never leaves those folders.
QString MediaEntryFilePath(const TVirtualMediaDataSauce &media, const QString &path, int mediaNo,
                           const QString &delimiter, TMediaEntryIndex *index = nullptr);

// --- "j" -------------------------------------------------------------------------------------

// Evaluates "#IsMatch(XPath,start,length,values)" conditions of the conditional rule.
class TValidateCheckFunc {
public:
    explicit TValidateCheckFunc(TCheckRunContextPtr context) : m_context(std::move(context)) {}
    // True when the condition holds (always without "#IsMatch"); `remaining` is the text after
    // the condition. Raises TQError when the condition has fewer than four fields.
    bool IsMatch(const QString &condition, const TDomNode &node, QString &remaining) const;

private:
    TCheckRunContextPtr m_context;
};

// "j": condition "||" trigger groups "||" target groups: depending on a reference item the value
// is required ("#i"), must be empty ("#u") or must be one of the target group's values.
class TValidateSubModo : public TValidateStrategy {
public:
    TValidateSubModo(const QString &text, TCheckRunContextPtr context);
    bool Validate() override;

    // 0 triggered and satisfied, 1 not triggered, 2 triggered and violated; `message` gets the
    // message of a violated "#u" group.
    int EvaluateCondition(const QString &referenceText, const QString &value, const QString &trigger,
                          const QString &target, bool forced, QString &message) const;

private:
    QString m_condition;
    QString m_triggers;
    QString m_targets;
    TCheckRunContextPtr m_context;
};

// --- "b" -------------------------------------------------------------------------------------

// "b": medium "|" folders ... ["||" separator]: the file or folder named by the value exists in
// that folder of the delivered medium (medium 0: any medium). Places separated by "|||" are
// alternatives: the file may lie in any of them.
// An optional third part "n" ("0|MEET|*||\\||n") passes every value that cannot be the name of
// a delivered file (CanNameDeliveredFile): the rules made for indexes without a rule file.
// A third part "#s" XPath ("0|DRAWINGF||\\||#s/*/共通情報/サブフォルダ/追加サブフォルダ名称") names
// the subfolders the checked document declares: a file not in the folder itself is looked for
// in each of them, and a value with a folder written in ("SUB01\\005C0CSA.P21") must name one of
// them; the other rules of the entry judge its file name alone (FileNamePart).
class TValidateBeginDirectory : public TValidateStrategy {
public:
    TValidateBeginDirectory(const QString &text, TCheckRunContextPtr context);
    bool Validate() override;

    // True when the rule knows of declared subfolders ("#s").
    bool SubfoldersDeclared() const { return !m_subfolderXPath.isEmpty(); }
    // The subfolders the document of `node` declares, as steps ("SUB03/DEEP" -> SUB03, DEEP).
    QList<QStringList> DeclaredSubfolders(const TDomNode &node) const;

private:
    bool validateHere();
    bool validateInSubfolders(const QString &folder, const QString &name, int mediaNo,
                              const std::function<bool(const QString &)> &there);

    QStringList m_items;
    QString m_separator;
    bool m_namesOnly = false;
    QString m_subfolderXPath;
    std::vector<std::shared_ptr<TValidateBeginDirectory>> m_alternatives; // after "|||"
    TCheckRunContextPtr m_context;
};

// A value's folder steps and file name, split at "\\" and "/" ("SUB01\\005C0CSA.P21" -> SUB01 and
// 005C0CSA.P21); a value without a separator is all name.
QStringList FileNameSteps(const QString &value);
// The file name of a value with a folder written in (its last step); the value itself otherwise.
QString FileNamePart(const QString &value);

// True for a value that can be the name of a delivered file: neither blank nor "@" nor any of
// \ / : * ? " < > | in it, at most 255 characters, and an extension of one to four ASCII letters
// or digits after its last dot, with a stem before it ("M001_01.pdf"; not "taro@hokushin.jp",
// "DRAWSOFT.ver7a" or "第2回 v1.5").
bool CanNameDeliveredFile(const QString &value);

// --- "x" -------------------------------------------------------------------------------------

// "x": the value is found in another XML document: the CAD work-type document ("#DRAWFINF"), a
// file of the configuration folder ("#SYSCONFIG") or a delivered file; alternatives "|||".
class TValidateExteriorXmlMatch : public TValidateStrategy {
public:
    TValidateExteriorXmlMatch(const QString &text, TCheckRunContextPtr context);
    bool Validate() override;

    // One alternative: source "||" XPath template "||" filter "||" message template.
    bool CheckAlternative(const QString &alternative);
    // Replaces every "#s" expression "#e" span: "#copy" start "|" length, "#me", or an XPath.
    QString ExpandTemplate(const QString &text) const;
    // The same for an XPath: an expansion written inside quotes becomes an XPath literal of the
    // text, one outside quotes is put in only when it is an XML name (else the expansion fails
    // and nothing is selected), so no delivered text can change the expression.
    QString ExpandXPathTemplate(const QString &text, bool &ok) const;

private:
    QString expandExpression(const QString &expression) const;
    std::shared_ptr<TXMLDocument> referenceDocument(const QString &source, bool &exists);

    QString m_text;
    TCheckRunContextPtr m_context;
};

// --- "r" -------------------------------------------------------------------------------------

// "r": id "||" code expression "||" value expression "||" separator "||" depth "||" message: the
// code and value texts fit a tree of codes ("checklf") of the rule file.
class TValidateCheckLfMatch : public TValidateStrategy {
public:
    TValidateCheckLfMatch(const QString &text, const TDomNode &ruleElement, TCheckRunContextPtr context);
    bool Validate() override;

    // Builds a code or value text from "|"-separated parts ("#my", "non", "#x", "#xc", texts).
    QString ComposeText(const QString &expression) const;
    // Walks the code list with the segments of the two texts; `path` gets the matched codes.
    bool WalkCodes(const QString &codeText, const QString &valueText, QString &path) const;
    // Matches one segment against one "code" or "value" pattern.
    static bool MatchLfPattern(const QString &segment, const QString &pattern, QMap<QString, QString> &variables);

    TDomNode CodeList() const { return m_codeList; }

private:
    TDomNode m_codeList;
    QString m_id;
    QString m_codeExpression;
    QString m_valueExpression;
    QString m_separator;
    int m_depth = 0;
    QString m_failMessage;
    TCheckRunContextPtr m_context;
};
