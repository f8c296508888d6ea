/*
 * Turns stored Birthday values into date text, and client-typed dates into the stored form.
 * parseBirthday passes any date that has a time through birthdayText, so both give the same shape.
 */
#include "server/core/DirectoryRows.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace kiv::server {

std::string birthdayText(const std::string& stored) {
    const QString t = QString::fromStdString(stored).trimmed();
    if (t.isEmpty()) return {};
    QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
    // Three forms are tried in turn: ISO, then a space between date and time, then the first ten
    // characters alone. So "1990-12-25 junk" still gives "1990-12-25".
    if (!dt.isValid()) dt = QDateTime::fromString(t, "yyyy-MM-dd hh:mm:ss");
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(t.left(10), "yyyy-MM-dd");
        if (!d.isValid()) return {};
        return d.toString("yyyy-MM-dd").toStdString();
    }
    // A midnight time is dropped, so "1990-12-25T00:00:00" gives "1990-12-25".
    if (dt.time() == QTime(0, 0)) return dt.date().toString("yyyy-MM-dd").toStdString();
    return dt.toString("yyyy-MM-dd hh:mm:ss").toStdString();
}

std::optional<std::string> parseBirthday(const std::string& text) {
    const QString t = QString::fromStdString(text).trimmed();
    // Year first, then month/day/year (the date literal form), then
    // day.month.year: the forms clients' regional settings produce.
    for (const char* f : {"yyyy-M-d", "yyyy/M/d", "yyyy.M.d", "M/d/yyyy", "M-d-yyyy", "d.M.yyyy"}) {
        const QDate d = QDate::fromString(t, f);
        if (d.isValid()) return d.toString("yyyy-MM-dd").toStdString();
    }
    for (const char* f : {"yyyy-M-d h:m:s", "yyyy-M-dTh:m:s", "yyyy/M/d h:m:s", "M/d/yyyy h:m:s", "d.M.yyyy h:m:s"}) {
        const QDateTime dt = QDateTime::fromString(t, f);
        if (dt.isValid()) return birthdayText(dt.toString("yyyy-MM-dd hh:mm:ss").toStdString());
    }
    return std::nullopt;
}

}  // namespace kiv::server
