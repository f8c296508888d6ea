/*
 * Draws video pictures on a black widget, fitted by the chosen scaling, and hands pictures from
 * other threads to the GUI thread. showFrame() and takePosted() both end in m_picture and an
 * update(), and paintEvent() then fills black and draws m_picture at the size that drawingSize()
 * derives from m_format, the widget size and m_scaling. postFrame() and takePosted() share the
 * one-picture slot m_posted and the m_takeQueued flag under m_slotMutex.
 */
#include "client/ui/VideoView.h"

#include <QMetaObject>
#include <QPainter>

#include "common/MutexLock.h"

namespace kiv::client {

namespace {

// numerator / denominator (both positive) rounded to the nearest integer,
// halves to even.
qint64 roundHalfEven(qint64 numerator, qint64 denominator) {
    // Example: 7 / 2 gives quotient 3 and twiceRest 2, which equals the denominator with an odd
    // quotient, so the result is 4; 5 / 2 stays 2.
    const qint64 quotient = numerator / denominator;
    const qint64 twiceRest = 2 * (numerator % denominator);
    if (twiceRest > denominator || (twiceRest == denominator && quotient % 2 != 0)) return quotient + 1;
    return quotient;
}

}  // namespace

// The widget promises to paint every pixel itself, so Qt skips erasing it; paintEvent() keeps that
// promise by filling black first.
VideoView::VideoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize VideoView::drawingSize(QSize picture, QSize view, Scaling scaling) {
    switch (scaling) {
        case Scaling::None:
            return picture;
        case Scaling::Stretch:
            return view;
        case Scaling::Proportional:
            break;
    }
    const qint64 pw = picture.width(), ph = picture.height();
    const qint64 w = view.width(), h = view.height();
    // Zero or negative sizes give 0x0, which is empty, so paintEvent() draws nothing.
    if (pw <= 0 || ph <= 0 || w <= 0 || h <= 0) return {0, 0};
    // r >= w / h, with r = pw / ph, compared without division.
    if (pw * h >= w * ph) return QSize(static_cast<int>(w), static_cast<int>(roundHalfEven(w * ph, pw)));
    // Example: picture 640x480 in view 800x500: 640 * 500 = 320000 < 800 * 480 = 384000, so the
    // width is round(320000 / 480) = 667 and the height is 500; the 64-bit products cannot
    // overflow.
    return QSize(static_cast<int>(roundHalfEven(pw * h, ph)), static_cast<int>(h));
}

void VideoView::setFormat(int width, int height) {
    m_format = QSize(width, height);
    update();
}

void VideoView::setScaling(Scaling scaling) {
    m_scaling = scaling;
    update();
}

QSize VideoView::drawingSize() const {
    return m_format.isValid() ? drawingSize(m_format, size(), m_scaling) : QSize();
}

void VideoView::showFrame(const QImage& picture) {
    // Null pictures are ignored, which also covers a queued take that finds the slot emptied by
    // clear().
    if (picture.isNull()) return;
    if (picture.size() != m_format) setFormat(picture.width(), picture.height());
    m_picture = picture;
    update();
}

void VideoView::clear() {
    {
        // A picture posted before and not yet taken is dropped too.
        common::MutexLock lock(m_slotMutex);
        m_posted = QImage();
    }
    m_picture = QImage();
    m_format = QSize();
    update();
}

void VideoView::postFrame(QImage picture) {
    common::MutexLock lock(m_slotMutex);
    m_posted = std::move(picture);
    // Several posts before the GUI thread runs share one queued call, which shows only the latest
    // picture.
    if (m_takeQueued) return;  // the queued call will take this one
    m_takeQueued = true;
    QMetaObject::invokeMethod(this, &VideoView::takePosted, Qt::QueuedConnection);
}

void VideoView::takePosted() {
    QImage picture;
    {
        common::MutexLock lock(m_slotMutex);
        picture = std::move(m_posted);
        m_posted = QImage();
        m_takeQueued = false;
    }
    showFrame(picture);
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QSize target = drawingSize();
    if (m_picture.isNull() || target.isEmpty()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(0, 0), target), m_picture);
}

}  // namespace kiv::client
