#include "client/core/MessageTime.h"

#include <QLocale>

namespace kiv::client {

namespace {

// Written in the C locale, so that "AM" and "PM" never depend on the desktop's language.
QString format(const QDateTime& when, const char* pattern) {
    return QLocale::c().toString(when, QString::fromLatin1(pattern));
}

}  // namespace

QString sendTimeText(const QDateTime& when) {
    return format(when, "yyyy-MM-dd HH:mm:ss");
}

std::optional<QDateTime> parseSendTime(const QString& text) {
    static const char* const patterns[] = {
        "yyyy-MM-dd HH:mm:ss", "yyyy-M-d H:mm:ss", "yyyy/M/d H:mm:ss", "yyyy.M.d H:mm:ss",
        "M/d/yyyy h:mm:ss AP", "M/d/yyyy H:mm:ss", "d.M.yyyy H:mm:ss", "yyyy-M-d H:mm",
        "M/d/yyyy h:mm AP",    "M/d/yyyy H:mm",    "yyyy-M-d",         "M/d/yyyy",
    };
    const QString t = text.simplified();
    for (const char* p : patterns) {
        const QDateTime d = QLocale::c().toDateTime(t, QString::fromLatin1(p));
        if (d.isValid()) return d;
    }
    return std::nullopt;
}

QString headerTime(const QDateTime& when) {
    return format(when, "hh:mm:ss AP");
}

QString offlineHeaderTime(const QDateTime& when) {
    return format(when, "MM-dd-yy hh:mm:ss AP");
}

QString headerTime(const QString& sendTime) {
    const auto d = parseSendTime(sendTime);
    return d ? headerTime(*d) : sendTime;
}

QString offlineHeaderTime(const QString& sendTime) {
    const auto d = parseSendTime(sendTime);
    return d ? offlineHeaderTime(*d) : sendTime;
}

}  // namespace kiv::client
