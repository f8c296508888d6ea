#include "client/ui/ScreenCapture.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "client/ui/Prompter.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

// libjpeg reports a fatal error through error_exit, whose default ends the
// program. Ours keeps the message and jumps back to the setjmp in
// compressJpeg, which then cleans up and fails.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jumpOut(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->manager.format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings do not stop the picture; there is no console to print them on.
void dropMessage(j_common_ptr) {}

// Encodes `rgb` (Format_RGB888) into `out` as a baseline JPEG. Between setjmp
// and longjmp only plain C objects live here, so jumping back skips no C++
// destructor. On failure `message` holds libjpeg's text.
bool compressJpeg(const QImage& rgb, int quality, std::FILE* out, char (&message)[JMSG_LENGTH_MAX]) {
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpOut;
    errors.manager.output_message = dropMessage;
    errors.message[0] = '\0';
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::memcpy(message, errors.message, sizeof message);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(rgb.width());
    info.image_height = static_cast<JDIMENSION>(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults are a baseline (sequential, Huffman-coded) JFIF file;
    // forcing baseline keeps the quantisation tables in 8 bits at any quality.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg only reads the rows; its API is not const-qualified.
        JSAMPROW row = const_cast<JSAMPLE*>(rgb.constScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Rectangles whose union is the outline of `r` (inclusive corners), each
// pixel in exactly one of them, so that inverting them twice never happens.
QList<QRect> outline(const QRect& r) {
    if (r.width() <= 2 || r.height() <= 2) return {r};
    return {QRect(r.left(), r.top(), r.width(), 1), QRect(r.left(), r.bottom(), r.width(), 1),
            QRect(r.left(), r.top() + 1, 1, r.height() - 2), QRect(r.right(), r.top() + 1, 1, r.height() - 2)};
}

// The crosshair through `at` across `area`: the vertical line whole, the
// horizontal one without the crossing pixel, again no pixel twice.
QList<QRect> crosshair(QPoint at, const QRect& area) {
    return {QRect(at.x(), area.top(), 1, area.height()), QRect(area.left(), at.y(), at.x() - area.left(), 1),
            QRect(at.x() + 1, at.y(), area.right() - at.x(), 1)};
}

// The rectangle with corners `a` and `b`, both included, whichever order.
QRect spannedInclusive(QPoint a, QPoint b) {
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

}  // namespace

QImage grabScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

bool writeJpeg(const QImage& image, const QString& path, int quality, QString* error) {
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (image.isNull()) return fail("There is no picture to write.");
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // QSaveFile writes to a temporary file beside `path` and renames it over
    // `path` only on commit; dropped uncommitted, it removes the temporary.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return fail(QString("Cannot write %1: %2").arg(path, file.errorString()));
    // libjpeg writes through stdio: a second descriptor of the same open file.
    const int fd = ::dup(file.handle());
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!out) {
        const QString why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return fail(QString("Cannot write %1: %2").arg(path, why));
    }
    char message[JMSG_LENGTH_MAX] = {};
    const bool encoded = compressJpeg(rgb, std::clamp(quality, 1, 100), out, message);
    // fclose flushes the last block, so a full disk shows here.
    const bool closed = std::fclose(out) == 0;
    if (!encoded) return fail(QString("Cannot encode %1: %2").arg(path, QString::fromLocal8Bit(message)));
    if (!closed) return fail(QString("Cannot write %1: %2").arg(path, std::strerror(errno)));
    if (!file.commit()) return fail(QString("Cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

QString screenShotName(const QString& ownId, const QDateTime& now) {
    const QDate d = now.date();
    const QTime t = now.time();
    return ownId + QString::number(d.year()) + QString::number(d.month()) + QString::number(d.day()) +
           QString::number(t.hour()) + QString::number(t.minute()) + "ScreenShot.jpg";
}

CaptureWindow::CaptureWindow(QImage frozen, const common::Translations& texts, Prompter& prompter,
                             QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_frozen(std::move(frozen)),
      m_texts(texts),
      m_prompter(prompter) {
    setObjectName("CaptureWindow");
    setWindowTitle("Screen Capture");
    // Every pixel is painted in paintEvent: no background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    resize(m_frozen.deviceIndependentSize().toSize());
}

bool CaptureWindow::run() {
    m_crosshair = true;
    m_selecting = false;
    m_mouse = QPoint(-1, -1);
    m_marked = QRect();
    m_finished = false;
    m_accepted = false;
    // The frozen picture is of the primary screen, so the window covers it
    // exactly and a point of the window is the same point of the picture.
    if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->geometry());
    showFullScreen();
    activateWindow();
    setFocus();
    QEventLoop loop;
    connect(this, &CaptureWindow::finished, &loop, &QEventLoop::quit);
    if (!m_finished) loop.exec();
    return m_accepted;
}

QImage CaptureWindow::picture() const {
    return m_picture;
}

QString CaptureWindow::text(common::TextKey key) const {
    return QString::fromStdString(m_texts.text(key));
}

QRegion CaptureWindow::overlay() const {
    QRegion region;
    const auto add = [&](const QList<QRect>& rects) {
        for (const QRect& r : rects) region += r;
    };
    if (m_crosshair && m_mouse != QPoint(-1, -1)) add(crosshair(m_mouse, rect()));
    if (m_selecting) add(outline(spannedInclusive(m_first, m_mouse)));
    if (!m_marked.isNull()) add(outline(m_marked));
    return region;
}

void CaptureWindow::changeOverlay(const std::function<void()>& change) {
    // Only where the lines or the band were and will be is painted again:
    // a full-screen repaint on every mouse move would lag on large screens.
    const QRegion before = overlay();
    change();
    update(before + overlay());
}

void CaptureWindow::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // Black where the window is larger than the picture.
    p.fillRect(event->rect(), Qt::black);
    p.drawImage(QPointF(0, 0), m_frozen);
    // XOR with mid grey moves every colour channel by half its range, so the
    // lines stand out on any picture, dark, light or grey (inverting with
    // white would vanish on mid grey).
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (const QRect& r : overlay()) p.fillRect(r, QColor(0x80, 0x80, 0x80));
}

void CaptureWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!m_crosshair && !m_selecting) return;
    const QPoint at = event->position().toPoint();
    if (at != m_mouse) changeOverlay([&] { m_mouse = at; });
}

void CaptureWindow::mousePressEvent(QMouseEvent* event) {
    if (m_finished) return;
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (m_crosshair) {
            changeOverlay([&] {
                m_first = at;
                m_mouse = at;
                m_crosshair = false;
                m_selecting = true;
            });
        } else if (m_selecting) {
            markCorner(at);
        }
    } else if (event->button() == Qt::RightButton) {
        if (m_selecting)
            backToCrosshair(QPoint(-1, -1));
        else if (m_crosshair)
            finish(false);
    }
}

void CaptureWindow::mouseReleaseEvent(QMouseEvent* event) {
    // A click acts on its press; its release is taken here, it is nobody else's.
    event->accept();
}

void CaptureWindow::markCorner(QPoint at) {
    // The corners may be chosen in any order; the rectangle between them is
    // |x2 - x1| by |y2 - y1| from the smaller coordinates.
    const QRect spanned(QPoint(std::min(m_first.x(), at.x()), std::min(m_first.y(), at.y())),
                        QSize(std::abs(at.x() - m_first.x()), std::abs(at.y() - m_first.y())));
    const qreal ratio = m_frozen.devicePixelRatio();
    const QRect pixels = QRect(qRound(spanned.x() * ratio), qRound(spanned.y() * ratio),
                               qRound(spanned.width() * ratio), qRound(spanned.height() * ratio)) &
                         m_frozen.rect();
    if (pixels.isEmpty()) {
        // A second click on the first corner's row or column (or beside the
        // picture) marks nothing. Asking to send an empty picture would be
        // pointless and cancelling would throw away the capture, so the user
        // simply starts the rectangle again.
        backToCrosshair(at);
        return;
    }
    changeOverlay([&] {
        m_selecting = false;
        m_marked = spannedInclusive(m_first, at);
    });
    m_picture = m_frozen.copy(pixels);
    finish(m_prompter.ask(this, text(keys::kSend)));
}

void CaptureWindow::backToCrosshair(QPoint mouse) {
    changeOverlay([&] {
        m_selecting = false;
        m_crosshair = true;
        m_mouse = mouse;
    });
}

void CaptureWindow::finish(bool accepted) {
    if (m_finished) return;
    m_finished = true;
    m_accepted = accepted;
    changeOverlay([&] {
        m_crosshair = false;
        m_selecting = false;
        m_marked = QRect();
    });
    hide();
    emit finished(accepted);
}

void CaptureWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !m_finished) {
        finish(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CaptureWindow::closeEvent(QCloseEvent* event) {
    // Closed by the window manager or the program: the same as cancelling.
    finish(false);
    event->accept();
}

}  // namespace kiv::client
