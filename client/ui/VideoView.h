#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

#include "common/Mutex.h"

namespace kiv::client {

// Shows pictures of a video stream: a black area with the current picture
// drawn at (0, 0) in the drawing size (see drawingSize()). Nothing but black
// shows before a picture format is set.
//
// Pictures come either from the GUI thread (showFrame) or from a capture
// thread (postFrame): a posted picture waits in a one-picture slot, a newer
// one replaces it (the latest wins), and at most one queued call to the GUI
// thread is pending at a time, so a fast source never floods the event loop
// and never waits for the GUI thread.
//
// GUI thread only, except postFrame(). Whoever posts pictures stops doing so
// (joins its thread) before the view is destroyed.
class VideoView : public QWidget {
    Q_OBJECT
  public:
    // How a picture is fitted into the view.
    enum class Scaling {
        None,          // the picture's own size
        Proportional,  // as large as fits, keeping the picture's proportions
        Stretch,       // the view's size
    };

    // Black, no format, not scaling.
    explicit VideoView(QWidget* parent = nullptr);

    // The size a `picture` is drawn at in a view of size `view`. Proportional:
    // with r = picture width / height, a picture at least as wide (r >= view
    // width / height) is the view's width wide and round(width / r) high,
    // otherwise round(r * height) wide and the view's height high. Rounding
    // is to the nearest integer, halves to even, computed exactly.
    static QSize drawingSize(QSize picture, QSize view, Scaling scaling);

    // The picture format (width and height); the drawing size follows.
    void setFormat(int width, int height);
    // The format; invalid before one is set.
    QSize format() const { return m_format; }
    // How pictures are fitted; the drawing size follows.
    void setScaling(Scaling scaling);
    Scaling scaling() const { return m_scaling; }
    // The size the current format is drawn at in the view's current size;
    // invalid without a format.
    QSize drawingSize() const;

    // Draws `picture` (a copy is kept until the next one). A picture of
    // another size than the format sets the format to its size.
    void showFrame(const QImage& picture);
    // Forgets the picture (also one posted and not yet shown) and the
    // format: the view is black again.
    void clear() EXCLUDES(m_slotMutex);
    // The picture shown last; null when none.
    const QImage& picture() const { return m_picture; }

    // Any thread: hands a picture to the GUI thread, where it is shown as by
    // showFrame(). Never blocks on the GUI thread.
    void postFrame(QImage picture) EXCLUDES(m_slotMutex);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // The queued call: shows the picture waiting in the slot.
    void takePosted() EXCLUDES(m_slotMutex);

    Scaling m_scaling = Scaling::None;
    QSize m_format;
    QImage m_picture;

    common::Mutex m_slotMutex;
    QImage m_posted GUARDED_BY(m_slotMutex);
    // A call to takePosted() is queued and has not run yet.
    bool m_takeQueued GUARDED_BY(m_slotMutex) = false;
};

}  // namespace kiv::client
