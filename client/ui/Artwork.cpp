/*
 * Paints every picture the client shows with QPainter rather than loading files: status bitmaps,
 * tree and menu icons, tray icons, blink pictures and emoticons. Person pictures all go through
 * drawPerson, which scales a head, shoulders and presence badge to any rectangle, and the private
 * Look enum picks the badge and colouring. Emoticons pair one of five face colours with one of
 * twelve expressions, drawn by drawEyes and drawMouth on a fixed 20x20 grid. Each public function
 * returns a fresh QImage; an unknown index or name gives a null image, except in emoticon, which
 * returns a transparent one.
 */
#include "client/ui/Artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringList>

namespace kiv::client::artwork {

namespace {

// Presence of a person picture. statusPicture and trayIcon index their arrays in this order, so it
// must stay Online, Away, Invisible, Offline.
enum class Look { Online, Away, Invisible, Offline };

const QColor kMale(52, 110, 196);
const QColor kFemale(206, 72, 128);
const QColor kGrey(150, 150, 150);

// A head and shoulders inside `r`, with a badge in the lower right corner
// that tells the presence.
void drawPerson(QPainter& p, const QRectF& r, bool female, Look look) {
    // Offline turns the whole figure grey whatever the gender. Invisible keeps the colours but
    // draws them at alpha 110, so the figure looks faded.
    p.setRenderHint(QPainter::Antialiasing);
    QColor body = female ? kFemale : kMale;
    if (look == Look::Offline) body = kGrey;
    if (look == Look::Invisible) body.setAlpha(110);
    const qreal w = r.width(), h = r.height();
    // The outline takes the body's alpha, so an invisible figure's edge fades with it.
    QColor outline = body.darker(150);
    outline.setAlpha(body.alpha());
    // The pen width grows with the picture but never drops below one pixel: at 16 px, w/24 is
    // 0.67, so 1 is used.
    p.setPen(QPen(outline, std::max<qreal>(1.0, w / 24)));
    // Shoulders.
    QPainterPath shoulders;
    // Both control points sit at 55% of the height, so the curve rises from the bottom at 10% and
    // 90% of the width into a rounded hump behind the head.
    shoulders.moveTo(r.left() + w * 0.10, r.bottom());
    shoulders.cubicTo(r.left() + w * 0.10, r.top() + h * 0.55, r.left() + w * 0.90, r.top() + h * 0.55,
                      r.left() + w * 0.90, r.bottom());
    shoulders.closeSubpath();
    p.setBrush(body);
    p.drawPath(shoulders);
    // Head; long hair behind it for the female pictures.
    if (female) {
        // Hair is drawn before the face, so the skin ellipse covers its middle and only the top
        // and sides show.
        QColor hair = look == Look::Offline ? kGrey.darker(130) : QColor(120, 70, 40);
        if (look == Look::Invisible) hair.setAlpha(110);
        p.setBrush(hair);
        p.drawRoundedRect(QRectF(r.left() + w * 0.26, r.top() + h * 0.06, w * 0.48, h * 0.50), w * 0.2,
                          w * 0.2);
    }
    QColor skin = look == Look::Offline ? QColor(205, 205, 205) : QColor(247, 214, 181);
    if (look == Look::Invisible) skin.setAlpha(110);
    p.setBrush(skin);
    p.drawEllipse(QRectF(r.left() + w * 0.31, r.top() + h * 0.10, w * 0.38, h * 0.40));
    // Badge.
    const QRectF badge(r.left() + w * 0.62, r.top() + h * 0.62, w * 0.36, h * 0.36);
    p.setPen(QPen(Qt::white, std::max<qreal>(1.0, w / 20)));
    switch (look) {
        case Look::Online:
            p.setBrush(QColor(46, 170, 70));
            p.drawEllipse(badge);
            break;
        case Look::Away:
            p.setBrush(QColor(240, 170, 30));
            p.drawEllipse(badge);
            p.setPen(QPen(Qt::white, std::max<qreal>(1.0, w / 24)));
            // Away draws two clock hands from the badge centre, one up and one to the right.
            p.drawLine(badge.center(), QPointF(badge.center().x(), badge.top() + badge.height() * 0.22));
            p.drawLine(badge.center(), QPointF(badge.right() - badge.width() * 0.25, badge.center().y()));
            break;
        case Look::Invisible:
            p.setBrush(QColor(255, 255, 255));
            // Invisible gets a white badge with a dotted grey ring instead of a coloured fill.
            p.setPen(QPen(QColor(120, 120, 120), std::max<qreal>(1.0, w / 24), Qt::DotLine));
            p.drawEllipse(badge);
            break;
        case Look::Offline:
            p.setBrush(QColor(200, 60, 50));
            p.drawEllipse(badge);
            // Offline adds a thick white bar across the middle of its red badge.
            p.setPen(QPen(Qt::white, std::max<qreal>(1.0, w / 16)));
            p.drawLine(QPointF(badge.left() + badge.width() * 0.25, badge.center().y()),
                       QPointF(badge.right() - badge.width() * 0.25, badge.center().y()));
            break;
    }
}

// A square, fully transparent start for the pictures that keep an alpha channel.
QImage canvas(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

QImage person(int size, bool female, Look look) {
    QImage img = canvas(size);
    QPainter p(&img);
    drawPerson(p, QRectF(0, 0, size, size), female, look);
    return img;
}

// A folder-like group picture for root nodes and tabs.
QImage group(int size, const QColor& color, bool people) {
    QImage img = canvas(size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(QPen(color.darker(160), 1));
    p.setBrush(color.lighter(120));
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.16, s * 0.44, s * 0.2), 2, 2);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.28, s * 0.88, s * 0.62), 2, 2);
    if (people) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(s * 0.40, s * 0.40, s * 0.2, s * 0.2));
        p.drawChord(QRectF(s * 0.30, s * 0.60, s * 0.40, s * 0.40), 0, 180 * 16);
    }
    return img;
}

}  // namespace

// The order is a contract with statusPicture: the first four are male, the last four female, and
// within each four the position follows Look.
QStringList statusPictureNames() {
    return {"man32.bmp",  "man32NA.bmp",  "man32IV.bmp",  "man32Offline.bmp",
            "girl32.bmp", "girl32NA.bmp", "girl32IV.bmp", "girl32Offline.bmp"};
}

QImage statusPicture(const QString& fileName) {
    // indexOf gives -1 for an unknown name, which returns a null image. Otherwise, "girl32NA.bmp"
    // for example is index 5: i >= 4 makes it female, and looks[5 % 4] gives Away.
    const int i = static_cast<int>(statusPictureNames().indexOf(fileName));
    if (i < 0) return {};
    const Look looks[] = {Look::Online, Look::Away, Look::Invisible, Look::Offline};
    // Status pictures are bitmaps: drawn on the window colour, no transparency.
    QImage img(32, 32, QImage::Format_RGB32);
    img.fill(QColor(236, 240, 246));
    QPainter p(&img);
    // The person fills a 30x30 square, leaving one pixel of background all round.
    drawPerson(p, QRectF(1, 1, 30, 30), i >= 4, looks[i % 4]);
    return img;
}

// Images 3, 7 and 9 repeat 14, 6 and 8. An index outside 0..15 gives a null image.
QImage treeImage(int index) {
    switch (index) {
        case 0:
            return person(16, true, Look::Online);
        case 2:
            return person(16, true, Look::Offline);
        case 6:
            return person(16, false, Look::Online);
        case 8:
            return person(16, false, Look::Offline);
        case 12:
            return person(16, false, Look::Invisible);
        case 13:
            return person(16, false, Look::Away);
        case 14:
            return person(16, true, Look::Away);
        case 15:
            return person(16, true, Look::Invisible);
        case 1:
            return group(16, QColor(46, 150, 70), true);  // personal tab, signed in
        case 4:
            return group(16, QColor(52, 110, 196), true);  // department tab, signed in
        case 5:
            return group(16, kGrey, true);  // tabs, signed out
        case 10:
            return group(16, QColor(230, 180, 60), false);  // root, signed in
        case 11:
            return group(16, kGrey, false);  // root, signed out
        case 3:
            return person(16, true, Look::Away);
        case 7:
            return person(16, false, Look::Online);
        case 9:
            return person(16, false, Look::Offline);
        default:
            return {};
    }
}

QImage trayIcon(int index) {
    const Look looks[] = {Look::Online, Look::Away, Look::Invisible, Look::Offline};
    // Only 0..3 exist, and this is checked before the array is read; anything else gives a null
    // image.
    if (index < 0 || index > 3) return {};
    QImage img = canvas(22);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A speech bubble with the presence badge.
    p.setPen(QPen(QColor(40, 70, 120), 1.2));
    // Offline greys the bubble; the other states share the blue one.
    p.setBrush(index == 3 ? kGrey : QColor(90, 150, 230));
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(1, 2, 18, 13), 4, 4);
    bubble.moveTo(5, 14);
    bubble.lineTo(4, 20);
    bubble.lineTo(10, 14);
    // simplified() merges the tail into the rounded rectangle, so the outline runs round both as
    // one shape instead of crossing inside it.
    p.drawPath(bubble.simplified());
    // A 12 px person placed at (10,10) fills the lower-right corner out to the 22 px edge, over
    // part of the bubble.
    QImage badge = person(12, false, looks[index]);
    p.drawImage(QPointF(10, 10), badge);
    return img;
}

QImage blinkPicture(int index) {
    QImage img = canvas(32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Even indices give orange and odd ones yellow, so showing 0 and 1 in turn makes the picture
    // blink.
    const QColor c = index % 2 == 0 ? QColor(240, 120, 30) : QColor(255, 210, 60);
    p.setPen(QPen(c.darker(140), 2));
    p.setBrush(c);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(QPointF(16, 9), QPointF(16, 19));
    p.drawPoint(QPointF(16, 24));
    return img;
}

namespace {

// The twelve expressions of the faces; each is drawn in five face colours.
enum class Expression {
    // Declaration order matters: emoticon casts index % 12 to this type, so Smile is codes 0, 12,
    // 24 and so on.
    Smile,
    Grin,
    Sad,
    Wink,
    Surprised,
    Tongue,
    Neutral,
    Laugh,
    Cool,
    Angry,
    Crying,
    Kiss
};

// Coordinates are in the 20x20 emoticon grid, with the eyes near x 7 and 13. Expressions without
// their own case get two plain dark ovals.
void drawEyes(QPainter& p, Expression e, const QColor& ink) {
    p.setPen(QPen(ink, 1.4));
    p.setBrush(ink);
    switch (e) {
        case Expression::Wink:
            p.drawEllipse(QPointF(7, 8), 1.2, 1.5);
            p.drawLine(QPointF(11.5, 8), QPointF(14.5, 8));
            break;
        case Expression::Laugh:
            p.setBrush(Qt::NoBrush);
            // Angles are in sixteenths of a degree. 0 to 180 is the upper half, which draws
            // closed, upturned eyes.
            p.drawArc(QRectF(5.5, 6.5, 3.5, 3), 0, 180 * 16);
            p.drawArc(QRectF(11, 6.5, 3.5, 3), 0, 180 * 16);
            break;
        case Expression::Cool:
            p.setBrush(QColor(30, 30, 30));
            p.drawRoundedRect(QRectF(4.5, 6.5, 5, 3.5), 1, 1);
            p.drawRoundedRect(QRectF(10.5, 6.5, 5, 3.5), 1, 1);
            p.drawLine(QPointF(9.5, 7.5), QPointF(10.5, 7.5));
            break;
        case Expression::Surprised:
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(7, 8), 1.8, 2.2);
            p.drawEllipse(QPointF(13, 8), 1.8, 2.2);
            p.setBrush(ink);
            p.drawEllipse(QPointF(7, 8), 0.6, 0.6);
            p.drawEllipse(QPointF(13, 8), 0.6, 0.6);
            break;
        case Expression::Angry:
            p.drawLine(QPointF(4.5, 5.5), QPointF(8.5, 7));
            p.drawLine(QPointF(15.5, 5.5), QPointF(11.5, 7));
            p.drawEllipse(QPointF(7, 9), 1.1, 1.1);
            p.drawEllipse(QPointF(13, 9), 1.1, 1.1);
            break;
        default:
            p.drawEllipse(QPointF(7, 8), 1.2, 1.6);
            p.drawEllipse(QPointF(13, 8), 1.2, 1.6);
            break;
    }
}

void drawMouth(QPainter& p, Expression e, const QColor& ink) {
    p.setPen(QPen(ink, 1.4));
    p.setBrush(Qt::NoBrush);
    switch (e) {
        case Expression::Smile:
        case Expression::Wink:
        case Expression::Cool:
            // Starting at 200 degrees and sweeping 140 counterclockwise draws the lower part of
            // the ellipse, a smile.
            p.drawArc(QRectF(5.5, 8.5, 9, 6), 200 * 16, 140 * 16);
            break;
        case Expression::Grin:
        case Expression::Laugh: {
            QPainterPath mouth;
            mouth.moveTo(5.5, 12);
            mouth.lineTo(14.5, 12);
            // From the right end of the straight top edge, the arc sweeps clockwise under it back
            // to the left end, so the path is a filled half disc: an open mouth.
            mouth.arcTo(QRectF(5.5, 8, 9, 8), 0, -180);
            p.setBrush(Qt::white);
            p.drawPath(mouth);
            break;
        }
        case Expression::Sad:
        case Expression::Crying:
            // 20 to 160 degrees is the upper arc, which turns the mouth down.
            p.drawArc(QRectF(6, 12.5, 8, 5), 20 * 16, 140 * 16);
            break;
        case Expression::Surprised:
            p.setBrush(QColor(90, 30, 30));
            p.drawEllipse(QPointF(10, 14), 1.8, 2.2);
            break;
        case Expression::Tongue:
            p.drawLine(QPointF(6, 13), QPointF(14, 13));
            p.setPen(QPen(QColor(200, 60, 70), 1));
            p.setBrush(QColor(235, 90, 100));
            p.drawRoundedRect(QRectF(10, 13, 3.5, 3.5), 1.5, 1.5);
            break;
        case Expression::Neutral:
            p.drawLine(QPointF(6.5, 13.5), QPointF(13.5, 13.5));
            break;
        case Expression::Angry:
            p.drawArc(QRectF(6, 12.5, 8, 4), 30 * 16, 120 * 16);
            break;
        case Expression::Kiss:
            p.setPen(QPen(QColor(200, 30, 60), 1.6));
            // Each arc is the right half of a small ellipse, from 270 through 0 to 90 degrees;
            // stacked, the two draw pursed lips.
            p.drawArc(QRectF(8.5, 11.5, 3, 2.5), 270 * 16, 180 * 16);
            p.drawArc(QRectF(8.5, 13.5, 3, 2.5), 270 * 16, 180 * 16);
            break;
    }
    // The tear is drawn after the mouth, so it lies over the face below the right eye.
    if (e == Expression::Crying) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(80, 150, 240));
        QPainterPath tear;
        tear.moveTo(13.5, 10);
        tear.cubicTo(12, 12.5, 12.5, 14, 13.5, 14);
        tear.cubicTo(14.5, 14, 15, 12.5, 13.5, 10);
        p.drawPath(tear);
    }
}

}  // namespace

// An out-of-range index still returns a 20x20 transparent image, not a null one. For a face, index
// / 12 picks the colour and index % 12 the expression: index 25 gives the green face (2) with Grin
// (1). Indices 0..59 stay within the five colours.
QImage emoticon(int index) {
    QImage img(20, 20, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    if (index < 0 || index >= kEmoticonCount) return img;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Index 60 comes after the sixty faces and draws the notice icon instead.
    if (index == 60) {
        // The notice icon: a blue disc with a white "i".
        p.setPen(QPen(QColor(30, 80, 170), 1));
        p.setBrush(QColor(50, 120, 220));
        p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(10, 6), 1.5, 1.5);
        p.drawRoundedRect(QRectF(8.7, 8.5, 2.6, 7.5), 1, 1);
        return img;
    }
    static const QColor faces[] = {QColor(255, 214, 70), QColor(255, 160, 70), QColor(140, 215, 110),
                                   QColor(120, 185, 245), QColor(245, 150, 200)};
    const QColor face = faces[index / 12];
    const auto expression = static_cast<Expression>(index % 12);
    p.setPen(QPen(face.darker(170), 1));
    p.setBrush(face);
    p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
    const QColor ink(60, 40, 20);
    drawEyes(p, expression, ink);
    drawMouth(p, expression, ink);
    return img;
}

}  // namespace kiv::client::artwork
