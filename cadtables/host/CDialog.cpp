/*
 * Runs a modal dialog from its resource template and moves values between the dialog's fields and
 * its controls. DoModal rebuilds the child controls from the template and calls OnInitDialog,
 * which loads fields through UpdateData(false) and DoDataExchange. It then hands the dialog to the
 * user interface, which drives it through UserClick, UserResize and UserTypeText. A click reaches
 * OnCommand, where the message map is tried before the default OK and Cancel handling. Each
 * UpdateData call uses one CDataExchange, and its last prepared control id lets a DDV check act on
 * the control that the preceding DDX call used.
 */
#include "CDialog.h"

#include "CadResources.h"
#include "CadUi.h"

CWnd *CDataExchange::PrepareCtrl(int id)
{
    // Remembered so that a DDV call made right after this DDX call finds the same control to limit
    // or focus.
    m_idLastControl = id;
    return m_pDlgWnd ? m_pDlgWnd->GetDlgItem(id) : nullptr;
}

void DDX_Text(CDataExchange *pDX, int id, CString &value)
{
    CWnd *ctrl = pDX->PrepareCtrl(id);
    // A missing control marks the exchange failed and leaves value untouched; later exchange steps
    // still run, because only a flag is set.
    if (!ctrl) {
        pDX->Fail();
        return;
    }
    if (pDX->m_bSaveAndValidate)
        value = ctrl->GetWindowText();
    else
        ctrl->SetWindowText(value);
}

void DDX_Check(CDataExchange *pDX, int id, int &value)
{
    CWnd *ctrl = pDX->PrepareCtrl(id);
    if (!ctrl) {
        pDX->Fail();
        return;
    }
    if (pDX->m_bSaveAndValidate)
        value = ctrl->GetCheck();
    else
        ctrl->SetCheck(value);
}

void DDX_Radio(CDataExchange *pDX, int firstId, int &value)
{
    CWnd *first = pDX->PrepareCtrl(firstId);
    if (!first || first->Kind() != CtrlKind::Radio) {
        pDX->Fail();
        return;
    }
    // index counts only the radio buttons of first's group, in child order, from the group's first
    // member rather than from firstId. With three members and the second checked, saving gives 1;
    // with none checked it gives -1.
    int index = 0;
    int found = -1;
    for (CWnd *w : pDX->m_pDlgWnd->Children()) {
        if (w->Kind() != CtrlKind::Radio || w->RadioGroup() != first->RadioGroup())
            continue;
        if (pDX->m_bSaveAndValidate) {
            if (w->GetCheck() && found < 0)
                found = index;
        } else {
            // Loading checks only the member at position value, so -1 or an out-of-range value
            // leaves the whole group unchecked.
            w->SetCheck(index == value ? 1 : 0);
        }
        ++index;
    }
    if (pDX->m_bSaveAndValidate)
        value = found;
}

void DDV_MaxChars(CDataExchange *pDX, const CString &value, int maxBytes)
{
    CWnd *ctrl = pDX->m_pDlgWnd ? pDX->m_pDlgWnd->GetDlgItem(pDX->m_idLastControl) : nullptr;
    if (!pDX->m_bSaveAndValidate) {
        if (ctrl)
            ctrl->SetLimitText(maxBytes);
    } else if (value.GetLength() > maxBytes) {
        if (ctrl)
            ctrl->SetFocus();
        pDX->Fail();
    }
}

CDialog::CDialog(int templateId, CWnd *parent) : m_pParentWnd(parent), m_templateId(templateId) {}

CDialog::~CDialog() = default;

BEGIN_MESSAGE_MAP(CDialog, CCmdTarget)
END_MESSAGE_MAP()

int CDialog::DoModal()
{
    std::optional<CadDlgTemplate> tpl = CadResources::FindDialog(m_templateId);
    if (!tpl)
        return -1;
    // Clears the controls left from an earlier DoModal on this object before the template's
    // controls are created.
    DestroyChildren();
    m_caption = tpl->caption;
    m_font = tpl->font;
    m_style = tpl->style;
    SetWindowRect({0, 0, tpl->width, tpl->height});
    for (const CadDlgItem &item : tpl->items)
        CreateChild(item.id, item.kind, item.text, item.group, item.visible, item.enabled, item.rect);
    // These are reset before OnInitDialog so that an EndDialog call inside it skips RunModal;
    // m_result starts as IDCANCEL.
    m_ended = false;
    m_result = IDCANCEL;
    m_running = true;
    OnInitDialog();
    if (!m_ended)
        CadGetUi()->RunModal(*this);
    // The user interface returned without ending the dialog, so the overridable OnCancel runs; if
    // it does not end the dialog either, the result is forced to IDCANCEL.
    if (!m_ended)
        OnCancel();
    if (!m_ended)
        EndDialog(IDCANCEL);
    m_running = false;
    DestroyChildren();
    return m_result;
}

void CDialog::EndDialog(int result)
{
    m_result = result;
    m_ended = true;
}

bool CDialog::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_bFail;
}

void CDialog::UserClick(int id)
{
    // IsRunning is false once EndDialog has been called, so clicks after OK or Cancel do nothing.
    if (!IsRunning())
        return;
    CWnd *ctrl = GetDlgItem(id);
    if (!ctrl || !ctrl->IsWindowEnabled() || !ctrl->IsWindowVisible())
        return;
    if (ctrl->Kind() == CtrlKind::CheckBox) {
        ctrl->SetCheck(ctrl->GetCheck() ? 0 : 1);
    } else if (ctrl->Kind() == CtrlKind::Radio) {
        // Checking a radio button unchecks every other radio button that has the same group
        // number.
        for (CWnd *w : Children())
            if (w->Kind() == CtrlKind::Radio && w->RadioGroup() == ctrl->RadioGroup())
                w->SetCheck(w == ctrl ? 1 : 0);
    }
    // A message-map handler for this id takes precedence over the default OK and Cancel handling
    // in OnCommand.
    OnCommand(id, BN_CLICKED);
}

void CDialog::UserResize(int cx, int cy)
{
    if (!IsRunning() || !(m_style & DS_RESIZABLE) || cx < 0 || cy < 0)
        return;
    CRect r = GetWindowRect();
    // Keeps the top-left corner and sets the size: {10,20,110,220} resized to 300 by 150 becomes
    // {10,20,310,170}.
    SetWindowRect({r.left, r.top, r.left + cx, r.top + cy});
    OnSize(0, cx, cy);
}

void CDialog::OnSize(unsigned, int, int) {}

void CDialog::UserTypeText(int id, const char *text)
{
    if (CWnd *ctrl = GetDlgItem(id))
        ctrl->UserTypeText(text);
}

bool CDialog::OnCommand(int id, unsigned code)
{
    if (OnCmdMsg(id, code))
        return true;
    if (code == BN_CLICKED && id == IDOK) {
        OnOK();
        return true;
    }
    if (code == BN_CLICKED && id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CDialog::OnOK()
{
    // When any exchange step fails, such as a DDV length check, the dialog keeps running and no
    // result is set.
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange *) {}
