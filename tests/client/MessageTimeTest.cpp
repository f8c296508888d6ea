// Send time texts and the times message headers show.
#include <gtest/gtest.h>

#include "client/core/MessageTime.h"

namespace kiv::client {
namespace {

// The send-time text uses a 24-hour year-month-day layout, while headers show a 12-hour time with
// AM/PM. For example, hour 15 shows as 03 PM and hour 0 as 12 AM. Offline headers add a two-digit
// month-day-year before the time.
TEST(MessageTimeTest, HeadersShowTwelveHourTimesFromAnyReadableSendTime) {
    const QDateTime afternoon(QDate(2006, 12, 23), QTime(15, 7, 9));
    EXPECT_EQ(sendTimeText(afternoon), "2006-12-23 15:07:09");
    EXPECT_EQ(headerTime(afternoon), "03:07:09 PM");
    EXPECT_EQ(offlineHeaderTime(afternoon), "12-23-06 03:07:09 PM");
    struct Case {
        const char* sendTime;
        const char* header;
        const char* offlineHeader;
    } cases[] = {
        {"2006-12-23 15:07:09", "03:07:09 PM", "12-23-06 03:07:09 PM"},
        {"2026-1-2 0:05:00", "12:05:00 AM", "01-02-26 12:05:00 AM"},
        {"2026/01/02 12:30:00", "12:30:00 PM", "01-02-26 12:30:00 PM"},
        {"12/23/2006 3:07:09 PM", "03:07:09 PM", "12-23-06 03:07:09 PM"},
        {"23.12.2006 15:07:09", "03:07:09 PM", "12-23-06 03:07:09 PM"},
        {"  2006-12-23   15:07:09 ", "03:07:09 PM", "12-23-06 03:07:09 PM"},
        {"yesterday", "yesterday", "yesterday"},  // unreadable: shown as it came
        {"", "", ""},
    };
    // Every readable layout must give the same header: dashes, slashes, unpadded fields, day-first
    // with dots, US 12-hour, or extra spaces. Unreadable or empty send times are shown unchanged.
    for (const Case& c : cases) {
        EXPECT_EQ(headerTime(QString(c.sendTime)), c.header) << c.sendTime;
        EXPECT_EQ(offlineHeaderTime(QString(c.sendTime)), c.offlineHeader) << c.sendTime;
    }
    // What we write fits the record's field and reads back to the second.
    const QDateTime now = QDateTime::currentDateTime();
    // The written text must fit in 20 bytes. Parsing it back loses the milliseconds, so the
    // expected value is `now` cut to whole seconds.
    EXPECT_LE(sendTimeText(now).toUtf8().size(), 20);
    EXPECT_EQ(parseSendTime(sendTimeText(now)),
              QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second())));
}

}  // namespace
}  // namespace kiv::client
