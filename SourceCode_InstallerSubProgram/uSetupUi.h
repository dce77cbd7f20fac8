// What the setup launcher shows to the person running it: warnings, information and the small
// progress message. The command-line program prints them; tests record them.
#pragma once

#include <QString>
#include <memory>

// The launcher's messages and its progress window.
class ISetupUi {
public:
    virtual ~ISetupUi() = default;
    virtual void ShowWarning(const QString &text) = 0;
    virtual void ShowInformation(const QString &text) = 0;
    // Sets the progress text and shows it.
    virtual void ShowProgress(const QString &text) = 0;
    virtual void HideProgress() = 0;
};
using ISetupUiPtr = std::shared_ptr<ISetupUi>;

// Prints warnings to standard error, information and progress to standard output (UTF-8, CR LF
// turned into the terminal's line break).
class TConsoleSetupUi : public ISetupUi {
public:
    void ShowWarning(const QString &text) override;
    void ShowInformation(const QString &text) override;
    void ShowProgress(const QString &text) override;
    void HideProgress() override;
    // True once a warning was shown (the program then ends with a non-zero status).
    bool WarningShown() const { return m_warned; }

private:
    bool m_warned = false;
};
