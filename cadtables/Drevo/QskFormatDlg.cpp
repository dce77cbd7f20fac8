/*
 * Edits five format paths owned by the caller, indexed 0 to 4 in constructor order. The message
 * map sends each method button to choose and each check button to check, passing that index.
 * choose writes the new path straight into the caller's string and refreshes its name static, so a
 * change stands even if the dialog is then cancelled.
 */
#include "QskFormatDlg.h"

#include "DrevoRes.h"
#include "FormLayout.h"
#include "FormatCheckDlg.h"
#include "SurveyDb.h"
#include "VResSwitch.h"

namespace {

// Same order as m_paths and the handler indices; a mismatch would show a format name in the wrong
// row.
const int kNameIds[5] = {DrevoRes::IDC_ZAHYO_NAME, DrevoRes::IDC_BAIOU_NAME, DrevoRes::IDC_KEII_NAME,
                         DrevoRes::IDC_SANSYA_NAME, DrevoRes::IDC_HERON_NAME};

} // namespace

QskFormatDlg::QskFormatDlg(CWnd *parent, CString *z, CString *b, CString *k, CString *s, CString *h,
                           CEnvironObj *env)
    : VDlgBase(IDD, parent), m_paths{z, b, k, s, h}, m_env(env)
{
}

QskFormatDlg::~QskFormatDlg() = default;

BEGIN_MESSAGE_MAP(QskFormatDlg, VDlgBase)
ON_BN_CLICKED(DrevoRes::IDC_ZAHYO, OnZahyo)
ON_BN_CLICKED(DrevoRes::IDC_BAIOU, OnBaiou)
ON_BN_CLICKED(DrevoRes::IDC_KEII, OnKeii)
ON_BN_CLICKED(DrevoRes::IDC_SANSYA, OnSansya)
ON_BN_CLICKED(DrevoRes::IDC_HERON, OnHeron)
ON_BN_CLICKED(DrevoRes::IDC_CHECK_Z, OnCheckZ)
ON_BN_CLICKED(DrevoRes::IDC_CHECK_B, OnCheckB)
ON_BN_CLICKED(DrevoRes::IDC_CHECK_K, OnCheckK)
ON_BN_CLICKED(DrevoRes::IDC_CHECK_S, OnCheckS)
ON_BN_CLICKED(DrevoRes::IDC_CHECK_H, OnCheckH)
END_MESSAGE_MAP()

void QskFormatDlg::showName(int method)
{
    CWnd *name = GetDlgItem(kNameIds[method]);
    if (!name)
        return;
    CString text;
    // A null path, or a name that cannot be read, leaves the static empty.
    if (!m_paths[method] || !CadReadFormatName(*m_paths[method], text))
        text.Empty();
    name->SetWindowText(text);
}

void QskFormatDlg::DoDataExchange(CDataExchange *pDX)
{
    VDlgBase::DoDataExchange(pDX);
    for (int i = 0; i < 5; ++i)
        showName(i);
}

void QskFormatDlg::choose(int method)
{
    CString *path = m_paths[method];
    if (!path)
        return;
    // Only the file name of the choice is kept, joined to the original folder. With the current
    // path in folder F, choosing G/n stores F/n.
    CString folder = CEnvironObj::FolderPart(*path);
    CString chosen = CadChooseFormatFile(this, folder, CEnvironObj::FileNamePart(*path));
    if (chosen.IsEmpty())
        return;
    *path = CEnvironObj::JoinPath(folder, CEnvironObj::FileNamePart(chosen));
    showName(method);
}

void QskFormatDlg::check(int method)
{
    if (!m_paths[method])
        return;
    // Makes this library's module the resource source while in scope, so the modal check dialog
    // finds its template.
    VResSwitch resources(DrevoRes::Module());
    FormatCheckDlg dlg(*m_paths[method], this);
    dlg.DoModal();
}

void QskFormatDlg::OnZahyo() { choose(0); }
void QskFormatDlg::OnBaiou() { choose(1); }
void QskFormatDlg::OnKeii() { choose(2); }
void QskFormatDlg::OnSansya() { choose(3); }
void QskFormatDlg::OnHeron() { choose(4); }
void QskFormatDlg::OnCheckZ() { check(0); }
void QskFormatDlg::OnCheckB() { check(1); }
void QskFormatDlg::OnCheckK() { check(2); }
void QskFormatDlg::OnCheckS() { check(3); }
void QskFormatDlg::OnCheckH() { check(4); }
