#include "uTQColumnFit.h"

#include <QAbstractItemModel>
#include <QHeaderView>

namespace {

// Reads the size a header's style gives a section's contents (protected in QHeaderView).
struct THeaderAccess : QHeaderView {
    static QSize ContentsSize(const QHeaderView *header, int logicalIndex)
    {
        const auto size = &THeaderAccess::sectionSizeFromContents;
        return (header->*size)(logicalIndex);
    }
};

QList<QHeaderView *> horizontalHeaders(QWidget *root)
{
    QList<QHeaderView *> headers;
    if (!root)
        return headers;
    if (auto *self = qobject_cast<QHeaderView *>(root))
        headers.append(self);
    headers.append(root->findChildren<QHeaderView *>());
    QList<QHeaderView *> horizontal;
    for (QHeaderView *header : headers) {
        if (header->orientation() == Qt::Horizontal && header->model() && !header->isHidden())
            horizontal.append(header);
    }
    return horizontal;
}

QString title(const QHeaderView *header, int logicalIndex)
{
    return header->model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString();
}

// A section whose width the header sets itself.
bool sizedByHeader(const QHeaderView *header, int logicalIndex)
{
    const QHeaderView::ResizeMode mode = header->sectionResizeMode(logicalIndex);
    if (mode == QHeaderView::Stretch || mode == QHeaderView::ResizeToContents)
        return true;
    return header->stretchLastSection() && header->visualIndex(logicalIndex) == header->count() - 1;
}

} // namespace

int HeaderTitleWidth(const QHeaderView *header, int logicalIndex)
{
    if (!header || logicalIndex < 0 || logicalIndex >= header->count())
        return 0;
    return THeaderAccess::ContentsSize(header, logicalIndex).width();
}

void FitColumnTitles(QWidget *root)
{
    for (QHeaderView *header : horizontalHeaders(root)) {
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i) || sizedByHeader(header, i) || title(header, i).isEmpty())
                continue;
            const int needed = HeaderTitleWidth(header, i);
            if (header->sectionSize(i) < needed)
                header->resizeSection(i, needed);
        }
    }
}

QStringList CutColumnTitles(QWidget *root)
{
    QStringList cut;
    for (QHeaderView *header : horizontalHeaders(root)) {
        if (!header->isVisibleTo(root))
            continue;
        for (int i = 0; i < header->count(); ++i) {
            const QString text = title(header, i);
            if (header->isSectionHidden(i) || text.isEmpty())
                continue;
            if (header->sectionSize(i) < HeaderTitleWidth(header, i))
                cut.append(text);
        }
    }
    return cut;
}
