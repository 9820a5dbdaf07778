/*
 * Walks a window's item tree depth first, stopping at hidden or fully transparent items, and picks
 * a check by item class. Text items are judged by content size, paddings, wrap mode and font-size
 * mode. Text inputs compare content width with their own width, and style items are measured
 * through their textWidth method. Most checks then place the letters in scene coordinates and test
 * them against the window, a scrolling ancestor's sides or each clipping ancestor, within kSlack.
 * Each finding becomes one line labelled by pathOf.
 */
#include "tests/support/textfit.h"

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

namespace {

// Half a pixel of tolerance on each comparison, so layout rounding does not count as a cut.
constexpr qreal kSlack = 0.5;

bool drawn(const QQuickItem *item)
{
    // Opacity 0 counts as not drawn, and walk() stops at such an item, so its children are skipped
    // too.
    return item->isVisible() && item->opacity() > 0.0;
}

qreal real(const QQuickItem *item, const char *name)
{
    return item->property(name).toReal();
}

// The nearest scrolling ancestor, or null.
const QQuickItem *flickableOf(const QQuickItem *item)
{
    for (const QQuickItem *p = item->parentItem(); p; p = p->parentItem())
        if (p->inherits("QQuickFlickable"))
            return p;
    return nullptr;
}

// Where the letters of a text item lie in its own coordinates, by its alignment.
QRectF contentRect(const QQuickItem *item, qreal contentWidth, qreal contentHeight)
{
    const int h = item->property("effectiveHorizontalAlignment").toInt();
    const int v = item->property("verticalAlignment").toInt();
    const qreal left = real(item, "leftPadding"), right = real(item, "rightPadding");
    const qreal top = real(item, "topPadding"), bottom = real(item, "bottomPadding");
    const qreal w = item->width(), ht = item->height();
    qreal x = left;
    // Right alignment wins over centring. For example, width 100, paddings 5 and content 40 give x
    // = 55 when right aligned and x = 5 + (100-5-5-40)/2 = 30 when centred.
    if (h & Qt::AlignRight)
        x = w - right - contentWidth;
    else if (h & Qt::AlignHCenter)
        x = left + (w - left - right - contentWidth) / 2;
    qreal y = top;
    if (v & Qt::AlignBottom)
        y = ht - bottom - contentHeight;
    else if (v & Qt::AlignVCenter)
        y = top + (ht - top - bottom - contentHeight) / 2;
    return QRectF(x, y, contentWidth, contentHeight);
}

// The letters must lie inside the window and inside every clipping ancestor.
QString outsideWhy(QQuickItem *item, const QRectF &letters)
{
    const QRectF inScene = item->mapRectToScene(letters);
    // A scrolling list or table may cut what is scrolled away up or down, never at its sides.
    if (const QQuickItem *flickable = flickableOf(item)) {
        const QRectF view =
            flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height()));
        if (inScene.left() < view.left() - kSlack || inScene.right() > view.right() + kSlack)
            return QStringLiteral("reaches outside the sides of %1, which scrolls")
                .arg(TextFit::pathOf(const_cast<QQuickItem *>(flickable)));
        return QString();
    }
    const QRectF window(0, 0, item->window()->width(), item->window()->height());
    if (!window.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(inScene))
        return QStringLiteral("reaches outside the window (%1,%2 %3x%4)")
            .arg(inScene.x())
            .arg(inScene.y())
            .arg(inScene.width())
            .arg(inScene.height());
    // Every clipping ancestor up to the root is checked, not only the nearest, and the first that
    // fails is reported.
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->clip())
            continue;
        const QRectF box = p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
        if (!box.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(inScene))
            return QStringLiteral("reaches outside %1, which clips").arg(TextFit::pathOf(p));
    }
    return QString();
}

QString textWhy(QQuickItem *item, bool mayElide)
{
    const qreal width = item->width(), height = item->height();
    const qreal contentWidth = real(item, "contentWidth");
    const qreal contentHeight = real(item, "contentHeight");
    const qreal padding = real(item, "leftPadding") + real(item, "rightPadding");
    const bool wraps = item->property("wrapMode").toInt() != 0;
    // Text.FixedSize is 0: other modes shrink the font to the box.
    const bool fits = item->property("fontSizeMode").toInt() != 0;
    // Elidable items skip every width rule and keep only the height and position checks.
    if (!mayElide) {
        if (item->property("truncated").toBool())
            return QStringLiteral("elided or cut to fewer lines");
        // One unwrapped, unshrunk line: an implicitWidth of 120 against a width of 100 gives
        // "needs 120 pixels, has 100".
        if (!wraps && !fits && item->implicitWidth() > width + kSlack)
            return QStringLiteral("needs %1 pixels, has %2").arg(item->implicitWidth()).arg(width);
        // For wrapped or shrunk text, content that is still wider than the box after wrapping or
        // shrinking counts as cut.
        if ((wraps || fits) && contentWidth + padding > width + kSlack)
            return QStringLiteral("a word needs %1 pixels, has %2")
                .arg(contentWidth + padding)
                .arg(width);
    }
    if ((wraps || fits) &&
        contentHeight + real(item, "topPadding") + real(item, "bottomPadding") > height + kSlack)
        return QStringLiteral("needs %1 pixels of height, has %2").arg(contentHeight).arg(height);
    // When eliding is allowed, the width is clamped to the box; the height is clamped when neither
    // wrapping nor fitting applies. A cut that is permitted is thus not reported again as reaching
    // outside.
    return outsideWhy(item,
                      contentRect(item, mayElide ? qMin(contentWidth, width) : contentWidth,
                                  wraps || fits ? contentHeight : qMin(contentHeight, height)));
}

// A line of text input (a field's or a combo's display): its text must fit between its
// paddings. Fields are filled by the test with what a user would type.
QString inputWhy(QQuickItem *item)
{
    // Only the width is checked, and no position check follows, unlike text and style items.
    const qreal needed =
        real(item, "contentWidth") + real(item, "leftPadding") + real(item, "rightPadding");
    if (needed > item->width() + kSlack)
        return QStringLiteral("needs %1 pixels, has %2").arg(needed).arg(item->width());
    return QString();
}

// Items drawn by the platform's style (Qt Quick Controls 1 on a widget application): their
// text is measured by the style.
QString styleItemWhy(QQuickItem *item, const QString &text)
{
    qreal measured = 0;
    // If the method cannot be called, measured stays 0, and only the 8 pixels of margin are
    // compared.
    QMetaObject::invokeMethod(item, "textWidth", Q_RETURN_ARG(qreal, measured),
                              Q_ARG(QString, text));
    // The style's header and cell margins.
    const qreal needed = measured + 2 * 4;
    if (needed > item->width() + kSlack)
        return QStringLiteral("needs %1 pixels, has %2").arg(needed).arg(item->width());
    return outsideWhy(item, QRectF(0, 0, item->width(), item->height()));
}

void walk(QQuickItem *item, const QSet<QString> &mayElide, QStringList *cuts)
{
    if (!drawn(item))
        return;
    QString why;
    QString text;
    if (item->inherits("QQuickText")) {
        text = item->property("text").toString();
        if (!text.isEmpty())
            why = textWhy(item, mayElide.contains(item->objectName()));
    } else if (item->inherits("QQuickTextInput")) {
        text = item->property("displayText").toString();
        // An input named in mayElide gets no check at all, while a Text named there still gets the
        // height and position checks.
        if (!text.isEmpty() && !mayElide.contains(item->objectName()))
            why = inputWhy(item);
    } else if (item->inherits("QQuickStyleItem1")) {
        text = item->property("text").toString();
        if (!text.isEmpty() && !mayElide.contains(item->objectName()))
            why = styleItemWhy(item, text);
    }
    if (!why.isEmpty())
        *cuts << QStringLiteral("%1 \"%2\": %3").arg(TextFit::pathOf(item), text, why);
    // Children are walked even under a cut item, so one overflow can also yield lines for nested
    // texts.
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        walk(child, mayElide, cuts);
}

} // namespace

QString TextFit::pathOf(QQuickItem *item)
{
    QStringList names;
    // Unnamed ancestors are left out, and only the item itself falls back to its class name. For
    // example, an unnamed text under "conWindow/list" gives "conWindow/list/QQuickText".
    for (QQuickItem *p = item; p; p = p->parentItem()) {
        const QString name = p->objectName();
        if (!name.isEmpty())
            names.prepend(name);
        else if (p == item)
            names.prepend(QString::fromLatin1(p->metaObject()->className()));
    }
    return names.join(QLatin1Char('/'));
}

QStringList TextFit::cutTexts(QQuickWindow *window, const QSet<QString> &mayElide)
{
    QStringList cuts;
    if (window)
        walk(window->contentItem(), mayElide, &cuts);
    return cuts;
}
