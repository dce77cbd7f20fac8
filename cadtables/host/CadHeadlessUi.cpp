/*
 * Drives dialogs, message boxes, popup menus and file choosers without a screen. Each request is
 * answered from a queue filled beforehand and recorded for later checks. Answers are used first
 * in, first out, and a fixed default is given when a queue is empty.
 */
#include "CadHeadlessUi.h"

#include "CDialog.h"

void CadHeadlessUi::OnDialog(int templateId, DialogScript script)
{
    m_scripts[templateId].push_back(std::move(script));
}

void CadHeadlessUi::AnswerMessageBox(int answer)
{
    m_answers.push_back(answer);
}

void CadHeadlessUi::AnswerMenu(int command)
{
    m_menuAnswers.push_back(command);
}

void CadHeadlessUi::RunModal(CDialog &dialog)
{
    m_dialogsShown.push_back(dialog.TemplateId());
    auto it = m_scripts.find(dialog.TemplateId());
    // With no script left, the dialog returns without being ended, so DoModal cancels it.
    if (it == m_scripts.end() || it->second.empty())
        return;
    DialogScript script = std::move(it->second.front());
    it->second.pop_front();
    if (script)
        script(dialog);
}

int CadHeadlessUi::MessageBox(CWnd *, const CString &text, const CString &caption, unsigned style)
{
    m_messages.push_back({text, caption, style});
    if (!m_answers.empty()) {
        int a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    // Only the button bits count: with no queued answer, MB_OK gives IDOK, MB_YESNO gives IDNO,
    // and any other button set gives IDCANCEL.
    unsigned buttons = style & 0x0F;
    return buttons == MB_OK ? IDOK : buttons == MB_YESNO ? IDNO : IDCANCEL;
}

int CadHeadlessUi::TrackPopupMenu(const CMenu &menu, CPoint screenPos, CWnd *)
{
    m_menus.push_back({menu.Items(), screenPos});
    if (m_menuAnswers.empty())
        return 0;
    int c = m_menuAnswers.front();
    m_menuAnswers.pop_front();
    return c;
}

void CadHeadlessUi::AnswerFileChooser(const CString &name)
{
    m_fileAnswers.push_back(name);
}

CString CadHeadlessUi::ChooseFile(CWnd *, const CString &folder, const CString &name, const CString &filter)
{
    m_choosers.push_back({folder, name, filter});
    if (m_fileAnswers.empty())
        return CString();
    CString c = m_fileAnswers.front();
    m_fileAnswers.pop_front();
    return c;
}
