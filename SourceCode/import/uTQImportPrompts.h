// What an import asks of a person and tells them: the next medium, a medium's folder, progress
// and the error box. The wizard implements it with its dialogs; tests and drivers with their own.
#pragma once

#include <QString>
#include <memory>

// The person driving one import. Every operation is called on the import's thread.
class IImportPrompts {
public:
    virtual ~IImportPrompts() = default;

    // Asks the person to make medium `mediumNo` available and answers the folder where it is
    // mounted (`currentPath` is the folder of the medium read before, offered as a start).
    // An empty answer cancels the import.
    virtual QString PromptMedium(int mediumNo, const QString &currentPath) = 0;
    // Asks again for the root folder of medium `mediumNo` after `path` did not hold it. An empty
    // answer cancels the import.
    virtual QString PromptMediumPath(int mediumNo, const QString &path) = 0;
    // Progress of one manage entry (percent 0..100).
    virtual void Progress(int percent, const QString &text) = 0;
    // Progress of the site-data step as a whole.
    virtual void StepProgress(int percent, const QString &text) = 0;
    // Shows a failure to the person (the error box).
    virtual void ShowError(const QString &message) = 0;
};
using IImportPromptsPtr = std::shared_ptr<IImportPrompts>;
