// Column titles shown whole: the sections of a list's header are widened to their titles when a
// window opens, since Japanese titles are wider than the widths Qt or a saved layout give them.
#pragma once

#include <QStringList>

class QHeaderView;
class QWidget;

// The width a header section needs to show its title whole (margins and sort mark included).
int HeaderTitleWidth(const QHeaderView *header, int logicalIndex);

// Widens every visible section of the horizontal headers inside `root` (itself included) that
// is narrower than its title; a section that the header sizes itself (stretch, to contents) and
// the last section when it stretches are left as they are.
void FitColumnTitles(QWidget *root);

// The titles of visible sections inside `root` that are narrower than their titles, each as the
// title text; empty when every title is whole.
QStringList CutColumnTitles(QWidget *root);
