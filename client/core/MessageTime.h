#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace kiv::client {

// The send time of a message record is text (at most 20 bytes). We write it
// as "yyyy-MM-dd HH:mm:ss", which any client can read back, and we read the
// forms other clients are known to write as well: year first with "-", "/"
// or "."; month/day/year with a 12-hour or 24-hour clock; day.month.year.

// The send time text of `when`.
QString sendTimeText(const QDateTime& when);
// The date and time a send time text names, or nullopt when it is none of
// the forms above.
std::optional<QDateTime> parseSendTime(const QString& text);

// The time of a message header: "hh:mm:ss AM/PM" (03:07:09 PM).
QString headerTime(const QDateTime& when);
// The time of an offline message's header: "mm-dd-yy hh:mm:ss AM/PM"
// (12-23-06 03:07:09 PM).
QString offlineHeaderTime(const QDateTime& when);
// Either of the two for a send time text; a text that cannot be read is
// shown as it came.
QString headerTime(const QString& sendTime);
QString offlineHeaderTime(const QString& sendTime);

}  // namespace kiv::client
