#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class QQuickItem;
class QQuickWindow;

// Finds the texts of a window that are cut: a walk over every visible item that draws text.
// A text is cut when it is elided or has more lines than it may show, when a one-line text
// is wider than its box, when a wrapped text is taller than its box or holds a word wider
// than it, or when its letters reach outside the window or outside an ancestor that clips
// (a scrolling list or table may cut what is scrolled away above or below, not at its sides:
// nothing should need scrolling sideways to be read). Items whose
// objectName is in `mayElide` are meant to cut long texts (long server names) and are left
// out of the width checks.
namespace TextFit {

// One line per cut text: where it is, what it says and why it counts as cut.
QStringList cutTexts(QQuickWindow *window, const QSet<QString> &mayElide = {});

// The chain of object names (or class names) from the window down to the item.
QString pathOf(QQuickItem *item);

} // namespace TextFit
