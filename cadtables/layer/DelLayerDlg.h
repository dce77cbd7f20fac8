// The delete-layers dialog: marks layers in a list and deletes the marked ones with their
// drawing data on OK, after the refusals and confirmations the user must see.
#pragma once

#include "VCdb.h"
#include "VDlgBase.h"
#include "VGridCtrl.h"

#include <vector>

class DelLayerDlg;
class VCadLayer;

// The list of layers: number, name, whether it holds data, delete mark.
class DelLayerList : public VGridCtrl {
public:
    explicit DelLayerList(DelLayerDlg *owner) : m_owner(owner) {}
    void Setup(int rows);

    CString GetCellText(int row, int col) const override;
    int GetColKind(int col) const override;
    void OnCellDblClk(int row, int col) override;
    void OnCellRButtonDown(int row, int col) override;
    void OnCellKeyDown(unsigned key) override;

    static constexpr int ColNumber = 0;
    static constexpr int ColName = 1;
    static constexpr int ColData = 2;
    static constexpr int ColMark = 3;

private:
    DelLayerDlg *m_owner;
};

// Dialog 19004.
class DelLayerDlg : public VDlgBase {
public:
    enum { IDD = 19004 };
    DelLayerDlg(CWnd *parent, VCadLayer *table, VCdb *db);
    ~DelLayerDlg() override;

    int LayerCount() const;
    CString LayerName(int index) const;
    bool HasData(int index) const;
    int Mark(int index) const;
    void SetMark(int index, int mark);

    DECLARE_MESSAGE_MAP()

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnSelectEmpty();
    void OnSelectNone();

private:
    VCadLayer *m_table;
    VCdb *m_db;
    std::vector<int> m_dataCount;
    std::vector<int> m_mark;
    DelLayerList m_list;
};
