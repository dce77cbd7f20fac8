// The rules of the XML data check as the walk sees them: the rule interface and its base, the run
// state the rules share, the character classes and the simple rules (required, class, lengths, unique).
#pragma once

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "uTQXml.h"

class TVirtualMediaDataSauce;
class TMediaEntryIndex;

// ---------------------------------------------------------------------------------------------
// Run state shared by the rules of one check run
// ---------------------------------------------------------------------------------------------

// What the rules of one run look at besides the checked value: the time stamp that marks items
// the walk created, the media list of the import, and the reference documents loaded so far.
struct TCheckRunContext {
    // "yyyy/MM/dd hh:mm:ss" of the last RunCheck; empty before the first.
    QString TimeStamp;
    // Number of the last checked node of the current file.
    int NodeCounter = 0;
    std::shared_ptr<TVirtualMediaDataSauce> VirtualMedia;
    // Used when the media list names no configuration folder.
    QString ConfigFolder;
    // Reference documents by native path; the CAD work-type document under "#DRAWFINF".
    std::map<QString, std::shared_ptr<TXMLDocument>> Documents;

    bool IsTimeStamp(const QString &text) const { return !TimeStamp.isEmpty() && text == TimeStamp; }
    // TimeStamp in UTF-8, converted once per stamp.
    const QByteArray &TimeStampUtf8()
    {
        if (m_stampOf != TimeStamp) {
            m_stampOf = TimeStamp;
            m_stampUtf8 = TimeStamp.toUtf8();
        }
        return m_stampUtf8;
    }
    // The media list's configuration folder, else ConfigFolder.
    QString GetConfigFolder() const;
    // The index (ignoring case) through which the medium rules look up VirtualMedia's entries;
    // nullptr without a media list. It starts anew when VirtualMedia or its tree is replaced and
    // after ResetMediaIndex, which the run calls for every checked file: the list must not
    // change while one file is checked.
    TMediaEntryIndex *MediaIndex();
    void ResetMediaIndex();

private:
    QString m_stampOf;
    QByteArray m_stampUtf8;
    std::shared_ptr<TMediaEntryIndex> m_mediaIndex;
    const void *m_indexedMedia = nullptr; // the media list and tree the index was built from
    const void *m_indexedTree = nullptr;
};
using TCheckRunContextPtr = std::shared_ptr<TCheckRunContext>;

// ---------------------------------------------------------------------------------------------
// Small text helpers of the rules
// ---------------------------------------------------------------------------------------------

// Removes leading and trailing blanks (control characters and the half-width space).
QString TrimBlanks(const QString &text);
// True when the text is empty after TrimBlanks.
bool IsBlankValue(const QString &text);
// The characters of a text (a surrogate pair is one character).
QStringList SplitCharacters(const QString &text);
// Number of characters (a surrogate pair counts once).
int CharacterCount(const QString &text);
// Strict decimal integer (optional sign, digits, nothing else); `fallback` otherwise.
qint64 StrToInt64Def(const QString &text, qint64 fallback);
// Strict decimal number ("1", "-0.5", ".5", "2e3"); `fallback` otherwise.
double StrToFloatDef(const QString &text, double fallback);
// Splits as the rule texts are split: at every delimiter, a trailing empty part dropped.
QStringList SplitRuleText(const QString &text, const QString &delimiter);
// The text contents of the nodes an XPath selects relative to `context`, in document order.
// Raises TQError on an XPath the DOM rejects (also without a context node).
QStringList SelectNodeTexts(const TDomNode &context, const QString &xpath);
// The text of the first such node; empty when none is selected. Raises as above.
QString SelectFirstNodeText(const TDomNode &context, const QString &xpath);

// ---------------------------------------------------------------------------------------------
// Character classes
// ---------------------------------------------------------------------------------------------

// The five classes of a rule file, by table index.
enum class TCharClass { HankakuEisuUpper = 0, HankakuSuji = 1, HankakuEisu = 2, Zenkaku = 3, ZenkakuHankaku = 4 };
constexpr int kCharClassCount = 5;
constexpr int kCharClassRanges = 100;

// The class's name in rule files ("name" of "mojitype").
QString CharClassName(TCharClass cls);
// Fills the class tables from the "mojitype" elements at and after `root` (a "checkschema" is
// entered). A class the file defines is cleared first; classes it does not define keep their
// ranges. False when anything fails (the tables then hold what was read so far).
bool LoadCharClassTables(const TDomNode &root);
// Empties every class (a class without ranges accepts no character).
void ClearCharClassTables();
// The CP932 code of a character as the classes compare it; 0 for a character that CP932 cannot
// represent (it belongs to no class). Raises TQError("Too Short!") for an empty text.
quint16 CharClassCode(const QString &character);
// True when the character's code lies in one of the class's ranges.
bool IsCharInClass(TCharClass cls, const QString &character);
// The ranges of a class (first code, last code), for diagnostics and tests.
std::vector<std::pair<quint16, quint16>> CharClassRanges(TCharClass cls);

// ---------------------------------------------------------------------------------------------
// Value sets of the uniqueness rule
// ---------------------------------------------------------------------------------------------

// Named value sets shared by the entries of one checked file.
class TVariable {
public:
    // Creates the named set unless it exists.
    void AddVariable(const QString &name, bool caseSensitive, bool duplicatesAllowed);
    bool HasVariable(const QString &name) const;
    // Adds the value to the named set; raises TQError on a refused duplicate; nothing when the
    // set does not exist.
    void AddValue(const QString &name, const QString &value);

private:
    struct TValueSet {
        bool caseSensitive = true;
        bool duplicatesAllowed = false;
        QSet<QString> values;
    };
    std::map<QString, TValueSet> m_sets;
};
using TVariablePtr = std::shared_ptr<TVariable>;

// ---------------------------------------------------------------------------------------------
// Rule interface and base
// ---------------------------------------------------------------------------------------------

// One rule of a check entry. The caller sets value, node and index, calls Validate and, after a
// failure, reads message, factor, repair and check name.
class IValidateStrategy {
public:
    virtual ~IValidateStrategy() = default;
    virtual QString GetMessage() const = 0;
    virtual QString GetCheckName() const = 0;
    virtual bool IsRequiredRule() const = 0;
    virtual void SetMessage(const QString &message) = 0;
    virtual void SetFactor(const QString &factor) = 0;
    virtual QString GetValue() const = 0;
    virtual void SetValue(const QString &value) = 0;
    virtual TDomNode GetNode() const = 0;
    virtual void SetNode(const TDomNode &node) = 0;
    // True when the value passes. May raise (an XPath the DOM rejects, a broken configuration).
    virtual bool Validate() = 0;
    virtual bool GetResult() const = 0;
    virtual int GetIndex() const = 0;
    virtual void SetIndex(int index) = 0;
    virtual QString GetFactor() const = 0;
    virtual QString GetRepair() const = 0;
};
using IValidateStrategyPtr = std::shared_ptr<IValidateStrategy>;

// The fields and the base Validate (pass, texts cleared) every rule starts from.
class TValidateStrategy : public IValidateStrategy {
public:
    explicit TValidateStrategy(QString checkName);

    QString GetMessage() const override { return m_message; }
    QString GetCheckName() const override { return m_checkName; }
    bool IsRequiredRule() const override { return m_required; }
    void SetMessage(const QString &message) override { m_message = message; }
    void SetFactor(const QString &factor) override { m_factor = factor; }
    QString GetValue() const override { return m_value; }
    void SetValue(const QString &value) override { m_value = value; }
    TDomNode GetNode() const override { return m_node; }
    void SetNode(const TDomNode &node) override { m_node = node; }
    bool Validate() override;
    bool GetResult() const override { return m_result; }
    int GetIndex() const override { return m_index; }
    void SetIndex(int index) override { m_index = index; }
    QString GetFactor() const override { return m_factor; }
    QString GetRepair() const override { return m_repair; }
    void SetRepair(const QString &repair) { m_repair = repair; }

protected:
    // Sets the result false with the three texts; returns false.
    bool Fail(const QString &message, const QString &factor = QString(), const QString &repair = QString());

    int m_index = 0;
    QString m_checkName;
    QString m_value;
    TDomNode m_node;
    bool m_result = true;
    QString m_message;
    QString m_factor;
    QString m_repair;
    bool m_required = false;
};

// ---------------------------------------------------------------------------------------------
// Simple rules
// ---------------------------------------------------------------------------------------------

// "i": the value must not be empty.
class TValidateDataIndispensableness : public TValidateStrategy {
public:
    TValidateDataIndispensableness();
    bool Validate() override;
};

// "t" = 1..5: every character of a non-empty value belongs to the rule's class.
class TValidateStrType : public TValidateStrategy {
public:
    explicit TValidateStrType(TCharClass cls);
    bool Validate() override;
    TCharClass Class() const { return m_class; }

private:
    TCharClass m_class;
};

class TValidateStrTypeHankakuEisuUpper : public TValidateStrType {
public:
    TValidateStrTypeHankakuEisuUpper() : TValidateStrType(TCharClass::HankakuEisuUpper) {}
};
class TValidateStrTypeHankakuSuji : public TValidateStrType {
public:
    TValidateStrTypeHankakuSuji() : TValidateStrType(TCharClass::HankakuSuji) {}
};
class TValidateStrTypeHankakuEisu : public TValidateStrType {
public:
    TValidateStrTypeHankakuEisu() : TValidateStrType(TCharClass::HankakuEisu) {}
};
class TValidateStrTypeZenkaku : public TValidateStrType {
public:
    TValidateStrTypeZenkaku() : TValidateStrType(TCharClass::Zenkaku) {}
};
class TValidateStrTypeZenkakuHankaku : public TValidateStrType {
public:
    TValidateStrTypeZenkakuHankaku() : TValidateStrType(TCharClass::ZenkakuHankaku) {}
};

// "l": at most `maximum` characters; in width mode half-width characters count half.
class TValidateStrLength : public TValidateStrategy {
public:
    explicit TValidateStrLength(int maximum = 255, bool widthMode = false);
    bool Validate() override;
    // The length as the rule measures it.
    static int MeasureLength(const QString &value, bool widthMode);

private:
    int m_maximum;
    bool m_widthMode;
};

// "c": exactly `length` characters.
class TValidateStrConstantLength : public TValidateStrategy {
public:
    explicit TValidateStrConstantLength(int length);
    bool Validate() override;

private:
    int m_length;
};

// "p": no value twice within the named set of the checked file.
class TValidateUniqueness : public TValidateStrategy {
public:
    TValidateUniqueness(const QString &setName, TVariablePtr variable);
    bool Validate() override;

private:
    QString m_setName;
    TVariablePtr m_variable;
};
