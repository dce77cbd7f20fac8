// The wizard's windows of a run nobody watches: the import is confirmed when asked and every
// step simply goes on. Shared by the import tests and the headless driver.
#pragma once

#include "uTQImportWizard.h"

namespace korvel::test {

class TConfirmingView : public IImportWizardView {
public:
    TImportWizard *wizard = nullptr;
    void ProcessEvents() override {}
    void StepStarted(TActionSelectorItem &) override {}
    void StepFinished(TActionSelectorItem &) override {}
    void ShowConfirmation(bool) override { wizard->ActionImportOk(); }
    void ShowEndPage() override {}
};

} // namespace korvel::test
