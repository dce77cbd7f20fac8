// Headless user interface of the CAD host: scripted answers for dialogs, message boxes and
// pop-up menus, and a record of what was shown. Tests and the demo host use it.
#pragma once

#include "CString.h"
#include "CWnd.h"
#include "CadHostApi.h"
#include "CadUi.h"

#include <deque>
#include <functional>
#include <map>
#include <vector>

// A user that follows scripts: each modal dialog runs the next script queued for its template id
// (none: the dialog is cancelled); message boxes and menus take the next queued answer.
class CADHOST_API CadHeadlessUi : public ICadUi {
public:
    using DialogScript = std::function<void(CDialog &)>;

    struct Message {
        CString text;
        CString caption;
        unsigned style;
    };
    struct ShownMenu {
        std::vector<CMenu::Item> items;
        CPoint pos;
    };
    struct ShownChooser {
        CString folder;
        CString name;
        CString filter;
    };

    // Queues what the user does in the next dialog with this template id.
    void OnDialog(int templateId, DialogScript script);
    // Queues the answer to the next message box (unqueued: IDOK for an OK-only box, else IDCANCEL).
    void AnswerMessageBox(int answer);
    // Queues the command chosen from the next pop-up menu (unqueued: 0).
    void AnswerMenu(int command);
    // Queues the file name chosen in the next file chooser (unqueued: "", cancelled).
    void AnswerFileChooser(const CString &name);

    const std::vector<int> &DialogsShown() const { return m_dialogsShown; }
    const std::vector<Message> &MessagesShown() const { return m_messages; }
    const std::vector<ShownMenu> &MenusShown() const { return m_menus; }
    const std::vector<ShownChooser> &ChoosersShown() const { return m_choosers; }

    void RunModal(CDialog &dialog) override;
    int MessageBox(CWnd *owner, const CString &text, const CString &caption, unsigned style) override;
    int TrackPopupMenu(const CMenu &menu, CPoint screenPos, CWnd *owner) override;
    CString ChooseFile(CWnd *owner, const CString &folder, const CString &name, const CString &filter) override;

private:
    std::map<int, std::deque<DialogScript>> m_scripts;
    std::deque<int> m_answers;
    std::deque<int> m_menuAnswers;
    std::vector<int> m_dialogsShown;
    std::vector<Message> m_messages;
    std::vector<ShownMenu> m_menus;
    std::deque<CString> m_fileAnswers;
    std::vector<ShownChooser> m_choosers;
};
