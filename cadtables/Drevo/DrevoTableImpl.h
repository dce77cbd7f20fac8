// Bodies the survey tables share: the format operations and the forwarding virtuals, expanded
// inside each table's source for its class and core member.
#pragma once

#include "DrevoCommon.h"

// Format operations over m_core (slot 0).
#define DREVO_FORMAT_IMPL(Class)                                                                               \
    int Class::SetFormat(const CString &path)                                                                 \
    {                                                                                                         \
        m_core->path = path;                                                                                  \
        ReadFile();                                                                                           \
        return 1;                                                                                             \
    }                                                                                                         \
    CString Class::GetFormat() const { return m_core->path; }                                                 \
    void Class::ReadFile(const char *path)                                                                    \
    {                                                                                                         \
        if (!path)                                                                                            \
            return;                                                                                           \
        LoadFormat(0, path);                                                                                  \
        m_core->path = CString(path);                                                                         \
    }                                                                                                         \
    void Class::ReadFile() { LoadFormat(0, m_core->path); }                                                   \
    int Class::SelectFormat(CWnd *parent)                                                                     \
    {                                                                                                         \
        CString chosen = Drevo::ChooseFormat(parent, m_core->path);                                           \
        if (chosen.IsEmpty())                                                                                 \
            return 0;                                                                                         \
        m_core->path = chosen;                                                                                \
        ReadFile();                                                                                           \
        return 1;                                                                                             \
    }

// Each of these macros expands to out-of-line member definitions. It must therefore appear at
// namespace scope in exactly one source file per class, after the class definition that declares
// the matching override. The body calls the VTableBase version by its qualified name, which
// bypasses virtual dispatch and so does not recurse into itself; the class needs VTableBase as a
// base for this to compile. Rectangle, scale, layer and flags are passed through untouched, so the
// table adds no filtering of its own.
#define DREVO_GETDATA_RECT_IMPL(Class)                                                                         \
    int Class::GetData(VCdbBuff *out, VCadLayer *layers, const VRect &rect, const double &scale, int layer,   \
                       int flags)                                                                             \
    {                                                                                                         \
        return VTableBase::GetData(out, layers, rect, scale, layer, flags);                                   \
    }
// This is the point form of the lookup, forwarded the same way. The two lookups are separate
// macros, so a class can define one without the other. DREVO_POINT_TABLE_IMPL expands both,
// together with the format and attribute bodies, so a class using it must declare both GetData
// overrides, the four format operations, the parameterless ReadFile and the attribute operations.
#define DREVO_GETDATA_POINT_IMPL(Class)                                                                        \
    int Class::GetData(VCdbBuff *out, VCadLayer *layers, const double &x, const double &y, int layer)         \
    {                                                                                                         \
        return VTableBase::GetData(out, layers, x, y, layer);                                                 \
    }

// Attribute names, dialog and section from the table's settings.
#define DREVO_ATTR_IMPL(Class)                                                                                 \
    void Class::InitAttr(DrevoAttr *attr) { Drevo::FillAttr(attr, m_core->settings->attrLabel); }              \
    int Class::OpenAttrDialog(CWnd *parent, VCadAttr *attr) { return VTableBase::OpenAttrDialog(parent, attr); } \
    CString Class::GetAttrSectionName() const { return m_core->section; }

// Format, both data lookups and attributes: the bodies of the point tables.
#define DREVO_POINT_TABLE_IMPL(Class)                                                                          \
    DREVO_FORMAT_IMPL(Class)                                                                                  \
    DREVO_GETDATA_RECT_IMPL(Class)                                                                            \
    DREVO_GETDATA_POINT_IMPL(Class)                                                                           \
    DREVO_ATTR_IMPL(Class)

// The output attributes the tables leave as the host set them.
#define DREVO_ITEMSTR_UNUSED                                                                                   \
    (void)x, (void)y, (void)w, (void)h, (void)dir, (void)style, (void)deco, (void)color, (void)font,          \
        (void)lineType, (void)pen, (void)face
