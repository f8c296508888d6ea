#pragma once

#include <QDateTime>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <functional>

#include "common/Translations.h"

class QCloseEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;

namespace kiv::client {

class Prompter;

// The whole primary screen as it is now, to be shown frozen while the user
// marks a part of it. Null when there is no screen.
QImage grabScreen();

// Writes `image` as a baseline colour JPEG of `quality` (1 to 100). The file
// is written under a temporary name beside `path` and renamed to it when
// complete, so a failure leaves neither a half file nor a damaged earlier
// one. False with `error` set when the picture cannot be encoded or written.
bool writeJpeg(const QImage& image, const QString& path, int quality = 90, QString* error = nullptr);

// The file name a screen shot is offered under: the own user id, then the
// year, month, day, hour and minute of `now`, each as a plain number without
// leading zeros, then "ScreenShot.jpg" ("alice2026121395ScreenShot.jpg" for
// 2026-12-13 09:05).
QString screenShotName(const QString& ownId, const QDateTime& now);

// A full-screen, borderless, always-on-top window showing a frozen picture
// of the screen, on which the user marks a rectangle with two left clicks.
//
// It starts in crosshair mode: two lines through the mouse across the whole
// window follow it. The first left click fixes one corner and switches to
// selecting mode, in which a rubber band runs from that corner to the mouse.
// The second left click fixes the opposite corner, cuts that rectangle out
// of the frozen picture and asks whether to send it; "Yes" accepts, "No"
// cancels. A right click while selecting drops the corner and goes back to
// crosshair mode; a right click in crosshair mode, Escape or closing the
// window cancels. The lines and the band invert what is under them, so they
// show on any picture. GUI thread only.
class CaptureWindow : public QWidget {
    Q_OBJECT
  public:
    CaptureWindow(QImage frozen, const common::Translations& texts, Prompter& prompter,
                  QWidget* parent = nullptr);

    // Shows the window full screen on the primary screen and waits in its own
    // event loop until the user accepts or cancels; then hides it. True when a
    // rectangle was marked and the user wants it sent.
    bool run();
    // The rectangle last marked, cut out of the frozen picture; null before
    // one is marked.
    QImage picture() const;

    bool crosshairMode() const { return m_crosshair; }
    bool selectingMode() const { return m_selecting; }

  signals:
    // The user accepted (true) or cancelled (false); the window is hidden.
    void finished(bool accepted);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void markCorner(QPoint at);
    void backToCrosshair(QPoint mouse);
    void finish(bool accepted);
    // Where the lines or the band are drawn now, for repainting only that.
    QRegion overlay() const;
    void changeOverlay(const std::function<void()>& change);
    QString text(common::TextKey key) const;

    QImage m_frozen;
    const common::Translations& m_texts;
    Prompter& m_prompter;
    bool m_crosshair = true;
    bool m_selecting = false;
    QPoint m_mouse{-1, -1};  // (-1, -1): no crosshair until the mouse moves
    QPoint m_first;          // the first corner while selecting
    QRect m_marked;          // the rectangle shown while the question is asked
    QImage m_picture;
    bool m_finished = false;
    bool m_accepted = false;
};

}  // namespace kiv::client
