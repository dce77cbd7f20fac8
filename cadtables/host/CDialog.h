// Modal dialogs of the CAD host: a dialog is built from its resource template, exchanges data
// with its fields, and is shown by the host's user interface (ICadUi), headless or on screen.
#pragma once

#include "CWnd.h"
#include "CadHostApi.h"

class CDialog;

// Direction and state of one data exchange between a dialog's fields and its controls.
class CADHOST_API CDataExchange {
public:
    CDataExchange(CDialog *dialog, bool saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    // The control with this id (remembered for the validation that follows), or null.
    CWnd *PrepareCtrl(int id);
    // Marks the exchange as failed: UpdateData gives false and OK does not end the dialog.
    void Fail() { m_bFail = true; }

    CDialog *m_pDlgWnd;
    bool m_bSaveAndValidate;
    bool m_bFail = false;
    int m_idLastControl = 0;
};

// Text of an edit control.
CADHOST_API void DDX_Text(CDataExchange *pDX, int id, CString &value);
// State of a check box (0 or 1).
CADHOST_API void DDX_Check(CDataExchange *pDX, int id, int &value);
// Position of the checked button within the radio group of firstId (-1: none).
CADHOST_API void DDX_Radio(CDataExchange *pDX, int firstId, int &value);
// On loading limits the last control to maxBytes; on saving fails a longer text.
CADHOST_API void DDV_MaxChars(CDataExchange *pDX, const CString &value, int maxBytes);

// A modal dialog on a template of the current resource module.
class CADHOST_API CDialog : public CWnd {
public:
    CDialog(int templateId, CWnd *parent);
    ~CDialog() override;

    // Builds the controls, initialises, lets the user interface run the dialog and gives the
    // result of EndDialog (IDCANCEL when the user closed it); -1 when the template is not found.
    virtual int DoModal();
    void EndDialog(int result);
    bool UpdateData(bool saveAndValidate = true);

    int TemplateId() const { return m_templateId; }
    const CString &Caption() const { return m_caption; }
    const CString &Font() const { return m_font; }
    unsigned Style() const { return m_style; }
    bool IsRunning() const { return m_running && !m_ended; }
    CWnd *GetParentWnd() const { return m_pParentWnd; }

    // A click of the user on a button, check box or radio button; ignored for a missing,
    // disabled or hidden control and after the dialog ended.
    void UserClick(int id);
    // The user resizes the dialog (client area cx by cy); ignored unless it is running and resizable.
    void UserResize(int cx, int cy);
    // Text typed by the user into an edit control (cut to its limit).
    void UserTypeText(int id, const char *text);
    using CWnd::UserTypeText;

    // Routes a notification through the message map; OK and Cancel default to OnOK and OnCancel.
    bool OnCommand(int id, unsigned code);

    DECLARE_MESSAGE_MAP()

protected:
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange *pDX);
    // The client area changed size.
    virtual void OnSize(unsigned type, int cx, int cy);

    CWnd *m_pParentWnd;

private:
    int m_templateId;
    CString m_caption;
    CString m_font;
    unsigned m_style = 0;
    bool m_running = false;
    bool m_ended = false;
    int m_result = IDCANCEL;
};
