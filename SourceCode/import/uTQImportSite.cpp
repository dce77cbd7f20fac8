// The headless import run and the path from a new site record to the site in the site list.
#include "uTQImportSite.h"

#include "uTQDigitalFruit.h"
#include "uTQImport.h"
#include "uTQSiteData.h"

bool RunImportScript(TImportWizard &wizard, const TImportScript &script)
{
    try {
        while (wizard.CurrentPage() != TImportPage::Start) {
            switch (wizard.CurrentPage()) {
            case TImportPage::Choice:
                wizard.SetXmlFilePath(script.IndexPath);
                break;
            case TImportPage::SelectDir:
                for (const QString &line : script.AddExclusions)
                    wizard.AddExclusionFilter(line);
                wizard.SelectFolder(script.IndexPath);
                break;
            case TImportPage::SetFile:
                if (script.CopyMode >= 0)
                    wizard.SetCopyChosen(script.CopyMode == 1);
                wizard.SetRelativePath(!wizard.CopyChosen() && script.RelativePaths);
                if (!script.MediaSizeText.isEmpty())
                    wizard.SetMediaSizeText(script.MediaSizeText);
                break;
            case TImportPage::End:
                return false;
            default:
                break;
            }
            const int before = wizard.PageIndex();
            wizard.ActionPageNext();
            if (wizard.PageIndex() == before)
                return false;
        }
    } catch (const TQError &e) {
        if (wizard.Prompts)
            wizard.Prompts->ShowError(e.Message());
        return false;
    }
    wizard.ActionImport();
    return wizard.ActionPageEnd() == 1;
}

TNewSiteImport ImportNewSite(IManageManager &manager, const QString &baseFolder, TImportWizard &wizard,
                             const TImportScript &script)
{
    TNewSiteImport result;
    result.Item = manager.CreateItem(baseFolder);
    wizard.SiteFolder = result.Item->GetFolder();
    wizard.CadRecordFolder = result.Item->GetCheckCadFolder();
    if (!wizard.PrepareImport() || !RunImportScript(wizard, script))
        return result;
    try {
        manager.AddItem(result.Item);
        // The site document the import just saved is still in memory: read the bound values there.
        const TImportDomain *domain = wizard.Domain();
        const IDigitalFruitPtr deliverable = domain ? domain->GetDeliverable() : nullptr;
        const TSiteDataSaucePtr site = deliverable ? deliverable->GetSiteDocument() : nullptr;
        if (site && site->Active())
            result.Item->ApplyBindSettingsFrom(*site);
        else
            result.Item->ApplyBindSettings();
    } catch (const std::exception &e) {
        if (wizard.Prompts)
            wizard.Prompts->ShowError(QString::fromUtf8(e.what()));
        return result;
    }
    result.Ok = true;
    return result;
}
