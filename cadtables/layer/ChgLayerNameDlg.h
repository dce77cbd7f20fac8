// The rename dialog: new names edited in a grid, with text replacement, the responsible-party
// letter change and a reset; OK gives every layer its new name.
#pragma once

#include "VDlgBase.h"
#include "VGridCtrl.h"

#include <vector>

class ChgLayerNameDlg;
class VCadLayer;

// The grid of names: number, current name, new name (the only editable column).
class LayerNameGrid : public VGridCtrl {
public:
    explicit LayerNameGrid(ChgLayerNameDlg *owner) : m_owner(owner) {}
    void Setup(int rows);

    CString GetCellText(int row, int col) const override;
    int GetColKind(int col) const override;
    void OnCellEdited(int row, int col, const CString &text) override;

    static constexpr int ColNumber = 0;
    static constexpr int ColOld = 1;
    static constexpr int ColNew = 2;

private:
    ChgLayerNameDlg *m_owner;
};

// Dialog 19002.
class ChgLayerNameDlg : public VDlgBase {
public:
    enum { IDD = 19002 };
    // Longest new name typed into the grid, in bytes.
    static constexpr int MaxNameBytes = 256;

    ChgLayerNameDlg(CWnd *parent, VCadLayer *table);
    ~ChgLayerNameDlg() override;

    int LayerCount() const;
    CString OldName(int index) const;
    CString NewName(int index) const;
    void SetNewName(int index, const CString &name);

    DECLARE_MESSAGE_MAP()

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnReplace();
    void OnResponsible();
    void OnReset();

private:
    VCadLayer *m_table;
    std::vector<CString> m_newNames;
    CString m_replaceBefore;
    CString m_replaceAfter;
    LayerNameGrid m_grid;
};
